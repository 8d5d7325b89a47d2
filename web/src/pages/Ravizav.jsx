import '../styles/ravizav.css';
import { tr } from '../state.js';

export function RavizavPage({ slug }) {
  return (
    <div class="content">
      <h1>{tr('ravizav')}</h1>
    </div>
  );
}
