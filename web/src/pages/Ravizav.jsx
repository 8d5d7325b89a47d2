import '../styles/ravizav.css';
import { useEffect, useRef, useState } from 'preact/hooks';
import {
  serverList, ravizavOffline, ravizavError, tr, navigateTo, flashMessage, invokeCommand, refreshServers,
} from '../state.js';
import { withUnit } from '../format.js';
import { runLaunch } from '../launch.jsx';
import { StatePill } from './common.jsx';

const MAX_RULES = 8;
const COPIED_MS = 1500;

const firstLetter = (text) => (Array.from(String(text ?? '').trim())[0] || '').toUpperCase();

// "Corvane Survival" and "Corvane Skyblock" would all get a "C" otherwise.
export function tileLetter(name) {
  const text = String(name ?? '');
  const rest = text.replace(/^corvane\s*/i, '');
  return firstLetter(rest || text);
}

/** How long a server has been up, from its "onlineSince" date-time text. */
export function uptimeText(since, now = Date.now()) {
  if (since === undefined || since === null || since === '') return '–';
  const at = Date.parse(since);
  if (Number.isNaN(at)) return '–';
  const minutes = Math.max(0, Math.floor((now - at) / 60000));
  const days = Math.floor(minutes / 1440);
  const hours = Math.floor(minutes / 60);
  if (days >= 1) return `${withUnit(days, 'd')} ${withUnit(hours % 24, 'h')}`;
  if (hours >= 1) return `${withUnit(hours, 'h')} ${withUnit(minutes % 60, 'min')}`;
  return withUnit(minutes, 'min');
}

// The host of the page a link opens, as its label.
function hostOf(url) {
  const text = String(url ?? '');
  try {
    return new URL(text).host;
  } catch {
    return text.replace(/^https?:\/\//, '').replace(/\/.*$/, '');
  }
}

const openOutside = (url) => invokeCommand('plugin:opener|open_url', { url }).catch(() => {});

const list = (v) => (Array.isArray(v) ? v : []);
const present = (v) => v !== undefined && v !== null && v !== '';

function smallLine(sv) {
  let line = sv.joinAddress || tr('soon').toLowerCase();
  if (present(sv.mcVersion)) line += ' · ' + sv.mcVersion;
  if (present(sv.gamemode)) line += ' · ' + sv.gamemode;
  return line;
}

function ServerColumn({ servers, selected }) {
  return (
    <aside class="sl">
      <h1 class="lbl c">{tr(ravizavOffline.value || ravizavError.value ? 'ravizavTitle' : 'ravizavLive')}</h1>
      {ravizavOffline.value ? <div class="lbl warn">{tr('offlineData')}</div> : null}
      {servers.map((sv) => (
        <button
          key={sv.slug}
          class={'si' + (sv === selected ? ' on' : '')}
          data-slug={sv.slug}
          onClick={() => navigateTo('/ravizav/' + sv.slug)}
        >
          <span class="ico">{tileLetter(sv.name)}</span>
          <span class="sit">
            <span class="sih">
              <b title={sv.name}>{sv.name}</b>
              <StatePill server={sv} />
            </span>
            <span class="mu sm">{smallLine(sv)}</span>
          </span>
        </button>
      ))}
      {servers.length === 0 ? <div class="mut">{ravizavError.value || tr('noRavizav')}</div> : null}
      <div class="toast mt-auto">
        <span class="ic">✓</span>
        <div class="soft">
          <b>{tr('addedOnLaunch')}</b>
          <span class="sm">{tr('readyInMpP')}</span>
        </div>
      </div>
    </aside>
  );
}

// One button per address (Detail keys it by the address), so "Copied" never
// shows on another server's button, not even for a frame.
function CopyButton({ address }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef(null);
  // Set when the button goes: a copy that finishes later must not start a
  // timer nobody clears.
  const gone = useRef(false);
  useEffect(() => () => {
    gone.current = true;
    clearTimeout(timer.current);
  }, []);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(address);
    } catch {
      return; // nothing was copied, so nothing is claimed
    }
    flashMessage(tr('copied'));
    if (gone.current) return;
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };
  return (
    <button class="btn ol sm copy" onClick={copy}>
      {tr(copied ? 'copied' : 'copy')}
    </button>
  );
}

