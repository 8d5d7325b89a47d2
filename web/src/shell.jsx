// The window's frame: title bar, side navigation, the current page, status bar.
import { useEffect } from 'preact/hooks';
import {
  route, uiReady, platformState, gameState, updateState, accountState, signedIn, unreadChats, unreadFriendNotices,
  ravizavOffline, ravizavError, officialState, launchState, flashText, tr, navigateTo, versionLabel, launcherKindLabel,
  invokeCommand,
} from './state.js';
import { HomePage } from './pages/Home.jsx';
import { PlayPage } from './pages/Play.jsx';
import { RavizavPage } from './pages/Ravizav.jsx';
import { ClientPage } from './pages/Client.jsx';
import { FriendsPage } from './pages/Friends.jsx';
import { SettingsPage } from './pages/Settings.jsx';
import { LoginPage } from './pages/Login.jsx';
import { LaunchOverlay } from './launch.jsx';
import { Toasts } from './notices.jsx';

// The navigation's icons, drawn here rather than taken from a font: the
// bundled fonts lack these symbols, and a machine's own fallback font may
// draw them wider than their box. Drawn in a 16-unit square with the text's colour.
const ICONS = {
  home: <path d="M1.5 7.5L8 2l6.5 5.5M3.5 6v8h9V6" />,
  play: <path d="M4 2.5L13.5 8 4 13.5z" fill="currentColor" />,
  ravizav: <path d="M2 2h12v12H2zM6 2v12M10 2v12M2 6h12M2 10h12" />,
  client: (
    <>
      <path d="M8 1.5L14.5 8 8 14.5 1.5 8z" />
      <path d="M8 5.2L10.8 8 8 10.8 5.2 8z" fill="currentColor" />
    </>
  ),
  friends: (
    <>
      <circle cx="8" cy="8" r="6.25" />
      <path d="M5.2 9.6c1.5 2 4.1 2 5.6 0" />
      <circle cx="5.9" cy="6.3" r="0.6" fill="currentColor" />
      <circle cx="10.1" cy="6.3" r="0.6" fill="currentColor" />
    </>
  ),
  settings: (
    <>
      <circle cx="8" cy="8" r="4.2" />
      <circle cx="8" cy="8" r="1.6" />
      <path
        stroke-width="2"
        d="M12.2 8h2.4M11 11l1.7 1.7M8 12.2v2.4M5 11l-1.7 1.7M3.8 8H1.4M5 5L3.3 3.3M8 3.8V1.4M11 5l1.7-1.7"
      />
    </>
  ),
};

function NavIcon({ name }) {
  return (
    <svg class="ic" viewBox="0 0 16 16" width="14" height="14" aria-hidden="true" focusable="false"
      fill="none" stroke="currentColor" stroke-width="1.4" stroke-linejoin="round">
      {ICONS[name]}
    </svg>
  );
}

const NAV = [
  ['/home', 'home'],
  ['/play', 'play'],
  ['/ravizav', 'ravizav'],
  ['/client', 'client'],
  ['/friends', 'friends'],
  ['/settings', 'settings'],
];

const userOf = () => accountState.value?.user || null;
const initial = (u) => ((u && (u.displayName || u.username)) || '?').charAt(0).toUpperCase();

function windowOp(op) {
  invokeCommand('plugin:window|' + op).catch(() => {});
}

function TitleBar() {
  const version = platformState.value.version;
  const game = gameState.value;
  const upd = updateState.value;
  const user = userOf();
  const updating = upd && (upd.state === 'deferred' || upd.state === 'downloading');
  // Behind the launch overlay only the window's controls and dragging stay live.
  const modal = !!launchState.value;
  return (
    <header class="tbar" data-drag-region>
      <div class="brand" data-drag-region>
        <img src="/icon.svg" alt="" width="18" height="18" data-drag-region />
        <span data-drag-region>CORVANE <b>RAVIZAV</b></span>
      </div>
      <span class="pill beta">{version ? versionLabel(version) : 'BETA'}</span>
      <div class="sp" data-drag-region />
      {game ? <span class="pill on">▶ Minecraft {game.version ?? ''}</span> : null}
      {updating ? (
        <button class="btn gr sm" inert={modal} onClick={() => navigateTo('/settings')}>
          ⟳ {upd.state === 'downloading' ? `${upd.pct ?? 0}%` : upd.version ?? ''}
        </button>
      ) : null}
      {signedIn.value ? (
        <button class="acct" inert={modal} onClick={() => navigateTo('/settings')}>
          <span class="av">{initial(user)}</span>
          <span>corvane: {user.username ?? ''}</span>
        </button>
      ) : (
        <button class="acct ghost" inert={modal} onClick={() => navigateTo('/login')}>
          <span>{tr('signIn')}</span>
          <span class="lbl">{tr('optional')}</span>
        </button>
      )}
      <div class="wc">
        <button aria-label="Minimize" onClick={() => windowOp('minimize')}>—</button>
        <button aria-label="Maximize" onClick={() => windowOp('toggle_maximize')}>☐</button>
        {/* The window goes away under the pointer: the red hover would stay until the pointer moves there again. */}
        <button class="x" aria-label="Close" onClick={(e) => {
          e.currentTarget.classList.add('left');
          windowOp('close');
        }} onPointerMove={(e) => e.currentTarget.classList.remove('left')}>✕</button>
      </div>
    </header>
  );
}

