import '../styles/settings.css';
import { tr } from '../state.js';

export function SettingsPage() {
  return (
    <div class="content">
      <h1>{tr('settings')}</h1>
    </div>
  );
}
