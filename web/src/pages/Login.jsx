import '../styles/login.css';
import { tr } from '../state.js';

export function LoginPage() {
  return (
    <div class="content">
      <h1>{tr('signIn')}</h1>
    </div>
  );
}
