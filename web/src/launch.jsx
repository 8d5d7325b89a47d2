// Launches and syncs: runLaunch drives prepare_and_launch and the overlay
// follows it step by step from the back end's events.
import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';
import { signal } from '@preact/signals';
import { listen } from './platform.js';
import {
  launchState, settingsState, officialState, serverList, invokeCommand, refreshOfficial, loadSettings, tr, errText,
  navigateTo,
} from './state.js';
import { deliverNotice } from './notices.jsx';
import { clientBuild } from './pages/common.jsx';
import { sizeText } from './format.js';

const STEPS = [
  ['version', 'stepVersion'],
  ['launcher', 'stepLauncher'],
  ['client', 'stepClient'],
  ['profile', 'stepProfile'],
  ['ravizav', 'stepRavizav'],
  ['open', 'stepOpen'],
];
// The official launcher's download page, for when the status gives none.
export const DOWNLOAD_PAGE = 'https://www.minecraft.net/download';
const FABRIC_META_HOST = 'meta.fabricmc.net';

const progress = signal(null);
let unlistenStep = null;
let launchSeq = 0;

export async function runLaunch(req, open = true, forceSync = false) {
  const seq = ++launchSeq;
  // A later launch replaces this one's overlay state; its outcome then goes nowhere.
  const current = () => seq === launchSeq && launchState.value;
  launchState.value = { req, steps: {}, done: false, error: null, result: null };
  progress.value = null;
  if (unlistenStep) unlistenStep();
  unlistenStep = null;
  try {
    unlistenStep = await listen('launch-step', (ev) => {
      const s = launchState.value;
      if (!s || !ev || typeof ev.id !== 'string') return;
      launchState.value = { ...s, steps: { ...s.steps, [ev.id]: ev } };
    });
  } catch (e) {
    console.error(e);
  }
  try {
    const result = await invokeCommand('prepare_and_launch', {
      version: req.version ?? null, server: req.server ?? null, open, forceSync,
    });
    if (current()) launchState.value = { ...launchState.value, done: true, result };
    // The back end has stored the requested version as "lastVersion"; Home shows it.
    if (!req.server) loadSettings().catch(() => {});
    if (open && (document.hidden || !document.hasFocus())) {
      deliverNotice({
        kind: 'ready',
        title: tr('nReady', { v: result?.version ?? '' }),
        body: tr(result?.client ? 'nReadyClient' : 'nReadyVanilla'),
      });
    }
  } catch (e) {
    if (current()) launchState.value = { ...launchState.value, done: true, error: errText(e) };
  }
  refreshOfficial().catch(() => {});
}

const arr = (v) => (Array.isArray(v) ? v : []);
const len = (v) => arr(v).length;

// Each folder's outcome, with the label it is shown under once there are two
// (the profile's own list and the main list).
function syncedDirs(sync) {
  const dirs = arr(sync?.dirs).filter((d) => d && typeof d === 'object');
  return dirs.map((d) => ({ ...d, label: dirs.length > 1 ? tr(d.list === 'main' ? 'listMain' : 'listProfile') : '' }));
}

function dirLine(d) {
  const r = d.report;
  const text = r ? `+${len(r.added)} ${tr('added')} · ${len(r.updated)} ${tr('updated')} · ${tr('yoursKeptN', { n: r.kept ?? 0 })}`
    : d.skipped ? tr('warnGameRunning')
    : String(d.error ?? '');
  return d.label ? `${d.label}: ${text}` : text;
}

// A failed step's small line: the known codes in words, else the back end's message.
function failureLine(d) {
  if (d.code === 'launcher_running') return tr('errRunningT');
  if (d.code === 'not_installed') return tr('errNotInstalledT');
  return d.message || tr('errGeneric');
}

