import { useState, useMemo, useRef, useLayoutEffect } from 'preact/hooks';
import {
  settingsState, versionList, versionsError, clientInfoState, clientInfoError, tr, navigateTo, updateSettings,
  refreshVersions, refreshClientInfo, uiLang,
} from '../state.js';
import { runLaunch } from '../launch.jsx';
import {
  PRESETS, RAM_CHOICES, latestRelease, latestSnapshot, clientBuild, effectivePreset, presetKey, ramText, versionsFailText,
} from './common.jsx';

const LIMIT = 200;

// "Try again" brings back everything the page shows that failed to load: the
// version list, and the client information that marks its versions.
const retryFailed = () => Promise.all([refreshVersions(), clientInfoError.value ? refreshClientInfo() : null]);

function releaseDate(iso) {
  const d = new Date(iso);
  if (!iso || isNaN(d)) return '';
  return d.toLocaleDateString(uiLang.value === 'cz' ? 'cs-CZ' : 'en-GB', { year: 'numeric', month: 'short', day: 'numeric' });
}

export function PlayPage() {
  const s = settingsState.value;
  const [filter, setFilter] = useState('release');
  const [search, setSearch] = useState('');
  const [picked, setPicked] = useState(s?.lastVersion || '');
  const list = versionList.value;
  const info = clientInfoState.value;

  const versions = useMemo(() => {
    const all = Array.isArray(list?.versions) ? list.versions : [];
    const q = search.toLowerCase();
    return all.filter((v) => {
      const type = typeof v.type === 'string' ? v.type : '';
      const id = typeof v.id === 'string' ? v.id : '';
      if (filter === 'release' || filter === 'snapshot') { if (type !== filter) return false; }
      else if (filter === 'old') { if (!type.startsWith('old_')) return false; }
      else if (filter === 'client') { if (!clientBuild(id)) return false; }
      return !q || id.toLowerCase().includes(q);
    });
  }, [list, filter, search, info]);

  const selected = picked || latestRelease();
  const selEntry = Array.isArray(list?.versions) ? list.versions.find((v) => v.id === selected) : null;
  const build = clientBuild(selected);
  const clientActive = !!(s?.clientEnabled && build);
  // The client information did not come: the launch still tries the client
  // (the back end asks again), so the page must not promise vanilla.
  const clientUnknown = !!(s?.clientEnabled && !info);
  const preset = effectivePreset();
  const supported = Array.isArray(info?.supported) ? info.supported.length : null;
  const latestIds = [latestRelease(), latestSnapshot()];

  const filters = [
    ['release', tr('releases')],
    ['snapshot', tr('snapshots')],
    ['old', tr('old')],
    ['client', '◈ ' + tr('withClient') + (info ? ` (${supported ?? 0})` : '')],
  ];

  let clientSmall;
  if (build) clientSmall = tr('clientP');
  else if (clientInfoError.value && !info) clientSmall = tr('clientUnavailable', { e: clientInfoError.value });
  else clientSmall = tr('clientNotFor', { v: selected });

  // The list is one tab stop (the selected row); arrow keys move the choice.
  const shown = versions.slice(0, LIMIT);
  const tabStop = shown.some((v) => v.id === selected) ? selected : shown[0]?.id;
  const listRef = useRef(null);
  const focusPending = useRef(null);
  useLayoutEffect(() => {
    const id = focusPending.current;
    if (id === null || !listRef.current) return;
    focusPending.current = null;
    [...listRef.current.querySelectorAll('.vr[data-version]')].find((r) => r.dataset.version === id)?.focus();
  });
  const onListKey = (e) => {
    if (!shown.length) return;
    const at = shown.findIndex((v) => v.id === tabStop);
    const to = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: shown.length - 1 }[e.key];
    if (to === undefined) return;
    e.preventDefault();
    const next = shown[Math.max(0, Math.min(shown.length - 1, to))].id;
    focusPending.current = next;
    setPicked(next);
  };
  const onRowKey = (e, id) => {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    e.preventDefault();
    setPicked(id);
  };

  const packCount = build && Array.isArray(build.pack?.mods)
    ? build.pack.mods.filter((m) => Array.isArray(m?.presets) && m.presets.includes(preset)).length : 0;

  return (
    <div class="content">
      <h1 class="sr-only">{tr('play')}</h1>
      <div class="pg">
        <div class="col">
          <div class="lbl g" id="play-versions-t">{tr('chooseVersion')}</div>
          <div class="flt">
            <div class="seg">
              {filters.map(([id, label]) => (
                <button key={id} class={filter === id ? 'on' : ''} data-filter={id} onClick={() => setFilter(id)}>{label}</button>
              ))}
            </div>
            <input class="search" type="text" placeholder={'⌕ ' + tr('search')} value={search}
              onInput={(e) => setSearch(e.currentTarget.value)} />
          </div>
          <div class="vh"><span /><span>{tr('colVersion')}</span><span>{tr('colReleased')}</span><span>{tr('colClient')}</span></div>
          <div class="vl" ref={listRef} onKeyDown={onListKey}
            {...(!shown.length ? {} : { role: 'listbox', 'aria-labelledby': 'play-versions-t' })}>
            {versionsError.value && !list ? (
              <div class="vr err">
                <span>{versionsFailText(versionsError.value)}</span>
                <button class="btn ol sm" onClick={() => retryFailed()}>{tr('retry')}</button>
              </div>
            ) : null}
            {list && !shown.length ? (
              <div class="vempty soft sm">
                {filter === 'client' ? tr('noClientVersions') : search ? tr('noVersionMatch', { q: search }) : tr('noVersions')}
              </div>
            ) : null}
            {shown.map((v) => (
              <div key={v.id} class={'vr' + (v.id === selected ? ' sel' : '')} data-version={v.id} role="option"
                aria-selected={v.id === selected ? 'true' : 'false'} tabIndex={v.id === tabStop ? 0 : -1}
                onClick={() => setPicked(v.id)} onKeyDown={(e) => onRowKey(e, v.id)}>
                <span aria-hidden="true">{v.id === selected ? '●' : '○'}</span>
                <b>{v.id}</b>
                <span class="mu sm">{latestIds.includes(v.id) ? tr('latest') + ' · ' : ''}{releaseDate(v.releaseTime)}</span>
                {clientBuild(v.id) ? <span class="c">◈ Corvane Client</span> : <span class="mu">{tr('vanillaOnly')}</span>}
              </div>
            ))}
          </div>
          <div class="foot-note">{tr('fromManifest')}</div>
        </div>
        <div class="rp">
          <div class="lbl g">{tr('profile')}</div>
          <div class="big">{selected ? `Minecraft ${selected}` : versionsError.value ? tr('noVersionList') : 'Minecraft …'}</div>
          <div class="mu mono sm">
            {[String(selEntry?.type ?? '').replace(/_/g, ' '),
              clientActive ? `Fabric ${build.loader ?? ''} · Corvane Client ${info?.manifest?.version ?? ''}`
                : clientUnknown ? tr('clientUnknown') : tr('vanillaOnly')]
              .filter(Boolean).join(' · ')}
          </div>
          <div class={'tgrow' + (build ? '' : ' dis')}>
            <div>
              <div class="c" id="play-client-t">◈ Corvane Client <span class="pill soon xs">{tr('beta')}</span></div>
              <div class="mu sm" id="play-client-d">{clientSmall}</div>
            </div>
            <span class="sp" />
            <label class="sw">
              <input type="checkbox" checked={!!s?.clientEnabled} disabled={!build} aria-labelledby="play-client-t"
                aria-describedby="play-client-d"
                onChange={(e) => updateSettings({ clientEnabled: e.currentTarget.checked })} />
              <i />
            </label>
          </div>
          <div class={'tgrow wrap' + (clientActive ? '' : ' dis')}>
            <div>
              <div id="play-preset-t">{tr('perfPack')}</div>
              {clientActive ? (
                <div class="mu sm">
                  {presetKey(preset) ? tr(presetKey(preset) + 'P') : ''}{' '}
                  <a class="lnk" href="#/client" onClick={(e) => { e.preventDefault(); navigateTo('/client'); }}>
                    {packCount} mods · Modrinth ↗
                  </a>
                </div>
              ) : <div class="mu sm">{tr('perfPackP')}</div>}
            </div>
            <span class="sp" />
            <select value={preset} disabled={!clientActive} aria-labelledby="play-preset-t" onChange={(e) => updateSettings({ clientPreset: e.currentTarget.value })}>
              {PRESETS.map(([id, key]) => <option key={id} value={id}>{tr(key)}</option>)}
            </select>
          </div>
          <div class="tgrow">
            <div>
              <div id="play-ram-t">{tr('memory')}</div>
              <div class="mu sm mono">-Xmx</div>
            </div>
            <span class="sp" />
            <select value={String(s ? s.ramGb : 4)} aria-labelledby="play-ram-t" onChange={(e) => updateSettings({ ramGb: Number(e.currentTarget.value) })}>
              {RAM_CHOICES.map((gb) => <option key={gb} value={String(gb)}>{ramText(gb)}</option>)}
            </select>
          </div>
          <button class="btn gr xl wide" disabled={!selected} onClick={() => runLaunch({ version: selected, label: selected })}>
            {tr('playBtn')} {selected}
          </button>
          <p class="note">
            {selected
              ? <>{tr('playNote')}<b>Corvane · {selected}{clientActive || clientUnknown ? ' · Corvane Client' : ''}</b>. {tr('playNote2')}</>
              : tr('playNoteNoVersion')}
            <br />
            <span class="mu">{tr('officialStarts')}</span>
          </p>
        </div>
      </div>
    </div>
  );
}
