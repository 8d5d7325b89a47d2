import { render } from 'preact';
import './style.css';
import { App } from './shell.jsx';
import { startUp } from './state.js';

render(<App />, document.getElementById('app'));
startUp();
