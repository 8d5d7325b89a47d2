// Helpers shared by the Home and Play pages (and the servers page).
import { versionList, clientInfoState, settingsState, tr } from '../state.js';
import { withUnit } from '../format.js';

export const PRESETS = [
  ['max_fps', 'presetMax'],
  ['balanced', 'presetBal'],
  ['quality', 'presetQual'],
];
export const RAM_CHOICES = [0, 2, 3, 4, 6, 8, 12, 16];

export const latestRelease = () => versionList.value?.latest?.release || '';
export const latestSnapshot = () => versionList.value?.latest?.snapshot || '';

export function clientBuild(version) {
  const builds = clientInfoState.value?.manifest?.builds;
  if (!Array.isArray(builds) || !version) return null;
  return builds.find((b) => b && b.mc === version) || null;
}

export const effectivePreset = () => settingsState.value?.clientPreset || 'balanced';
export const presetKey = (id) => PRESETS.find(([p]) => p === id)?.[1];
// The back end wraps the reason in a sentence of its own, in English; the
// page tells it in its own language, with the reason as it came.
const VERSIONS_FAILED = /^Can't load the Minecraft version list \((.*)\)$/s;
export function versionsFailText(text) {
  const m = VERSIONS_FAILED.exec(String(text ?? ''));
  return tr('versionsFailed', { e: m ? m[1] : text });
}

export const ramText = (gb) => (gb === 0 ? tr('ramDefault') : withUnit(gb, 'GB'));

export function StatePill({ server, large }) {
  const st = server?.state;
  const cls = st === 'ONLINE' ? 'on' : st === 'SOON' ? 'soon' : 'off';
  let body;
  if (st === 'ONLINE') {
    body = (
      <>
        <span class="dot" /> ONLINE
        {large ? ` · ${server.playersOnline ?? 0} / ${server.playersMax ?? 0}` : ''}
      </>
    );
  } else if (st === 'SOON') body = tr('soon');
  else if (st === 'OFFLINE') body = 'OFFLINE';
  else body = '…';
  return <span class={'pill ' + cls + (large ? '' : ' xs')}>{body}</span>;
}
