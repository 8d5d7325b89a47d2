import '../styles/settings.css';
import { useEffect, useState } from 'preact/hooks';
import {
  settingsState, effectiveDirs, officialState, updateState, accountState, signedIn, platformState, uiLang, tr,
  invokeCommand, updateSettings, navigateTo, flashMessage, versionLabel, launcherKindLabel, refreshAccount, errText,
} from '../state.js';
import { runLaunch, DOWNLOAD_PAGE } from '../launch.jsx';
import { deliverNotice } from '../notices.jsx';
import { RAM_CHOICES, ramText, latestRelease } from './common.jsx';

// The community invite link; the tray menu and the Discord buttons open the same one.
const INVITE_URL = 'https://discord.corvane.example/invite';
// The web site's name as shown on the link; the link itself follows the API origin.
const SITE_DOMAIN = 'corvane.example';
const DISCORD_POLL_MS = 3000;

const openUrl = (url) => invokeCommand('plugin:opener|open_url', { url }).catch(() => {});

// The back end's text of a change it could not write: the system's cause follows.
const SAVE_FAILED = "Couldn't save the settings: ";

// A change from this page; one that was refused says why, in the page's language.
const change = (c) =>
  updateSettings(c).catch((e) => {
    const text = errText(e);
    flashMessage(tr('sSaveFailed', { e: text.startsWith(SAVE_FAILED) ? text.slice(SAVE_FAILED.length) : text }));
  });

const SWITCHES = {
  autoUpdate: ['sAutoUpd', 'sAutoUpdP'],
  startMinimized: ['sStartMin', null],
  closeToTray: ['sCloseTray', 'sCloseTrayP'],
  discordRpc: ['discordRpc', 'discordHint'],
};

const NOTIF_SWITCHES = [
  ['friendRequests', 'nFriendReqs', 'nNeedsAccount'],
  ['messages', 'nMessages', 'nNeedsAccount'],
  ['gameReady', 'nGameReady', null],
  ['appUpdates', 'nAppUpdates', null],
  ['dndWhilePlaying', 'nDnd', 'nDndP'],
  ['sound', 'nSound', null],
  ['muted', 'nMuted', null],
];

// The whole row toggles the switch, but its name is the label alone: the hint
// under it is the description, not part of what a screen reader calls it.
function SwitchRow({ id, label, hint, checked, disabled, onToggle }) {
  const labelId = 'sw-' + id + '-t';
  const hintId = 'sw-' + id + '-d';
  return (
    <label class="srow ck" data-key={id}>
      <span class="st">
        <span class="tt" id={labelId}>{label}</span>
        {hint ? <span class="mu sm hint" id={hintId}>{hint}</span> : null}
      </span>
      <span class="sp" />
      <span class="sw">
        <input type="checkbox" checked={!!checked} disabled={disabled} aria-labelledby={labelId}
          aria-describedby={hint ? hintId : undefined}
          onChange={(e) => onToggle(e.currentTarget.checked)} />
        <i />
      </span>
    </label>
  );
}

function settingSwitch(s, key, hint, disabled) {
  const [label, defHint] = SWITCHES[key] || [];
  return (
    <SwitchRow id={key} label={tr(label)} hint={hint !== undefined ? hint : defHint && tr(defHint)} checked={s[key]}
      disabled={disabled} onToggle={(v) => change({ [key]: v })} />
  );
}

// Only the one switch: the back end lays it over the live notification settings.
const notifPatch = (key, v) => ({ notif: { [key]: v } });

function updateLine(u) {
  switch (u?.state) {
    case 'none':
      return tr('sUpToDate');
    case 'deferred':
      return tr('updDeferred', { v: u.version ?? '' });
    case 'downloading':
      return `${tr('updDownloading')} ${u.pct ?? 0}%`;
    case 'error':
      return `${tr('updFailed')} (${u.message ?? ''})`;
    case 'not-taken':
      return tr('updNotTaken', { v: u.version ?? '', message: u.message ?? '' });
    case 'system':
      return tr('updSystem', { v: u.version ?? '' });
    case 'cannot-download':
      return tr('updNoDownload', { v: u.version ?? '', message: u.message ?? '' });
    case 'check-failed':
      return tr('updCheckFailed', { message: u.message ?? '' });
    case 'off':
      return tr('updOff');
    case 'restarting':
      return tr('restartingUpd', { v: versionLabel(u.version ?? '') });
    default:
      return '';
  }
}