// The loader version of a Fabric profile id "fabric-loader-{loader}-{game}".
// Both parts may hold hyphens ("1.21.5-rc1"), so the known game version is
// taken off the end; failing that, the manifest's build names the loader.
function loaderOf(fabricId, game) {
  const prefix = 'fabric-loader-';
  const suffix = '-' + game;
  const id = String(fabricId ?? '');
  if (game && id.startsWith(prefix) && id.endsWith(suffix) && id.length > prefix.length + suffix.length)
    return id.slice(prefix.length, -suffix.length);
  const loader = clientBuild(game)?.loader;
  return typeof loader === 'string' ? loader : '';
}

function summary(id, ev, game) {
  if (!ev) return '';
  if (ev.state === 'run') return '…';
  const d = ev.detail || {};
  if (ev.state === 'err') return failureLine(d);
  switch (id) {
    case 'version':
      return `${d.id} · ${String(d.type ?? '').replace('_', ' ')}` + (d.fallback ? ' · ' + tr('latestFallback') : '');
    case 'launcher':
      return d.install ? `${d.install.kind} · ${tr('launcherClosed')}` : tr('launcherMissingPrep');
    case 'client': {
      if (ev.state === 'warn') return tr('clientNotFor', { v: d.version });
      if (d.code === 'client_off') return tr('clientOffRemoved', { n: len(d.removed) });
      const line = tr('clientOnFor', { l: loaderOf(d.fabric, game), c: d.version ?? '' }) + ' · ';
      const m = d.mods || {};
      if (m.skipped) return line + tr('clientSkipped');
      if (!len(m.downloaded)) return line + tr('clientUpToDate', { n: d.count });
      // Copies from the download cache cost no download.
      return line + (Number(m.bytes) > 0 ? tr('clientDl', { n: d.count, d: sizeText(m.bytes) }) : tr('clientFromCache', { n: d.count }));
    }
    case 'profile':
      if (ev.state === 'warn') return d.message || d.code || '';
      return `${d.name} · ${tr(d.report?.created ? 'created' : 'updated')}`;
    case 'ravizav': {
      if (d.code === 'ravizav_offline') return tr('warnRavizavOffline');
      const dirs = syncedDirs(d.sync);
      if (dirs.length) return dirs.map(dirLine);
      if (d.code === 'game_running') return tr('warnGameRunning');
      return d.code ? tr('errGeneric') : '';
    }
    case 'open':
      return d.kind || '';
    default:
      return '';
  }
}

function logLines(steps) {
  const out = [];
  for (const [id] of STEPS) {
    const ev = steps[id];
    if (!ev) continue;
    const d = ev.detail || {};
    if (ev.state === 'err') {
      out.push(`✕ ${d.code}: ${d.message ?? ''}`);
      continue;
    }
    if (id === 'version' && ev.state === 'ok') out.push(`manifest → ${d.id} (${d.type})` + (d.fallback ? ' · fallback' : ''));
    if (id === 'launcher' && ev.state === 'ok')
      out.push('official launcher: ' + (d.install ? `${d.install.kind} · ${d.install.path}` : '–') + ' · closed ✓');
    if (id === 'client' && ev.state === 'ok' && d.code !== 'client_off') {
      out.push(`fabric profile ${d.fabric}` + (d.fabricInstalled ? ` (installed from ${FABRIC_META_HOST})` : ' ✓') + ` · preset ${d.preset}`);
      const m = d.mods || {};
      if (m.skipped) out.push('mods: skipped (game running)');
      else
        out.push(`mods: ${len(m.downloaded)} downloaded (${sizeText(m.bytes)}, sha verified) · ${len(m.kept)} up to date · ${len(m.removed)} removed` +
          (len(m.foreign) ? ' · your mods kept: ' + m.foreign.join(', ') : ''));
    }
    if (id === 'client' && ev.state === 'warn') out.push(`corvane client: not available for ${d.version} → vanilla`);
    if (id === 'client' && d.code === 'client_off') out.push('corvane client off: removed ' + (arr(d.removed).join(', ') || '–'));
    if (id === 'profile' && (ev.state === 'ok' || ev.state === 'warn')) {
      out.push(`profile "${d.name}" → ${arr(d.report?.files).join(', ')}`);
      out.push(`gameDir ${d.gameDir}`);
      if (len(d.report?.backups)) out.push('backup ' + d.report.backups.join(', '));
      if (d.message) out.push(`! ${d.message}`);
    }
    if (id === 'ravizav' && d.sync) {
      for (const dir of arr(d.sync.dirs)) {
        const r = dir.report;
        if (r) out.push(`servers.dat ${dir.dir}: +${len(r.added)} ~${len(r.updated)} −${len(r.removed)} · kept ${r.kept ?? 0}` + (r.backup ? ' · .bak' : ''));
        else if (dir.skipped) out.push(`servers.dat ${dir.dir}: skipped (game running)`);
        else out.push(`servers.dat ${dir.dir}: ${dir.error}`);
      }
    }
  }
  return out;
}

