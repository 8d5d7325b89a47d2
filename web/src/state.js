// Shared front-end state, the operations every page uses, and the start-up.
import { signal, computed, effect } from '@preact/signals';
import { invoke, listen } from './platform.js';
import { en, cz, pluralForm } from './i18n.js';

const DEFAULT_API = 'https://corvane.example';

const browserLang = () => ((navigator.language || '').toLowerCase().startsWith('cs') ? 'cz' : 'en');

export const uiLang = signal(browserLang());
export const platformState = signal({ platform: '', version: '', apiBase: DEFAULT_API, memGb: 0, testPollMs: null });
export const settingsState = signal(null);
// Set once start-up has read the saved language (or could not): pages drawn
// before that would flash in the browser's language.
export const uiReady = signal(false);
export const effectiveDirs = signal({ mcDir: '', profilesDir: '' });
export const serverList = signal([]);
export const ravizavOffline = signal(false);
export const ravizavError = signal('');
export const versionList = signal(null);
export const versionsError = signal('');
export const officialState = signal(null);
export const accountState = signal(null);
export const signedIn = computed(() => {
  const a = accountState.value;
  return !!(a && typeof a.user === 'object' && a.user !== null);
});
export const clientInfoState = signal(null);
export const clientInfoError = signal('');
export const gameState = signal(null);
export const updateState = signal(null);
export const launchState = signal(null);
export const toastList = signal([]);
export const flashText = signal('');
export const openChatUser = signal(null);
export const unreadChats = signal(0);
export const unreadFriendNotices = signal(0);
export const conversationsChanged = signal(0);
// Signed out, nothing is unread: the badge must not keep the last account's counts.
effect(() => {
  if (signedIn.value) return;
  unreadChats.value = 0;
  unreadFriendNotices.value = 0;
});

