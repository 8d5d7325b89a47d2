import { tr } from '../state.js';

// A page whose content comes later: its title only, so navigation works.
export function PlaceholderPage({ title }) {
  return (
    <div class="content">
      <h1>{tr(title)}</h1>
    </div>
  );
}
