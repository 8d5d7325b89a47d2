import '../styles/client.css';
import { useEffect, useRef, useState } from 'preact/hooks';
import {
  settingsState, clientInfoState, clientInfoError, uiLang, tr, invokeCommand, updateSettings, flashMessage,
  refreshClientInfo, errText,
} from '../state.js';
import { PRESETS, clientBuild, effectivePreset } from './common.jsx';
import {
  MODULES, STYLE, PALETTE, SIZE_LABEL, PV_W, PV_H, labelOf, webColor, sameColor, colorText, moduleOf, optionsOf, optionValue,
  supportedText, placement, crosshairGlyph, splitSample,
} from './clientModules.js';

const SAVE_DELAY_MS = 350;

// Settles once every save scheduled so far has finished: a page opened again
// right after leaving one must not load the file from before its last edit
// (its next save would write that old state back).
let savesDone = Promise.resolve();
let finishSave = null;

const isObject = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);
const hudOf = (doc) => (isObject(doc?.hud) ? doc.hud : {});

// The build whose details the page shows: the one for the last played
// version, else the manifest's first.
function shownBuild() {
  const byLast = clientBuild(settingsState.value?.lastVersion);
  if (byLast) return byLast;
  const builds = clientInfoState.value?.manifest?.builds;
  return Array.isArray(builds) && isObject(builds[0]) ? builds[0] : null;
}

function Switch({ checked, disabled, labelledBy, onChange }) {
  return (
    <label class="sw" onClick={(e) => e.stopPropagation()}>
      <input type="checkbox" checked={!!checked} disabled={disabled} aria-labelledby={labelledBy}
        onChange={(e) => onChange(e.currentTarget.checked)} />
      <i />
    </label>
  );
}

function Swatches({ value, labelledBy, onPick }) {
  return (
    <div class="row">
      <div class="sws" role="group" aria-labelledby={labelledBy}>
        {PALETTE.map((c) => (
          <button key={c} type="button" class={sameColor(value, c) ? 'on' : ''} data-color={c} title={colorText(c)}
            style={{ background: webColor(c) }} onClick={() => onPick(c)} />
        ))}
      </div>
      <span class="mono sm mu">{colorText(value)}</span>
    </div>
  );
}

function Range({ min, max, step, value, text, labelledBy, onPick }) {
  return (
    <div class="row">
      <input type="range" min={min} max={max} step={step} value={value} aria-labelledby={labelledBy}
        onInput={(e) => onPick(Number(e.currentTarget.value))} />
      <span class="mono sm">{text}</span>
    </div>
  );
}

function OptionControl({ opt, value, labelledBy, onPick }) {
  if (opt.type === 'bool') return <Switch checked={value === true} labelledBy={labelledBy} onChange={onPick} />;
  if (opt.type === 'color') return <Swatches value={value} labelledBy={labelledBy} onPick={onPick} />;
  if (opt.type === 'num') {
    const v = typeof value === 'number' ? value : opt.min;
    return <Range min={opt.min} max={opt.max} step={opt.step} value={v} text={String(v)} labelledBy={labelledBy} onPick={onPick} />;
  }
  return (
    <div class="seg" role="group" aria-labelledby={labelledBy}>
      {opt.values.map((c) => (
        <button key={c} type="button" class={value === c ? 'on' : ''} data-value={c} onClick={() => onPick(c)}>{c}</button>
      ))}
    </div>
  );
}

