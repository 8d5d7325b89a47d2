import { render } from 'preact';
import { signal } from '@preact/signals';
import './style.css';

const status = signal('Loading');

// The frame until the application proper replaces it.
function App() {
  return (
    <div class="win">
      <header class="tbar" data-drag-region>
        <div class="brand" data-drag-region>
          <img src="/icon.svg" alt="" width="18" height="18" data-drag-region />
          <span>
            CORVANE <b>RAVIZAV</b>
          </span>
        </div>
        <span class="pill beta">BETA</span>
        <div class="sp" data-drag-region />
      </header>
      <main class="main">
        <div class="content">
          <p class="lbl c">{status}</p>
        </div>
      </main>
      <footer class="sbar" />
    </div>
  );
}

render(<App />, document.getElementById('app'));