function DiscordLine() {
  const [st, setSt] = useState(null);
  useEffect(() => {
    let live = true;
    const ask = () =>
      invokeCommand('discord_status').then((a) => {
        if (live && a && typeof a === 'object') setSt(a);
      }, () => {});
    ask();
    const timer = setInterval(ask, DISCORD_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, []);
  if (!st) return null;
  let text;
  if (!st.enabled) text = tr('discordDisabled');
  else if (st.connected) text = tr('discordOn', { u: st.user ? ' · ' + st.user : '' });
  else text = tr('discordOff');
  const act = st.connected && st.activity && typeof st.activity === 'object' ? st.activity : null;
  return (
    <div class={'discord-st' + (st.connected ? ' on' : '')}>
      <span class="dot" /> <span class="dtext">{text}</span>
      {act ? (
        <div class="mu sm">{(act.details ?? '') + (act.state ? ' · ' + act.state : '')}</div>
      ) : null}
    </div>
  );
}

export function SettingsPage() {
  const s = settingsState.value;
  const [memGb, setMemGb] = useState(0);
  const [autostartOk, setAutostartOk] = useState(null);
  const [checking, setChecking] = useState(false);
  const autostart = s ? s.autostart : null;

  useEffect(() => {
    let live = true;
    invokeCommand('platform').then((p) => {
      if (live && p && typeof p.memGb === 'number') setMemGb(p.memGb);
    }, () => {});
    return () => {
      live = false;
    };
  }, []);

  // Asked again whenever the setting changes: switching it (re)registers the entry.
  useEffect(() => {
    if (autostart === null) return undefined;
    let live = true;
    invokeCommand('autostart_status').then((a) => {
      if (live && typeof a === 'boolean') setAutostartOk(a);
    }, () => {});
    return () => {
      live = false;
    };
  }, [autostart]);

  if (!s) return <div class="content setpg" />;

  const dirs = effectiveDirs.value;
  const official = officialState.value;
  const install = official?.install;
  const notif = s.notif || {};
  const upd = updateState.value;
  const plat = platformState.value;
  const user = accountState.value?.user;
  const downloading = upd?.state === 'downloading';

  const browse = async () => {
    const path = await invokeCommand('plugin:dialog|open', {
      directory: true, defaultPath: dirs.mcDir || null,
      title: tr('sBrowseTitle'), acceptLabel: tr('sBrowseAccept'), cancelLabel: tr('sBrowseCancel'),
    });
    if (typeof path === 'string' && path) await change({ mcDir: path });
  };

  const openProfiles = () =>
    invokeCommand('open_folder', { path: dirs.profilesDir }).catch((e) => flashMessage(errText(e)));

  const syncNow = () => {
    const version = s.lastVersion || latestRelease();
    runLaunch({ version, label: version || '' }, false, true);
  };

  const check = async () => {
    updateState.value = null;
    setChecking(true);
    try {
      await invokeCommand('app_update_check');
    } catch (e) {
      console.error(e);
    } finally {
      setChecking(false);
    }
  };

  const signOut = async () => {
    try {
      await invokeCommand('auth_logout');
    } catch (e) {
      flashMessage(tr('signOutFailed', { e: errText(e) }));
    }
    await refreshAccount();
  };

  const siteUrl = String(plat.apiBase || '').replace(/\/+$/, '') + '/ravizav';

  return (
    <div class="content setpg">
      <h1 class="sr-only">{tr('settings')}</h1>
      <section class="panel" data-section="minecraft">
        <div class="lbl c">{tr('sMinecraft')}</div>
        <div class="srow" data-row="detected">
          <div>
            <div>{tr('sDetected')}</div>
            <div class="mono sm">{install ? `${launcherKindLabel(install.kind)} · ${install.path ?? ''}` : tr('sNotFound')}</div>
          </div>
          <span class="sp" />
          {install ? null : (
            <button class="btn cy sm" onClick={() => openUrl(official?.downloadUrl || DOWNLOAD_PAGE)}>{tr('getLauncher')}</button>
          )}
        </div>
        <div class="srow" data-row="mcdir">
          <div>
            <div>{tr('sMcDir')}</div>
            <div class="mono sm path">
              {dirs.mcDir}
              {s.mcDir ? '' : ` (${tr('sAuto')})`}
              {official && official.mcDirExists === false ? ' ✕' : ''}
            </div>
            {official?.mcDirWritable === false && official.mcDir === dirs.mcDir ? (
              <div class="warn sm" data-warn="mcdir">{tr('sMcDirRo', { e: official.mcDirError || '' })}</div>
            ) : null}
          </div>
          <span class="sp" />
          <div class="row">
            <button class="btn ol sm" data-act="browse" onClick={browse}>{tr('sBrowse')}</button>
            {s.mcDir ? (
              <button class="btn ol sm" data-act="reset" onClick={() => change({ mcDir: '' })}>{tr('sReset')}</button>
            ) : null}
          </div>
        </div>
        <div class="srow" data-row="profiles">
          <div>
            <div>{tr('sProfiles')}</div>
            <div class="mono sm path">{dirs.profilesDir}</div>
          </div>
          <span class="sp" />
          <button class="btn ol sm" data-act="open" onClick={openProfiles}>{tr('sOpen')}</button>
        </div>
      </section>

      <section class="panel" data-section="memory">
        <div class="lbl c">{tr('sMemory')}</div>
        <div class="srow" data-row="ram">
          <div>
            <div id="set-ram-t">{tr('sRam')}</div>
            <div class="mu sm">{tr('sRamHint', { n: memGb || '?' })}</div>
          </div>
          <span class="sp" />
          <select value={String(s.ramGb)} aria-labelledby="set-ram-t" onChange={(e) => change({ ramGb: Number(e.currentTarget.value) })}>
            {RAM_CHOICES.map((gb) => <option key={gb} value={String(gb)}>{ramText(gb)}</option>)}
          </select>
        </div>
        <div class="lbl c mt">{tr('sMp')}</div>
        <div class="srow" data-row="top">
          <div>{tr('sTop')}</div>
          <span class="sp" />
          <div class="seg">
            <button class={s.ravizavOnTop ? 'on' : ''} data-top="true" onClick={() => change({ ravizavOnTop: true })}>
              {tr('sTopT')}
            </button>
            <button class={s.ravizavOnTop ? '' : 'on'} data-top="false" onClick={() => change({ ravizavOnTop: false })}>
              {tr('sBottom')}
            </button>
          </div>
        </div>
        <SwitchRow id="syncMainList" label={tr('sMain')} hint={<span class="mono">{dirs.mcDir + '/servers.dat'}</span>}
          checked={s.syncMainList} onToggle={(v) => change({ syncMainList: v })} />
        <div class="srow" data-row="sync">
          <div>
            <div>{tr('sSyncNow')}</div>
            <div class="mu sm">{tr('sSyncNowP')}</div>
          </div>
          <span class="sp" />
          <button class="btn cy sm" data-act="sync" onClick={syncNow}>{tr('sSyncBtn')}</button>
        </div>
      </section>

      <section class="panel" data-section="lang">
        <div class="lbl c">{tr('sLang')}</div>
        <div class="srow">
          <div class="seg" data-row="lang">
            <button class={uiLang.value === 'en' ? 'on' : ''} data-lang="en" onClick={() => change({ lang: 'en' })}>
              English
            </button>
            <button class={uiLang.value === 'cz' ? 'on' : ''} data-lang="cz" onClick={() => change({ lang: 'cz' })}>
              Čeština
            </button>
          </div>
        </div>
        <div class="lbl c mt">{tr('sUpdates')}</div>
        {plat.updates === false ? settingSwitch({ ...s, autoUpdate: false }, 'autoUpdate', tr('updOff'), true)
          : settingSwitch(s, 'autoUpdate', plat.selfUpdate === false ? tr('sAutoUpdPkg') : undefined)}
        <div class="srow" data-row="update">
          <div>
            <div>Corvane Ravizav <b>{versionLabel(plat.version)}</b></div>
            <div class="mu sm mono">{plat.version} · {plat.platform}</div>
            <div class="sm upd-st">{updateLine(upd)}</div>
          </div>
          <span class="sp" />
          <button class="btn ol sm" data-act="check" disabled={checking || downloading} onClick={check}>{tr('sCheck')}</button>
        </div>
      </section>

      <section class="panel" data-section="startup">
        <div class="lbl c">{tr('sStartup')}</div>
        {plat.autostart === false ? (
          <SwitchRow id="autostart" label={tr('sAutostart')} checked={false} disabled
            hint={plat.autostartError ? tr('sAutostartCant', { e: plat.autostartError }) : tr('sAutostartNone')}
            onToggle={() => {}} />
        ) : (
          <SwitchRow id="autostart" label={tr('sAutostart')}
            hint={s.autostart && autostartOk === false ? <span class="warn">{tr('sAutostartOff')}</span> : null}
            checked={s.autostart} onToggle={(v) => change({ autostart: v })} />
        )}
        {settingSwitch(s, 'startMinimized')}
        {settingSwitch(s, 'closeToTray')}
        <div class="lbl c mt">{tr('sDiscord')}</div>
        {settingSwitch(s, 'discordRpc')}
        <div class="srow" data-row="discord">
          <DiscordLine />
          <span class="sp" />
          <button class="btn ol sm" data-act="discord" onClick={() => openUrl(INVITE_URL)}>{tr('discordJoin')}</button>
        </div>
      </section>

      <section class="panel" data-section="notif">
        <div class="lbl c">{tr('sNotif')}</div>
        <p class="mu sm">{tr('sNotifP')}</p>
        {NOTIF_SWITCHES.map(([key, label, hint]) => (
          <SwitchRow key={key} id={'notif.' + key} label={tr(label)} hint={hint && tr(hint)} checked={notif[key]}
            onToggle={(v) => change(notifPatch(key, v))} />
        ))}
        <div class="row">
          <button class="btn ol sm" data-act="test"
            onClick={() => deliverNotice({ kind: 'test', title: tr('nTestT'), body: tr('nTestB') })}>
            {tr('nTest')}
          </button>
        </div>
      </section>

      <section class="panel" data-section="account">
        <div class="lbl c">{tr('sAccount')}</div>
        {signedIn.value ? (
          <div class="srow" data-row="account">
            <div>
              <div><b>{user.displayName || user.username || ''}</b></div>
              <div class="mu sm mono">corvane: {user.username ?? ''}</div>
            </div>
            <span class="sp" />
            <button class="btn ol sm" data-act="signout" onClick={signOut}>{tr('signOut')}</button>
          </div>
        ) : (
          <div class="srow" data-row="account">
            <div>
              <div>{tr('notSignedIn')}</div>
              <div class="mu sm">{tr('optional')}</div>
            </div>
            <span class="sp" />
            <button class="btn cy sm" data-act="signin" onClick={() => navigateTo('/login')}>{tr('signIn')}</button>
          </div>
        )}
        <div class="lbl c mt">{tr('sAbout')}</div>
        <p class="soft sm">{tr('sAboutP')}</p>
        <div class="panel discl-box">{tr('disclaimer')}</div>
        <button class="linkbtn" data-act="site" onClick={() => openUrl(siteUrl)}>{SITE_DOMAIN}/ravizav ↗</button>
      </section>
    </div>
  );
}