const routeOf = () => location.hash.replace(/^#/, '') || '/home';
export const route = signal(routeOf());
window.addEventListener('hashchange', () => {
  route.value = routeOf();
});

export const errText = (e) => (typeof e === 'string' ? e : e && typeof e.message === 'string' ? e.message : String(e));

export const invokeCommand = (name, args = {}) => invoke(name, args);

export const apiCall = (method, path, body) => invokeCommand('api', { method, path, body: body === undefined ? null : body });
export const apiGet = (path) => apiCall('GET', path);

const tables = { en, cz };

export function tr(key, values) {
  const own = tables[uiLang.value]?.[key];
  let text = own ?? en[key] ?? key;
  if (Array.isArray(text)) text = pluralForm(own !== undefined ? uiLang.value : 'en', text, values?.n);
  if (values) for (const [k, v] of Object.entries(values)) text = text.split('{' + k + '}').join(String(v));
  return text;
}

export function navigateTo(r) {
  location.hash = r;
}

// A change sends only the keys the user changed; the back end lays them over
// its live record, so what the tray, a launch or the close to the tray saved
// meanwhile stays. Changes go out one at a time, in order. A refused change
// reloads the live record, so a switch the user flipped goes back to it.
let settingsQueue = Promise.resolve();
export function updateSettings(patch) {
  const run = settingsQueue.then(async () => {
    let snap;
    try {
      snap = await invokeCommand('settings_set', { patch });
    } catch (e) {
      await loadSettings().catch(() => {});
      throw e;
    }
    settingsState.value = snap.settings;
    effectiveDirs.value = snap.effective;
    if ('lang' in patch) uiLang.value = patch.lang;
  });
  settingsQueue = run.catch(() => {});
  // Rejects only when the change itself was refused; the launcher status is refreshed again by the timer.
  return run.then(() => refreshOfficial().catch(() => {}));
}

let flashTimer = null;
export function flashMessage(text) {
  flashText.value = text;
  clearTimeout(flashTimer);
  flashTimer = setTimeout(() => {
    if (flashText.value === text) flashText.value = '';
  }, 2600);
}

export function versionLabel(v) {
  const m = /^(\d+)\.(\d+)\.(\d+)-beta(\.\d+)?$/.exec(v || '');
  if (!m) return v;
  return (m[3] === '0' ? `${m[1]}.${m[2]}` : `${m[1]}.${m[2]}.${m[3]}`) + ' BETA';
}

const KIND_LABELS = {
  store: 'Microsoft Store / Xbox app',
  legacy: 'MinecraftLauncher.exe',
  linux: 'minecraft-launcher',
  flatpak: 'Flatpak',
  mac: 'Minecraft.app',
  custom: 'custom',
};
export const launcherKindLabel = (kind) => (kind ? KIND_LABELS[kind] ?? kind : '');

// ---- refreshes ----

export async function loadSettings() {
  const snap = await invokeCommand('settings_get');
  settingsState.value = snap.settings;
  effectiveDirs.value = snap.effective;
  const lang = snap.settings?.lang;
  if (lang === 'en' || lang === 'cz') uiLang.value = lang;
}

export async function refreshServers() {
  try {
    const r = await invokeCommand('ravizav_list');
    const list = r?.data?.ravizav;
    // Entries that are not records would break every page that lists servers.
    serverList.value = Array.isArray(list) ? list.filter((s) => s && typeof s === 'object' && !Array.isArray(s)) : [];
    ravizavOffline.value = !!r?.offline;
    ravizavError.value = '';
  } catch (e) {
    ravizavError.value = errText(e);
  }
}

export async function refreshVersions() {
  try {
    versionList.value = await invokeCommand('versions');
    versionsError.value = '';
  } catch (e) {
    versionsError.value = errText(e);
  }
}

export async function refreshOfficial() {
  officialState.value = await invokeCommand('official_status');
}

export async function refreshAccount() {
  let a;
  try {
    a = await invokeCommand('auth_me');
  } catch {
    a = null;
  }
  // The service no longer took the stored sign-in: signed out, and told so
  // once (the back end answers this only once), with the way back in.
  if (a && typeof a === 'object' && a.rejected === true) {
    accountState.value = null;
    hooks.pushToast({
      kind: 'err', title: tr('signInRejected'), body: tr('signInRejectedP'),
      action: { label: tr('signIn'), run: () => navigateTo('/login') },
    }, 15000);
    return;
  }
  accountState.value = a;
}

export async function refreshClientInfo() {
  try {
    clientInfoState.value = await invokeCommand('client_info');
    clientInfoError.value = '';
  } catch (e) {
    clientInfoError.value = errText(e);
  }
}

// ---- timers ----

// The account poll itself belongs to the friends feature, which registers it.
let accountPoll = async () => {};
export function setAccountPoll(fn) {
  accountPoll = fn;
}
const runAccountPoll = () => Promise.resolve().then(() => accountPoll()).catch((e) => console.error(e));

let accountTimer = null;
export function armAccountPoll() {
  clearInterval(accountTimer);
  const test = Number(platformState.value.testPollMs);
  const period = test > 0 ? test : document.hidden || gameState.value ? 60000 : 30000;
  accountTimer = setInterval(runAccountPoll, period);
}

let statusTimer = null;
function startStatusTimer() {
  clearInterval(statusTimer);
  statusTimer = setInterval(() => {
    if (document.hidden) return;
    refreshServers();
    refreshOfficial().catch(() => {});
  }, 60000);
}

// ---- back-end events ----

let listenersAttached = false;
let hooks = { flushHeldNotices: () => {}, deliverNotice: async () => 'off', pushToast: () => {} };
export function setNoticeHooks(h) {
  hooks = { ...hooks, ...h };
}

async function attachBackendListeners() {
  if (listenersAttached) return;
  listenersAttached = true;
  await Promise.all([
    listen('navigate', (r) => navigateTo(r)),
    listen('game-state', (g) => {
      const was = gameState.value;
      gameState.value = g;
      if (was && g === null) setTimeout(() => hooks.flushHeldNotices(), 1500);
      armAccountPoll();
    }),
    listen('app-update', (u) => {
      updateState.value = u;
    }),
    listen('settings-changed', (p) => {
      const s = settingsState.value;
      if (s && p && typeof p.notifMuted === 'boolean') settingsState.value = { ...s, notif: { ...s.notif, muted: p.notifMuted } };
    }),
  ]);
}

async function whatsNewCheck() {
  const s = settingsState.value;
  const v = platformState.value.version;
  if (!s || s.lastAppVersion === v) return;
  const first = !s.lastAppVersion;
  await updateSettings({ lastAppVersion: v });
  if (!first) hooks.deliverNotice({ kind: 'updated', title: tr('nUpdated', { v: versionLabel(v) }), body: tr('nUpdatedP') });
}

let started = false;
export async function startUp() {
  if (started) return;
  started = true;
  try {
    try {
      platformState.value = await invokeCommand('platform');
      await loadSettings();
    } finally {
      uiReady.value = true;
    }
    await attachBackendListeners();
    await Promise.all([refreshServers(), refreshVersions(), refreshOfficial(), refreshAccount(), refreshClientInfo()]);
    startStatusTimer();
    try {
      gameState.value = await invokeCommand('game_state');
    } catch {
      gameState.value = null;
    }
    whatsNewCheck().catch((e) => console.error(e));
    armAccountPoll();
    document.addEventListener('visibilitychange', armAccountPoll);
    setTimeout(runAccountPoll, 1500);
  } catch (e) {
    console.error('start-up:', errText(e));
  }
  setTimeout(() => invokeCommand('app_ready').catch(() => {}), 30);
}
