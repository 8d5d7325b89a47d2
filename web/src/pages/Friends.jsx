import '../styles/friends.css';
import { tr } from '../state.js';

export function FriendsPage({ sub }) {
  return (
    <div class="content">
      <h1>{tr('friends')}</h1>
    </div>
  );
}