// What each folder's list holds now: the servers written there, or that
// nothing was written.
function Previews({ sync }) {
  const dirs = syncedDirs(sync);
  if (!dirs.length) return <div class="mpl"><div class="mpr mu">…</div></div>;
  return dirs.map((d, i) => (
    <div class="mpdir" key={i} data-list={d.list}>
      {d.label ? <div class="mu sm">{d.label}</div> : null}
      {d.report ? <Preview report={d.report} />
        : <div class="mpl"><div class="mpr mu">{tr(d.skipped ? 'notWrittenRunning' : 'notWritten')}</div></div>}
    </div>
  ));
}

function Preview({ report }) {
  const dismissed = arr(report.dismissed);
  const ours = serverList.value
    .filter((s) => s && s.joinAddress && !dismissed.includes(s.slug))
    .map((s) => {
      const tag = arr(report.added).includes(s.slug) ? '+ ' + tr('added') : arr(report.updated).includes(s.slug) ? '~ ' + tr('updated') : 'Corvane';
      return <div class="mpr ours" key={'o' + s.slug}><span>{s.listName}</span><span class="sm">{tag}</span></div>;
    });
  const kept = Number(report.kept) || 0;
  const yours = [];
  for (let i = 1; i <= Math.min(kept, 3); i++)
    yours.push(<div class="mpr kept" key={'k' + i}><span>{tr('yourServer')} {i}</span><span class="sm">{tr('yoursKept')}</span></div>);
  const onTop = settingsState.value?.ravizavOnTop !== false;
  return (
    <div class="mpl">
      {onTop ? ours : yours}
      {onTop ? yours : ours}
      {kept > 3 ? <div class="mu sm">+{kept - 3} …</div> : null}
    </div>
  );
}

const FOCUSABLE = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

