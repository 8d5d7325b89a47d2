import '../styles/client.css';
import { tr } from '../state.js';

export function ClientPage() {
  return (
    <div class="content">
      <h1>{tr('client')}</h1>
    </div>
  );
}
