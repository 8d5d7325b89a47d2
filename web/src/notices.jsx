// Notices: the user's switches, holding back while a game runs, grouping of
// chat bursts, and the choice between an in-app toast and a system notification.
import {
  settingsState, gameState, openChatUser, toastList, invokeCommand, tr, navigateTo, setNoticeHooks,
} from './state.js';

const SWITCH = {
  friendRequest: 'friendRequests', friendAccepted: 'friendRequests', message: 'messages',
  ready: 'gameReady', updated: 'appUpdates',
};

const held = [];
const groups = new Map();

function notif() {
  const n = settingsState.value?.notif;
  const on = (k) => (n && typeof n[k] === 'boolean' ? n[k] : true);
  return { on, muted: !!n?.muted, dnd: !!n?.dndWhilePlaying, sound: on('sound') };
}

export async function deliverNotice(notice) {
  const sw = notif();
  if (notice.kind !== 'test') {
    if (sw.muted || !sw.on(SWITCH[notice.kind])) return 'off';
    if (notice.kind === 'message' && notice.group != null && notice.group === openChatUser.value &&
        !document.hidden && document.hasFocus()) return 'off';
  }
  if (notice.kind !== 'test' && notice.kind !== 'ready' && sw.dnd && gameState.value) {
    held.push(notice);
    return 'held';
  }
  let body = notice.body || '';
  let entry = null;
  if (notice.group != null) {
    const now = Date.now();
    entry = groups.get(notice.group);
    if (entry && now - entry.at < 45000) {
      entry.count += 1;
      entry.at = now;
      body = tr('nMoreMsgs', { n: entry.count }) + ' · ' + body;
      const shown = toastList.value.find((t) => t.key === notice.group);
      if (shown) {
        toastList.value = toastList.value.map((t) => (t === shown ? { ...t, body, bump: (t.bump || 0) + 1 } : t));
        return 'grouped';
      }
      if (now - entry.nativeAt < 60000) return 'grouped';
    } else {
      entry = { at: now, count: 1, nativeAt: 0 };
      groups.set(notice.group, entry);
    }
  }
  let answer;
  try {
    answer = await invokeCommand('notify', { title: notice.title, body, forceNative: null });
  } catch {
    answer = 'toast';
  }
  if (answer === 'toast') {
    const ok = ['ready', 'updated', 'friendAccepted'].includes(notice.kind);
    const life = notice.kind === 'message' ? 7000 : notice.action ? 8000 : 5000;
    pushToast({ kind: ok ? 'ok' : 'info', title: notice.title, body, action: notice.action, key: notice.group }, life);
    if (sw.sound) playChime();
    return 'toast';
  }
  if (entry) entry.nativeAt = Date.now();
  return 'native';
}

export function flushHeldNotices() {
  if (!held.length) return;
  const all = held.splice(0);
  if (all.length === 1) {
    deliverNotice(all[0]);
    return;
  }
  const msgs = all.filter((n) => n.kind === 'message').length;
  const req = all.filter((n) => n.kind === 'friendRequest' || n.kind === 'friendAccepted').length;
  const other = all.length - msgs - req;
  const body = [[msgs, 'nSumMsgs'], [req, 'nSumReq'], [other, 'nSumOther']]
    .filter(([n]) => n > 0)
    .map(([n, k]) => tr(k, { n }))
    .join(' · ');
  deliverNotice({
    kind: 'test', title: tr('nWhilePlaying'), body,
    action: { label: tr('friends'), run: () => navigateTo('/friends') },
  });
}

const removeToast = (id) => {
  toastList.value = toastList.value.filter((t) => t.id !== id);
};

export function pushToast(toast, lifetime = 5000) {
  const id = Date.now() + Math.random();
  toastList.value = [...toastList.value.slice(-2), { ...toast, id }];
  let seen = 0;
  const check = () => {
    const t = toastList.value.find((x) => x.id === id);
    if (t && (t.bump || 0) > seen) {
      seen = t.bump;
      setTimeout(check, lifetime);
    } else removeToast(id);
  };
  setTimeout(check, lifetime);
}

let audio = null;
export function playChime() {
  try {
    audio = audio || new AudioContext();
    const t0 = audio.currentTime;
    [[660, 0], [990, 0.09]].forEach(([f, d]) => {
      const o = audio.createOscillator();
      const g = audio.createGain();
      o.type = 'sine';
      o.frequency.value = f;
      g.gain.setValueAtTime(0, t0 + d);
      g.gain.linearRampToValueAtTime(0.06, t0 + d + 0.01);
      g.gain.exponentialRampToValueAtTime(0.0001, t0 + d + 0.18);
      o.connect(g).connect(audio.destination);
      o.start(t0 + d);
      o.stop(t0 + d + 0.2);
    });
  } catch {
    // no sound available
  }
}

setNoticeHooks({ deliverNotice, flushHeldNotices, pushToast });

export function Toasts() {
  const sym = { ok: '✓', err: '!' };
  return (
    <div class="toasts" aria-live="polite">
      {toastList.value.map((t) => (
        <div key={t.id} class={'toast ' + t.kind}>
          <span class="tic2">{sym[t.kind] || '•'}</span>
          <div>
            <b>{t.title}</b>
            {t.body ? <div class="sm">{t.body}</div> : null}
            {t.action ? (
              <button class="btn ol sm" onClick={() => {
                removeToast(t.id);
                try { t.action.run(); } catch (e) { console.error(e); }
              }}>{t.action.label}</button>
            ) : null}
          </div>
          <button class="tx" aria-label="Dismiss" onClick={() => removeToast(t.id)}>×</button>
        </div>
      ))}
    </div>
  );
}
