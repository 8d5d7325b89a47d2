import {
  settingsState, serverList, officialState, clientInfoState, accountState, signedIn, tr, navigateTo, launcherKindLabel,
  ravizavOffline, ravizavError,
} from '../state.js';
import { ListMissing } from './Ravizav.jsx';
import { runLaunch } from '../launch.jsx';
import { latestRelease, clientBuild, presetKey, ramText, StatePill } from './common.jsx';

export function HomePage() {
  const s = settingsState.value;
  const latest = latestRelease();
  const last = s?.lastVersion || '';
  const chosen = last || latest || '';
  const isLatest = !last || last === latest;
  const info = clientInfoState.value;
  // Without the client information the launch still tries the client, so Home says so.
  const clientLine = s?.clientEnabled && (clientBuild(chosen) || !info)
    ? 'Corvane Client · ' + (presetKey(s.clientPreset) ? tr(presetKey(s.clientPreset)) : '')
    : 'vanilla';
  const ram = s ? s.ramGb : 4;
  const user = accountState.value?.user;
  const install = officialState.value?.install;

  return (
    <div class="content home">
      <div class="ch">
        <section class="tile pl">
          <div class="lbl g rel">{tr('t1')}</div>
          <h1 class="rel">{tr('play').toUpperCase()}</h1>
          <p class="rel">{tr('t1p')}</p>
          <div class="foot">
            <button class="prof" onClick={() => navigateTo('/play')}>
              <div>
                ▸ {isLatest && chosen ? tr('latestRelease') + ' · ' : ''}
                <b class="ver">{chosen || '…'}</b>
              </div>
              <div class="c sm">{clientLine} · {ramText(ram)}</div>
              <div class="c sm">{tr('changeVersion')}</div>
            </button>
            <button class="btn gr xl" disabled={!chosen} onClick={() => runLaunch({ version: chosen, label: chosen })}>
              {tr('playBtn')}
            </button>
          </div>
        </section>
        <section class="tile sv grid-bg">
          <div class="lbl c rel">{tr('t2')}</div>
          <h2 class="rel">{tr('ravizav').toUpperCase()}</h2>
          <p class="rel">{tr('t2p')}</p>
          <div class="mini">
            {serverList.value.slice(0, 3).map((sv) => (
              <button key={sv.slug} onClick={() => navigateTo('/ravizav/' + sv.slug)}>
                <span>{sv.name}</span>
                <StatePill server={sv} />
                <span class="mu sm">{sv.state === 'ONLINE' ? `${sv.playersOnline ?? 0}/${sv.playersMax ?? 0}` : '–'}</span>
              </button>
            ))}
            {serverList.value.length === 0 ? <ListMissing tag="div" cls="mut" /> : null}
          </div>
          <div class="foot">
            {ravizavOffline.value || ravizavError.value ? <span /> : <span class="lbl">{tr('live')}</span>}
            <button class="btn cy big" onClick={() => navigateTo('/ravizav')}>{tr('openRavizav')}</button>
          </div>
        </section>
      </div>
      <div class="strip">
        <div class="panel">
          <div class="lbl c">{tr('official')}</div>
          <div>{install ? '✓ ' + launcherKindLabel(install.kind) : '✕ ' + tr('sNotFound')}</div>
          <div class="mu sm">{tr('officialStarts')}</div>
        </div>
        <button type="button" class="panel clk" onClick={() => navigateTo('/client')}>
          <div class="lbl c">{tr('clientSoon')}</div>
          <div>
            {info
              ? '◈ ' + tr('clientVer', { v: info.manifest?.version ?? '' }) + ' · ' + (s?.clientEnabled ? 'ON' : 'OFF')
              : '◈ Corvane Client'}
          </div>
          <div class="mu sm">{tr('clientSoonP')}</div>
        </button>
        <div class="panel">
          <div class="lbl c">{tr('accountCard')}</div>
          <div>{signedIn.value ? 'corvane: ' + (user.username ?? '') : tr('notSignedIn')}</div>
          <div class="mu sm">{tr('accountCardP')}</div>
        </div>
      </div>
    </div>
  );
}