// The overlay is modal: while it is open the page and status bar behind it
// are inert, Tab goes round the dialog's own controls, and Escape closes it
// once Close is enabled. The title bar stays live for the window's own
// controls and dragging (it renders its page links inert itself), so a long
// download can be put away. Focus moves into the dialog on opening and back
// to what opened it on closing.
function useModalFocus(open, dialog) {
  useLayoutEffect(() => {
    if (!open) return undefined;
    const opener = document.activeElement;
    const behind = [...document.querySelectorAll('.win > .main, .win > .sbar')];
    for (const el of behind) el.inert = true;
    dialog.current?.focus();
    const onKey = (e) => {
      const box = dialog.current;
      if (!box) return;
      if (e.key === 'Escape') {
        if (launchState.value?.done) {
          e.preventDefault();
          launchState.value = null;
        }
        return;
      }
      if (e.key !== 'Tab') return;
      const items = [...box.querySelectorAll(FOCUSABLE)].filter((el) => !el.disabled && el.getClientRects().length);
      const at = document.activeElement;
      if (!items.length) {
        e.preventDefault();
        box.focus();
      } else if (e.shiftKey && (at === items[0] || !items.includes(at))) {
        e.preventDefault();
        items[items.length - 1].focus();
      } else if (!e.shiftKey && (at === items[items.length - 1] || !items.includes(at))) {
        e.preventDefault();
        items[0].focus();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      for (const el of behind) el.inert = false;
      if (opener instanceof HTMLElement && opener.isConnected) opener.focus();
    };
  }, [open]);
  // A focused control that a new state removed (the error panel's buttons
  // when a retry starts) leaves the focus nowhere: take it back.
  useLayoutEffect(() => {
    const box = dialog.current;
    if (open && box && !box.contains(document.activeElement)) box.focus();
  });
}

export function LaunchOverlay() {
  const dialog = useRef(null);
  useModalFocus(!!launchState.value, dialog);
  useEffect(() => {
    let off = null;
    let gone = false;
    listen('client-progress', (p) => {
      progress.value = p;
    }).then((u) => (gone ? u() : (off = u)), () => {});
    return () => {
      gone = true;
      if (off) off();
    };
  }, []);

  const s = launchState.value;
  if (!s) return null;
  const { req, steps, done, result } = s;
  const version = steps.version?.detail?.id || req.version || '';
  const profileName = steps.profile?.detail?.name || result?.profile || '';
  const openDone = steps.open?.state === 'ok';
  const failed = STEPS.map(([id]) => steps[id]).find((e) => e && e.state === 'err');
  const code = failed?.detail?.code;
  // The client and profile steps write into the game folder: when that can't
  // be written, the failure is about the folder and its setting.
  const official = officialState.value;
  const folderFailed = !!failed && (failed.id === 'client' || failed.id === 'profile') && official?.mcDirWritable === false;

  const head = req.server ? '// ' + (req.label ?? '') : '// minecraft ' + version;
  // The game already runs in this profile's folder (its server list was left
  // alone): opening the launcher again would invite a second game there.
  const sync = steps.ravizav?.detail?.sync;
  const runningHere = arr(sync?.dirs).some((d) => d && d.list === 'profile' && d.skipped === 'game_running');
  let title;
  if (failed && code === 'launcher_running') title = tr('errRunningT');
  else if (folderFailed) title = tr('errMcDirT');
  else if (failed && code === 'client_failed') title = tr('errClientT');
  else if (failed && code === 'not_installed') title = tr('errNotInstalledT');
  else if (failed) title = tr('errGeneric');
  else if (done && result && runningHere) title = tr('runningHereT');
  else if (done && result && openDone) title = tr('doneTitle');
  else if (done) title = tr('done');
  else title = tr('prepTitle', { v: version || req.label || '' });

  let sub = null;
  if (done && !failed) {
    if (result && runningHere) sub = tr('runningHereP', { p: profileName });
    else if (openDone) sub = tr('doneP', { p: profileName });
    else if (result) sub = tr(steps.launcher?.detail?.install ? 'preparedFound' : 'preparedOnly', { p: profileName });
  }

  const clientOn = settingsState.value?.clientEnabled !== false;
  const shown = STEPS.filter(([id]) => {
    if (id === 'open' && done && !steps.open) return false;
    if (id === 'client' && !steps.client && (done || !clientOn)) return false;
    return true;
  });
  const prog = progress.value;
  const report = steps.profile?.detail?.report;
  const dismissedSlugs = [...new Set(syncedDirs(sync).flatMap((d) => arr(d.report?.dismissed)))];

  let errPanel = null;
  if (failed) {
    const text = code === 'launcher_running' ? tr('errRunning')
      : code === 'not_installed' ? tr('errNotInstalled')
      : folderFailed ? tr('errMcDir', { dir: official.mcDir ?? '', e: failed.detail?.message || code })
      : code === 'client_failed' ? tr('errClient', { e: failed.detail?.message || code })
      : tr('errGeneric') + ': ' + (failed.detail?.message || code);
    errPanel = (
      <div class="errbox" data-code={code}>
        <div>{text}</div>
        <div class="row">
          {code === 'not_installed' ? (
            <>
              <button class="btn cy sm" onClick={() =>
                invokeCommand('plugin:opener|open_url', { url: officialState.value?.downloadUrl || DOWNLOAD_PAGE }).catch(() => {})}>
                {tr('getLauncher')}
              </button>
              <button class="btn ol sm" onClick={() => runLaunch(req, false)}>{tr('prepareOnly')}</button>
            </>
          ) : null}
          {folderFailed ? (
            <button class="btn cy sm" onClick={() => {
              launchState.value = null;
              navigateTo('/settings');
            }}>{tr('openSettings')}</button>
          ) : code === 'client_failed' ? (
            <button class="btn cy sm" onClick={() => {
              launchState.value = null;
              navigateTo('/client');
            }}>{tr('clientPageBtn')}</button>
          ) : null}
          <button class="btn ol sm" onClick={() => runLaunch(req)}>{tr('retry')}</button>
        </div>
      </div>
    );
  }

  return (
    <div class="ov">
      <div class="lmod" role="dialog" aria-modal="true" aria-labelledby="launch-title" tabIndex={-1} ref={dialog}>
        <div class="lhead">
          <div class="lbl g">{head}</div>
          <h2 id="launch-title">{title}</h2>
          {sub ? <p class="soft">{sub}</p> : null}
          {/* Under its title, outside the scrolling body: the explanation and
              the way out stay in view at the smallest window. */}
          {errPanel}
        </div>
        <div class="lbody">
          <div>
            <ul class="steps">
              {shown.map(([id, key]) => {
                const ev = steps[id];
                const st = ev ? ev.state : 'wait';
                const sym = { ok: '✓', err: '✕', warn: '!', wait: '○' }[st];
                const line = id === 'client' && st === 'run' && prog && prog.total
                  ? `${prog.done}/${prog.total} · ${prog.file}` : summary(id, ev, version);
                const lines = Array.isArray(line) ? line : [line];
                return (
                  <li key={id} class={'step ' + st} data-step={id}>
                    <span class="stc">{st === 'run' ? <span class="spin" /> : sym}</span>
                    <div>
                      <div>{tr(key)}</div>
                      {lines.map((l, i) => <div class="mu sm" key={i}>{l}</div>)}
                    </div>
                  </li>
                );
              })}
            </ul>
            {report?.enabledSnapshots ? <div class="note sm">✓ {tr('snapEnabled')}</div> : null}
            {report?.enabledHistorical ? <div class="note sm">✓ {tr('histEnabled')}</div> : null}
            {typeof result?.saveError === 'string' && result.saveError ? (
              <div class="note sm warn" data-warn="saveError">! {tr('lastPlayedUnsaved', { e: result.saveError })}</div>
            ) : null}
          </div>
          <div class="mp">
            <div class="lbl c">{tr('mpPreview')}</div>
            <div class="mpwin">
              <div class="mph">Play Multiplayer</div>
              <Previews sync={sync} />
            </div>
            {dismissedSlugs.length ? (
              <div class="mu sm">{tr('dismissedNote', { n: dismissedSlugs.join(', ') })}</div>
            ) : null}
            <div class="lbl mt" id="launch-log-t">{tr('log')}</div>
            {/* Focusable, so that the keyboard can scroll it. */}
            <pre class="log" tabIndex={0} aria-labelledby="launch-log-t">{logLines(steps).join('\n')}</pre>
          </div>
        </div>
        <div class="lfoot">
          <span class="mu sm">{tr('officialStarts')}</span>
          <span class="sp" />
          <button class="btn ol" disabled={!done} onClick={() => (launchState.value = null)}>{tr('close')}</button>
        </div>
      </div>
    </div>
  );
}