function Detail({ sv }) {
  const online = sv.state === 'ONLINE';
  const version = sv.mcVersion || sv.version || '–';
  const players = list(sv.players);
  const rules = list(sv.rules);
  const address = sv.joinAddress || '';
  return (
    <section class="det">
      <div class="dh grid-bg">
        <span class="dhi">{tileLetter(sv.name)}</span>
        <div class="dht">
          <StatePill server={sv} large />
          <h2>{sv.name}</h2>
          <div class="soft">{sv.tagline || sv.description || ''}</div>
          <div class="row">
            {sv.discordUrl ? (
              <button class="btn ol sm discord" onClick={() => openOutside(sv.discordUrl)}>Discord ↗</button>
            ) : null}
            {sv.url ? (
              <button class="btn ol sm web" onClick={() => openOutside(sv.url)}>{hostOf(sv.url)} ↗</button>
            ) : null}
            {address ? <CopyButton key={address} address={address} /> : null}
          </div>
        </div>
      </div>
      <div class="kv">
        <div data-k="players">
          <span class="lbl">{tr('players')}</span>
          <b>{online ? `${sv.playersOnline ?? 0}/${sv.playersMax ?? 0}` : '–'}</b>
        </div>
        <div data-k="version">
          <span class="lbl">{tr('version')}</span>
          <b>{version}</b>
        </div>
        <div data-k="mode">
          <span class="lbl">{tr('mode')}</span>
          <b>{sv.gamemode || '–'}</b>
        </div>
        <div data-k="ping">
          <span class="lbl">{tr('ping')}</span>
          <b class={present(sv.latencyMs) ? 'g' : ''}>{present(sv.latencyMs) ? withUnit(sv.latencyMs, 'ms') : '–'}</b>
        </div>
        <div data-k="uptime">
          <span class="lbl">{tr('uptime')}</span>
          <b>{uptimeText(sv.onlineSince)}</b>
        </div>
      </div>
      <div class="dbody">
        <div class="db">
          {sv.tagline && sv.description ? <p class="soft desc">{sv.description}</p> : null}
          <div class="lbl c">{tr('onlineNow')}</div>
          {players.length ? (
            <div class="players">
              {players.map((p, i) => (
                <span key={i} class="pl">
                  <span class="head">{firstLetter(p)}</span>
                  {String(p)}
                </span>
              ))}
            </div>
          ) : (
            <div class="mu">–</div>
          )}
          {rules.length ? (
            <>
              <div class="lbl c mt">{tr('rules')}</div>
              <ol class="rules">
                {rules.slice(0, MAX_RULES).map((r, i) => (
                  <li key={i}>{String(r)}</li>
                ))}
              </ol>
            </>
          ) : null}
        </div>
        <div class="playbox">
          <div class="lbl g">{tr('playOnServer')}</div>
          <div class="chk" data-k="address">
            <span class={address ? 'g' : 'a'}>{address ? '✓' : '◌'}</span>
            <span>
              {tr('address')}: {address || tr('soonAddr')}
            </span>
          </div>
          <div class="chk" data-k="version">
            <span class="g">✓</span>
            <span>{tr('srvVersion', { v: sv.mcVersion || tr('latestFallback') })}</span>
          </div>
          <div class="chk" data-k="list">
            <span class={address ? 'g' : 'a'}>{address ? '✓' : '◌'}</span>
            <span>{tr(address ? 'addedWhenPlaying' : 'notAddedNoAddr')}</span>
          </div>
          <button
            class="btn gr xl wide"
            disabled={!address}
            onClick={() => runLaunch({ server: sv.slug, label: sv.name })}
          >
            {tr('playBtn')}
          </button>
          <div class="note">{address ? tr('srvPlayNote', { name: sv.listName || sv.name || '' }) : tr('srvPlayNoteSoon')}</div>
        </div>
      </div>
    </section>
  );
}

// No server to show: none listed, or the list could not be loaded at all.
export function ListMissing({ tag = 'section', cls = 'det empty mut' }) {
  const Tag = tag;
  if (!ravizavError.value) return <Tag class={cls}>{tr('noRavizav')}</Tag>;
  return (
    <Tag class={cls + ' listfail'}>
      <span>{tr('listFailed')}</span>{' '}
      <button class="btn ol sm" onClick={() => refreshServers()}>{tr('retry')}</button>
    </Tag>
  );
}

export function RavizavPage({ slug }) {
  // One malformed entry from the maker's list must not take the whole page down.
  const servers = list(serverList.value).filter((sv) => sv && typeof sv === 'object');
  const selected = servers.find((sv) => sv.slug === slug) || servers[0] || null;
  return (
    <div class="content sg">
      <ServerColumn servers={servers} selected={selected} />
      {selected ? <Detail sv={selected} /> : <ListMissing />}
    </div>
  );
}