function SideNav() {
  const r = route.value;
  const unread = unreadChats.value + unreadFriendNotices.value;
  const user = userOf();
  return (
    <nav class="side">
      {NAV.map(([path, key], i) => (
        <a key={path} href={'#' + path} class={r.startsWith(path) ? 'on' : ''}>
          <NavIcon name={key} />
          <span>{tr(key)}</span>
          {path === '/friends' && unread > 0 ? <span class="pill on xs">{unread}</span> : null}
          <span class="k">^{i + 1}</span>
        </a>
      ))}
      <div class="sp" />
      <div class="me">
        <span class="av">{signedIn.value ? initial(user) : '?'}</span>
        <div>
          <div>{signedIn.value ? user.displayName || user.username || '' : tr('notSignedIn')}</div>
          <div class="mu sm">{signedIn.value ? 'corvane: ' + (user.username ?? '') : tr('optional')}</div>
        </div>
      </div>
    </nav>
  );
}

function StatusBar() {
  const api = String(platformState.value.apiBase || '').replace(/^https?:\/\//, '');
  const install = officialState.value?.install;
  return (
    <footer class="sbar">
      <span class="s-api">
        api <b>{api}</b>{' '}
        {ravizavError.value ? <span class="warn">· {tr('unreachable')}</span>
          : ravizavOffline.value ? <span class="warn">· {tr('offline')}</span> : <b>✓</b>}
      </span>
      <span class="s-launcher">
        minecraft launcher{' '}
        {install ? <b>{launcherKindLabel(install.kind)}</b> : <span class="warn">{tr('sNotFound')}</span>}
      </span>
      <span class="sp" />
      <span class="discl">{tr('disclaimer')}</span>
      {flashText.value ? <div class="toastfloat">{flashText.value}</div> : null}
    </footer>
  );
}

function Page() {
  const r = route.value;
  if (r.startsWith('/play')) return <PlayPage />;
  // The part after the page's own segment ("/ravizav/{slug}", "/friends/{id}").
  const rest = r.split('/').slice(2).join('/');
  if (r.startsWith('/ravizav')) return <RavizavPage slug={rest} />;
  if (r.startsWith('/client')) return <ClientPage />;
  if (r.startsWith('/friends')) return <FriendsPage sub={rest} />;
  if (r.startsWith('/settings')) return <SettingsPage />;
  if (r.startsWith('/login')) return <LoginPage />;
  return <HomePage />;
}

const SHORTCUTS = ['/home', '/play', '/ravizav', '/client', '/friends', '/settings'];

function onKey(e) {
  // The page behind the modal launch overlay stays where it is.
  if (!e.ctrlKey || launchState.value) return;
  const n = '123456'.indexOf(e.key);
  if (e.key.length !== 1 || n < 0) return;
  e.preventDefault();
  navigateTo(SHORTCUTS[n]);
}

function onContextMenu(e) {
  const t = e.target;
  if (t instanceof Element && t.closest('input, textarea')) return;
  e.preventDefault();
}

export function App() {
  useEffect(() => {
    document.addEventListener('keydown', onKey);
    document.addEventListener('contextmenu', onContextMenu);
    return () => {
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('contextmenu', onContextMenu);
    };
  }, []);
  if (!uiReady.value) return <div class="win" />;
  return (
    <div class="win">
      <TitleBar />
      <main class="main">
        <SideNav />
        <Page key={route.value.split('/')[1]} />
      </main>
      <StatusBar />
      <LaunchOverlay />
      <Toasts />
      {updateState.value?.state === 'restarting' ? (
        <div class="restarting" role="status">
          <span class="spin" />
          <span>{tr('restartingUpd', { v: versionLabel(updateState.value.version ?? '') })}</span>
        </div>
      ) : null}
    </div>
  );
}