function HudPreview({ doc, defaults }) {
  const box = useRef(null);
  const [scale, setScale] = useState(1);
  useEffect(() => {
    const el = box.current;
    if (!el) return undefined;
    const measure = () => setScale(el.clientWidth / PV_W);
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const hud = hudOf(doc);
  const accent = webColor(typeof hud.accentColor === 'string' ? hud.accentColor : '#FF00E5FF');
  const text = typeof hud.textColor === 'string' ? webColor(hud.textColor) : undefined;
  const bare = hud.background === false;
  const xmod = moduleOf(doc, defaults, 'crosshair');
  const xopts = optionsOf(xmod);
  const xh = xmod.enabled === true
    ? { glyph: crosshairGlyph(xopts.style), color: webColor(typeof xopts.color === 'string' ? xopts.color : '#FFFFFFFF') }
    : { glyph: '+', color: '#FFFFFF' };
  return (
    <div class="hudpv" ref={box}>
      {doc ? (
        <div class={'vg' + (hud.textShadow === false ? '' : ' shadow')}
          style={{ width: `${PV_W}px`, height: `${PV_H}px`, transform: `scale(${scale})` }}>
          {MODULES.filter((m) => m.hud).map((m) => {
            const mod = moduleOf(doc, defaults, m.id);
            if (mod.enabled !== true) return null;
            const [first, rest] = splitSample(m.sample || m.en);
            return (
              <div key={m.id} class={'el' + (bare ? ' bare' : '')} data-mod={m.id} style={{ ...placement(mod), color: text }}>
                <b style={{ color: accent }}>{first}</b>{rest ? ' ' + rest : ''}
              </div>
            );
          })}
          <div class="xh" style={{ color: xh.color }}>{xh.glyph}</div>
        </div>
      ) : null}
    </div>
  );
}

function PackList({ build, preset }) {
  const mods = Array.isArray(build?.pack?.mods) ? build.pack.mods.filter(isObject) : [];
  const missing = Array.isArray(build?.pack?.missing) ? build.pack.missing.filter(isObject) : [];
  const open = (e, url) => {
    e.preventDefault();
    if (typeof url === 'string' && url) invokeCommand('plugin:opener|open_url', { url }).catch(() => {});
  };
  return (
    <>
      <div class="pack">
        {mods.map((m, i) => {
          const on = Array.isArray(m.presets) && m.presets.includes(preset);
          const lic = String(m.license ?? '').split('LicenseRef-').join('');
          return (
            <div key={i} class="pk" data-file={m.filename}>
              <span class={on ? 'g' : 'off'}>{on ? '✓' : '·'}</span>
              <a href={typeof m.source === 'string' ? m.source : '#'} class={on ? '' : 'off'} title={m.why ?? ''}
                onClick={(e) => open(e, m.source)}>{String(m.name ?? m.filename ?? '')}</a>
              <span class="mu">{String(m.version ?? '')}</span>
              <span class={'lic' + (on ? '' : ' off')}>{lic}</span>
            </div>
          );
        })}
      </div>
      {missing.length ? (
        <div class="note2 warn">{tr('cMissing', { m: missing.map((x) => `${x.slug ?? ''} (${x.reason ?? ''})`).join(', ') })}</div>
      ) : null}
    </>
  );
}

export function ClientPage() {
  const [doc, setDocState] = useState(null);
  const [defaults, setDefaults] = useState(null);
  // Until the document has come (or failed to), the switches show nothing
  // rather than "off" that would then slide to the real state.
  const [asked, setAsked] = useState(false);
  const [selected, setSelected] = useState('crosshair');
  // The latest document, for the timer; and whether the page is still shown.
  const latest = useRef(null);
  // The document as last read or saved: what a failed save falls back to.
  const stored = useRef(null);
  const shown = useRef(true);
  const timer = useRef(null);

  useEffect(() => {
    shown.current = true;
    savesDone.then(() => invokeCommand('client_config_get')).then((r) => {
      if (!shown.current || !isObject(r?.config)) return;
      latest.current = r.config;
      stored.current = r.config;
      setDocState(r.config);
      setDefaults(isObject(r.defaults) ? r.defaults : null);
    }).catch(() => {}).finally(() => {
      if (shown.current) setAsked(true);
    });
    if (!clientInfoState.value) refreshClientInfo();
    // A pending save still runs after the page is left.
    return () => { shown.current = false; };
  }, []);

  const save = () => {
    timer.current = null;
    const finished = finishSave;
    finishSave = null;
    const sent = latest.current;
    invokeCommand('client_config_set', { config: sent }).then((answer) => {
      // Saved, but some profiles' copies not: the document and those profiles.
      const notSaved = isObject(answer) && Array.isArray(answer.notSaved) ? answer.notSaved.filter(isObject) : null;
      const doc = notSaved ? answer.config : answer;
      if (isObject(doc)) stored.current = doc;
      // An edit made while the save was under way stays in the page; its own
      // save follows.
      if (latest.current === sent && isObject(doc)) {
        latest.current = doc;
        if (shown.current) setDocState(doc);
      }
      if (notSaved && notSaved.length) {
        flashMessage(tr('cSavedNotProfiles', { p: notSaved.map((n) => `${n.profile ?? ''} (${n.error ?? ''})`).join(', ') }));
      } else {
        flashMessage(tr('cSavedLive'));
      }
    }).catch((e) => {
      // Nothing was saved: the controls go back to what is.
      if (latest.current === sent && stored.current) {
        latest.current = stored.current;
        if (shown.current) setDocState(stored.current);
      }
      flashMessage(tr('cSaveFailed', { e: errText(e) }));
    }).finally(finished);
  };

  const change = (next) => {
    latest.current = next;
    setDocState(next);
    clearTimeout(timer.current);
    if (!finishSave) savesDone = Promise.all([savesDone, new Promise((r) => { finishSave = r; })]);
    timer.current = setTimeout(save, SAVE_DELAY_MS);
  };

  const cur = () => latest.current;
  const setModule = (id, patch) => {
    const d = cur();
    if (!d) return;
    const merged = { ...moduleOf(d, defaults, id), ...patch };
    change({ ...d, modules: { ...(isObject(d.modules) ? d.modules : {}), [id]: merged } });
  };
  const setOption = (id, key, value) => {
    const d = cur();
    if (!d) return;
    setModule(id, { options: { ...optionsOf(moduleOf(d, defaults, id)), [key]: value } });
  };
  const setHud = (key, value) => {
    const d = cur();
    if (!d) return;
    change({ ...d, hud: { ...hudOf(d), [key]: value } });
  };
  const reset = () => {
    if (!defaults) return;
    change({ ...structuredClone(defaults), preset: effectivePreset() });
  };

  const lang = uiLang.value;
  const s = settingsState.value;
  const info = clientInfoState.value;
  const build = shownBuild();
  const preset = effectivePreset();

  let infoLine;
  if (info) {
    const ver = tr('clientVer', { v: info.manifest?.version ?? '' });
    // Without builds there is no version or loader to name.
    infoLine = !build ? ver + ' · ' + tr('clientNoBuilds')
      : ver + ' · ' + tr('clientSupported', { v: supportedText(info.supported) }) + ' · Fabric ' + String(build.loader ?? '');
  } else if (clientInfoError.value) infoLine = tr('clientUnavailable', { e: clientInfoError.value });
  else infoLine = '…';

  const row = (m) => {
    const mod = moduleOf(doc, defaults, m.id);
    let small;
    if (m.id === 'cape') small = tr('cCapeOff');
    else if (m.id === 'discord') small = tr('cDiscordShort');
    else if (m.options.length) small = `${m.options.length} ⚙`;
    else if (m.hud) small = 'HUD';
    else small = '';
    return (
      <div key={m.id} data-mod={m.id} class={'modr' + (selected === m.id ? ' sel' : '') + (m.soon ? ' dis' : '')}
        onClick={() => setSelected(m.id)}>
        <button type="button" class="modsel" aria-current={selected === m.id ? 'true' : undefined}
          onClick={() => setSelected(m.id)}>
          <span id={'mod-' + m.id + '-t'}>{labelOf(m, lang)}</span>
          <span class="mu mono sm">{small}</span>
        </button>
        {m.soon ? <span class="pill soon xs">{tr('soon')}</span> : asked ? (
          // Without a loaded document a switch would save a fragment over the user's file.
          <Switch checked={mod.enabled === true} disabled={!doc} labelledBy={'mod-' + m.id + '-t'}
            onChange={(v) => setModule(m.id, { enabled: v })} />
        ) : null}
      </div>
    );
  };

  const sel = MODULES.find((m) => m.id === selected) || MODULES[0];
  const selMod = moduleOf(doc, defaults, sel.id);
  const hud = hudOf(doc);
  const scale = typeof selMod.scale === 'number' ? selMod.scale : 1;

  return (
    <div class="content">
      <div class="head">
        <div>
          <div class="lbl c">{tr('clientHead')}</div>
          <h1 id="client-title">◈ Corvane <b>Client</b> <span class="pill soon xs">{tr('beta')}</span></h1>
          <div class="mu mono sm info">{infoLine}</div>
        </div>
        <span class="sp" />
        {s ? (
          <div class="row sm pkg">
            <span class="soft">{s.clientEnabled ? 'ON' : tr('clientOff')}</span>
            <Switch checked={!!s.clientEnabled} labelledBy="client-title" onChange={(v) => updateSettings({ clientEnabled: v })} />
          </div>
        ) : null}
      </div>

      <div class="cl2">
        <div class="ccol">
          <div class="lbl">{tr('cHud')}</div>
          <div class="mods">{MODULES.filter((m) => m.hud).map(row)}</div>
          <div class="lbl mt">{tr('cFeat')}</div>
          <div class="mods">{MODULES.filter((m) => !m.hud).map(row)}</div>
        </div>

        <div class="ccol">
          {doc ? (
            <div class="opts" data-mod={sel.id}>
              <b class="c">{labelOf(sel, lang)}</b>
              {sel.hud ? (
                <>
                  <div class="mu mono sm">{tr('cPreviewP')}</div>
                  <div class="opt" data-opt="scale">
                    <span id="opt-scale-t">{labelOf(SIZE_LABEL, lang)}</span>
                    <Range min={0.5} max={3} step={0.1} value={scale} text={`${Math.round(scale * 100)}%`} labelledBy="opt-scale-t"
                      onPick={(v) => setModule(sel.id, { scale: v })} />
                  </div>
                </>
              ) : null}
              {sel.options.map((opt) => (
                <div key={opt.key} class="opt" data-opt={opt.key}>
                  <span id={'opt-' + opt.key + '-t'}>{labelOf(opt, lang)}</span>
                  <OptionControl opt={opt} value={optionValue(selMod, opt)} labelledBy={'opt-' + opt.key + '-t'}
                    onPick={(v) => setOption(sel.id, opt.key, v)} />
                </div>
              ))}
              {sel.id === 'discord' ? <div class="opt mu">{tr('cDiscordInfo')}</div> : null}
              {sel.id === 'cape' ? <div class="opt mu">{tr('cCapeOff')}</div> : null}
            </div>
          ) : null}

          {doc ? (
            <div class="opts style">
              <div class="lbl">{tr('cStyle')}</div>
              {STYLE.map((st) => (
                <div key={st.key} class="opt" data-opt={st.key}>
                  <span id={'style-' + st.key + '-t'}>{labelOf(st, lang)}</span>
                  {st.type === 'bool'
                    ? <Switch checked={hud[st.key] === true} labelledBy={'style-' + st.key + '-t'} onChange={(v) => setHud(st.key, v)} />
                    : <Swatches value={hud[st.key]} labelledBy={'style-' + st.key + '-t'} onPick={(c) => setHud(st.key, c)} />}
                </div>
              ))}
              {defaults ? (
                <button type="button" class="btn ol sm reset" onClick={reset}>{tr('cReset')}</button>
              ) : null}
            </div>
          ) : null}
          <div class="note2 mu">⌨ {tr('cKeys')}</div>
          <div class="note2 mu">⚖ {tr('cPolicy')}</div>
        </div>

        <div class="ccol">
          <div class="lbl">{tr('cPreview')}</div>
          <HudPreview doc={doc} defaults={defaults} />
          <div class="lbl mt">{tr('cPreset')}</div>
          <div class="presets">
            {PRESETS.map(([id, key]) => (
              <button key={id} type="button" data-preset={id} class={'preset' + (id === preset ? ' on' : '')}
                onClick={() => updateSettings({ clientPreset: id })}>
                <b>{tr(key)}</b>
                <span class="mu sm">{tr(key + 'P')}</span>
              </button>
            ))}
          </div>
          <div class="lbl mt">{tr('cPack')}</div>
          <PackList build={build} preset={preset} />
          <div class="note2">{tr('cPackNote')}</div>
          <div class="note2 mu">{tr('cNoOptifine')}</div>
        </div>
      </div>
    </div>
  );
}
