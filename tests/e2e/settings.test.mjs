// The Settings page in Chromium against the program on the browser host:
// folders, switches, the update and Discord status lines, notifications,
// the language, a change that cannot be saved, a server sync and signing out.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, linkSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { call, invoke, openPage, readOnly, setDialogAnswer, state, waitFor, closeClean } from './lib/host.mjs';
import { programSkip, startProgram, openSuite, closeSuite } from './lib/program.mjs';

const skip = programSkip();
const escapeRe = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const INVITE = 'https://discord.corvane.example/invite';

const settingsNow = async (host) => (await invoke(host, 'settings_get')).json.settings;
const text = (page, sel) => page.textContent(sel);
const row = (key) => `.srow[data-key="${key}"]`;
const emit = (host, payload) => invoke(host, 'plugin:event|emit', { event: 'app-update', payload });

// The flash message once it reads `re`.
const flashMatching = (page, re) =>
  page.waitForFunction((src) => new RegExp(src).test(document.querySelector('.sbar .toastfloat')?.textContent ?? ''),
    re.source);

async function openSettings(browser, host) {
  const p = await openPage(browser.context, `${host.origin}/?key=${host.key}#/settings`);
  await p.page.waitForSelector('.setpg [data-section="minecraft"]', { timeout: 15000 });
  // The first start stores the running version; wait for it so the stored
  // record the steps below read has settled.
  await waitFor(async () => (await settingsNow(host)).lastAppVersion !== '', { what: 'first-start version stored' });
  return p;
}

describe('settings page', { skip }, () => {
  let fakes;
  let browser;
  before(async () => ({ fakes, browser } = await openSuite()));
  after(() => closeSuite({ fakes, browser }));

  test('folders, switches, status lines, notifications and the language', async () => {
    // Updates from the fakes, whose manifest offers nothing; the Discord
    // socket path has no server behind it.
    const host = await startProgram(fakes, {
      env: {
        CORVANE_NO_UPDATE: undefined,
        CORVANE_UPDATE_URL: `${fakes.base}/ravizav-launcher/latest.json`,
        CORVANE_DISCORD_IPC: '/nonexistent/corvane-discord-ipc',
      },
    });
    try {
      const { page, errors, violations } = await openSettings(browser, host);
      const mcDir = join(host.dir, 'minecraft');

      // Game folder: automatic, so the suffix and no reset; the folder does not exist yet.
      const dirLine = () => text(page, '[data-row="mcdir"] .path');
      await waitFor(async () => (await dirLine()) === `${mcDir} (automatic) ✕`, { what: 'automatic game folder' });
      assert.equal(await page.$('[data-act="reset"]'), null);

      // A cancelled dialog changes nothing: after its answer no settings_set follows.
      const calls = [];
      page.on('request', (r) => calls.push(new URL(r.url()).pathname));
      const dialogDone = page.waitForResponse((r) => r.url().includes('/ipc/plugin%3Adialog%7Copen'));
      await page.click('[data-act="browse"]');
      await dialogDone;
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
      assert.ok(!calls.includes('/ipc/settings_set'), calls.join(','));
      assert.equal((await settingsNow(host)).mcDir, '');
      // A chosen folder is stored; the reset button comes, the suffix goes.
      const chosen = join(host.dir, 'chosen-game');
      mkdirSync(chosen);
      await setDialogAnswer(host, chosen);
      await page.click('[data-act="browse"]');
      await page.waitForSelector('[data-act="reset"]');
      // The "✕" follows the launcher status, refreshed right after the settings.
      await waitFor(async () => (await dirLine()) === chosen, { what: 'the chosen folder without suffix' });
      assert.equal((await settingsNow(host)).mcDir, chosen);
      assert.equal(await text(page, '[data-key="syncMainList"] .hint'), `${chosen}/servers.dat`);
      await page.click('[data-act="reset"]');
      await waitFor(async () => (await dirLine()).endsWith('(automatic) ✕'), { what: 'back to automatic' });
      assert.equal((await settingsNow(host)).mcDir, '');
      assert.equal(await page.$('[data-act="reset"]'), null);

      // Memory hint from platform's memGb.
      const mem = (await invoke(host, 'platform')).json.memGb;
      assert.match(await text(page, '[data-row="ram"]'), new RegExp(`${mem > 0 ? mem : '\\?'}\u00a0GB detected · 4\u00a0GB is plenty for vanilla`));

      // Choices: servers at the bottom.
      await page.click('[data-top="false"]');
      await page.waitForSelector('[data-top="false"].on');
      assert.equal((await settingsNow(host)).ravizavOnTop, false);

      // Autostart turned off for this copy (CORVANE_NO_AUTOSTART): the switch says so and does nothing.
      const hint = 'Turned off for this copy – it does not register with the system.';
      await page.waitForSelector(`${row('autostart')} .hint:text-is("${hint}")`);
      assert.equal(await page.isDisabled(`${row('autostart')} input`), true);
      assert.equal(await page.isChecked(`${row('autostart')} input`), false);
      assert.equal((await settingsNow(host)).autostart, true, 'the stored choice stays for a copy that may register');

      // Opening the profiles folder goes to the host's opener.
      await page.click('[data-act="open"]');
      const profiles = join(host.dir, 'profiles');
      await waitFor(async () => (await state(host)).opened.includes(profiles), { what: 'profiles folder opened' });
      // A folder that cannot be made: the error text as a flash message.
      rmSync(profiles, { recursive: true, force: true });
      symlinkSync(join(host.dir, 'missing', 'deeper'), profiles);
      await page.click('[data-act="open"]');
      await page.waitForSelector('.sbar .toastfloat');
      assert.ok((await text(page, '.sbar .toastfloat')).length > 0);

      // Discord: no client behind the socket path, so enabled but not connected; off shows "Off".
      await page.waitForSelector('.discord-st .dtext:has-text("Discord not found – is the app running?")');
      assert.equal(await page.$('.discord-st.on'), null);
      await page.click(row('discordRpc'));
      await page.waitForSelector('.discord-st .dtext:text-is("Off")', { timeout: 10000 });
      await page.click('[data-act="discord"]');
      await waitFor(async () => (await state(host)).opened.includes(INVITE), { what: 'invite link opened' });

      // Update check: the manifest offers nothing, so "none"; a check that
      // fails says so, and checking again stays possible.
      await page.click('[data-act="check"]');
      await page.waitForSelector('.upd-st:text-is("You\'re up to date")');
      assert.equal(await page.isDisabled('[data-act="check"]'), false);
      await fakes.script({ method: 'GET', path: '/ravizav-launcher/latest.json', status: 500, text: 'down', times: 1 });
      await page.click('[data-act="check"]');
      await page.waitForSelector('.upd-st:text-is("Couldn\'t check for updates: HTTP 500")');
      assert.equal(await page.isDisabled('[data-act="check"]'), false);
      assert.match(await text(page, '[data-row="update"]'), /Corvane Ravizav 1\.1 BETA/);
      // A download in progress (the event as the back end sends it): disabled, with the percentage.
      assert.equal((await emit(host, { state: 'downloading', version: '1.2.0-beta.1' })).status, 200);
      await page.waitForSelector('.upd-st:text-is("Downloading update… 0%")');
      await emit(host, { state: 'downloading', pct: 42 });
      await page.waitForSelector('.upd-st:text-is("Downloading update… 42%")');
      assert.equal(await page.isDisabled('[data-act="check"]'), true);
      assert.match(await text(page, '.tbar .btn.gr'), /42%/);
      await emit(host, { state: 'error', version: '1.2.0-beta.1', message: 'bad signature' });
      await page.waitForSelector('.upd-st:text-is("Update failed (bad signature)")');
      assert.equal(await page.isDisabled('[data-act="check"]'), false);
      await emit(host, { state: 'deferred', version: '1.2.0-beta.1' });
      await page.waitForSelector('.upd-st:text-is("Update 1.2.0-beta.1 ready – installs after Minecraft closes")');
      // A copy the program may not replace: the system's package manager installs it, and checking stays possible.
      await emit(host, { state: 'system', version: '1.2.0-beta.1' });
      await page.waitForSelector(`.upd-st:text-is("Version 1.2.0-beta.1 is available – install it with your system's package manager")`);
      assert.equal(await page.isDisabled('[data-act="check"]'), false);
      // A package that is not the announced update: what happened, in the back end's words.
      const why = 'the update to 9.9.9 was installed, but the program still reports version 1.1.0-beta.2';
      await emit(host, { state: 'not-taken', version: '9.9.9', message: why });
      await page.waitForSelector(`.upd-st:text-is("Update 9.9.9 is not installed again: ${why}")`);
      await emit(host, { state: 'system', version: '1.2.0-beta.1' });

      // Two notification switches flipped in one go, the second before the first is
      // saved: both changes are kept.
      await page.evaluate(() => {
        for (const k of ['gameReady', 'dndWhilePlaying']) document.querySelector(`[data-key="notif.${k}"] input`).click();
      });
      await waitFor(async () => (await settingsNow(host)).notif.dndWhilePlaying === false, { what: 'second switch stored' });
      assert.equal((await settingsNow(host)).notif.gameReady, false, 'the first switch is kept');
      await page.waitForSelector('[data-key="notif.gameReady"] input:not(:checked)');

      // Muted: the test notification still shows.
      await page.click(row('notif.muted'));
      await waitFor(async () => (await settingsNow(host)).notif.muted === true, { what: 'muted stored' });
      const n = await settingsNow(host);
      assert.equal(n.notif.messages, true, 'the other switches are kept');
      await page.click('[data-act="test"]');
      await waitFor(async () => (await page.$('.toast:has-text("Test notification")')) ||
        (await state(host)).notifications.some((x) => x.title === 'Test notification'), { what: 'test notification' });

      // Signed out: the account section offers the sign-in page.
      assert.match(await text(page, '[data-row="account"]'), /Not signed in/);
      assert.match(await text(page, '.discl-box'), /NOT AN OFFICIAL MINECRAFT PRODUCT/);

      // Čeština: every text at once, stored as "cz".
      await page.click('[data-lang="cz"]');
      await page.waitForSelector('[data-section="lang"] .lbl:text-is("Jazyk")');
      await page.waitForSelector('[data-lang="cz"].on');
      assert.equal((await settingsNow(host)).lang, 'cz');
      assert.match(await text(page, '[data-row="mcdir"] .path'), /\(automaticky\)/);
      assert.match(await text(page, row('autostart')), /Spustit Corvane Ravizav/);
      assert.match(await text(page, '.side a[href="#/settings"]'), /Nastavení/);
      assert.match(await text(page, '[data-row="account"]'), /Nepřihlášen/);
      assert.equal(await text(page, '.upd-st'), 'Je dostupná verze 1.2.0-beta.1 – nainstaluj ji správcem balíčků svého systému');
      await emit(host, { state: 'check-failed', message: 'HTTP 500' });
      await page.waitForSelector('.upd-st:text-is("Aktualizace se nepodařilo zkontrolovat: HTTP 500")');
      await emit(host, { state: 'off' });
      await page.waitForSelector('.upd-st:text-is("Aktualizace jsou pro tuto kopii vypnuté")');
      await emit(host, { state: 'not-taken', version: '9.9.9', message: why });
      await page.waitForSelector(`.upd-st:text-is("Aktualizace 9.9.9 se znovu neinstaluje: ${why}")`);
      await page.click('[data-act="signin"]');
      await waitFor(async () => (await page.evaluate(() => location.hash)) === '#/login', { what: 'sign-in page' });

      await closeClean({ page, errors, violations });
    } finally {
      await host.stop();
    }
  });

  test('a game folder that cannot be written, in Czech: the dialog, Settings and the launch say so', async () => {
    const host = await startProgram(fakes, { settings: { lang: 'cz' } });
    try {
      const { page, errors, violations } = await openSettings(browser, host);
      // Through a file: no user, root included, can make the folder.
      writeFileSync(join(host.dir, 'a-file'), 'x');
      const bad = join(host.dir, 'a-file', 'minecraft');
      await setDialogAnswer(host, bad);
      const asked = page.waitForRequest((r) => r.url().includes('/ipc/plugin%3Adialog%7Copen'));
      await page.click('[data-act="browse"]');
      const args = JSON.parse((await asked).postData());
      assert.deepEqual([args.title, args.acceptLabel, args.cancelLabel], ['Vyber složku hry', '_Vybrat', '_Zrušit']);
      await page.waitForSelector('[data-warn="mcdir"]');
      assert.equal(await text(page, '[data-warn="mcdir"]'),
        'Do této složky nelze zapisovat (Not a directory (os error 20)) – spuštění ji potřebuje: vyber jinou, nebo povol zápis.');

      await page.evaluate(() => (location.hash = '/home'));
      await page.waitForSelector('.prof:has-text("1.21.4")');
      await page.click('.tile.pl .btn.gr');
      await page.waitForFunction(() => document.querySelector('.lfoot button')?.disabled === false, null, { timeout: 30000 });
      assert.equal(await text(page, '.lhead h2'), 'Do složky hry nelze zapisovat');
      const panel = await text(page, '.errbox > div:first-child');
      assert.ok(panel.startsWith(`Do složky hry ${bad} se nepodařilo zapsat: `), panel);
      assert.match(panel, /\(os error 20\)\. Nastavuje se v Nastavení → Složka hry: /);
      await page.click('.errbox button:has-text("Otevřít Nastavení")');
      await page.waitForSelector('[data-warn="mcdir"]');
      assert.equal(await page.$('.ov'), null);
      await closeClean({ page, errors, violations });
    } finally {
      await host.stop();
    }
  });

  test('a change that cannot be saved: the error, and the switch at the live value', async (t) => {
    const host = await startProgram(fakes);
    let undo = null;
    try {
      const { page, errors, violations } = await openSettings(browser, host);
      const file = join(host.dataDir, 'settings.json');
      const before = readFileSync(file, 'utf8');
      const input = `${row('closeToTray')} input`;
      assert.equal(await page.isChecked(input), true);

      undo = readOnly(host.dataDir);
      if (!undo) {
        t.skip('cannot make a folder read-only here');
        return;
      }
      await page.click(row('closeToTray'));
      // The text names the file it could not write.
      const named = (prefix) => new RegExp(`^${prefix}: Can't write ${escapeRe(file)}: [^:]+ \\(os error \\d+\\)$`);
      await flashMatching(page, named("Couldn't save the settings"));
      assert.equal(await page.isChecked(input), true);
      assert.equal((await settingsNow(host)).closeToTray, true);
      assert.equal(readFileSync(file, 'utf8'), before);

      // The same in Czech, with the system's text inside.
      undo();
      undo = null;
      await page.click('[data-lang="cz"]');
      await page.waitForSelector('[data-section="lang"] .lbl:text-is("Jazyk")');
      undo = readOnly(host.dataDir);
      await page.click(row('notif.sound'));
      await flashMatching(page, named('Nastavení se nepodařilo uložit'));
      assert.equal(await page.isChecked(`${row('notif.sound')} input`), false);
      assert.equal((await settingsNow(host)).notif.sound, false);

      await closeClean({ page, errors, violations });
    } finally {
      undo?.();
      await host.stop();
    }
  });

  test('a change in the window keeps what the back end saved; the tray tick follows the setting', async () => {
    const host = await startProgram(fakes);
    try {
      const { page, errors, violations } = await openSettings(browser, host);
      const tick = async () => (await state(host)).tray.items.find((i) => i.id === 'mute').checked;
      const hints = async () => (await state(host)).notifications.filter((n) => /still running/.test(n.title)).length;

      // Behind the page's back: the first close to the tray, the tray's mute
      // item and a launch's last version.
      await call(host, 'POST', '/host/window/main/close-request');
      await waitFor(async () => (await hints()) === 1, { what: 'the tray notice' });
      await call(host, 'POST', '/host/tray/menu/mute');
      await waitFor(async () => (await settingsNow(host)).notif.muted, { what: 'muted from the tray' });
      assert.equal(await tick(), true);
      const run = await invoke(host, 'prepare_and_launch', { version: '1.21.3', server: null, open: false, forceSync: false });
      assert.equal(run.status, 200, run.text);

      // A change in the window changes that one key.
      await page.click(row('syncMainList'));
      await waitFor(async () => (await settingsNow(host)).syncMainList, { what: 'the change saved' });
      const now = await settingsNow(host);
      assert.equal(now.trayHintShown, true);
      assert.equal(now.notif.muted, true);
      assert.equal(now.lastVersion, '1.21.3');
      await page.click(row('notif.sound'));
      await waitFor(async () => (await settingsNow(host)).notif.sound, { what: 'sound on' });
      assert.equal((await settingsNow(host)).notif.muted, true, 'one notification switch leaves the others');

      // The tick follows the switch in Settings, and the tray item then does what it shows.
      await page.click(row('notif.muted'));
      await waitFor(async () => (await tick()) === false, { what: 'the tick cleared' });
      assert.equal((await settingsNow(host)).notif.muted, false);
      await call(host, 'POST', '/host/tray/menu/mute');
      await waitFor(async () => (await settingsNow(host)).notif.muted, { what: 'muted again from the tray' });
      assert.equal(await tick(), true);
      await page.waitForFunction((sel) => document.querySelector(sel)?.checked === true, `${row('notif.muted')} input`);

      // The notice about the tray was shown once: a later close stays quiet.
      await call(host, 'POST', '/host/window/main/close-request');
      await waitFor(async () => !(await state(host)).windows.main.visible, { what: 'hidden again' });
      assert.equal(await hints(), 1);

      // A full record, as older callers send it, still replaces the whole record.
      const full = await invoke(host, 'settings_set', { settings: { ...(await settingsNow(host)), ramGb: 6 } });
      assert.equal(full.status, 200, full.text);
      assert.equal((await settingsNow(host)).ramGb, 6);
      const bad = await invoke(host, 'settings_set', { patch: { ramGb: 'x' } });
      assert.equal(bad.status, 400);
      assert.match(bad.json, /^invalid args `patch` for command `settings_set`: invalid type/);

      await closeClean({ page, errors, violations });
    } finally {
      await host.stop();
    }
  });

  test('the system package\'s copy says it only checks for updates, and its automatic check tells of a newer one', async () => {
    // The package ships a marker beside the program; a copy with one is the package manager's.
    const root = mkdtempSync(join(tmpdir(), 'corvane-e2e-package-'));
    mkdirSync(join(root, 'bin'));
    mkdirSync(join(root, 'share', 'corvane-servers'), { recursive: true });
    writeFileSync(join(root, 'share', 'corvane-servers', 'system-package'), '');
    const bin = join(root, 'bin', 'corvane-servers');
    try {
      linkSync(process.env.CORVANE_BIN, bin);
    } catch {
      copyFileSync(process.env.CORVANE_BIN, bin);
      chmodSync(bin, 0o755);
    }
    // A newer version on offer: the start-up check, which no one asked for, finds it.
    const platform = { x64: 'linux-x86_64', arm64: 'linux-aarch64', ia32: 'linux-i686' }[process.arch];
    const signature = readFileSync(new URL('../fixtures/update/minisign/package.bin.minisig', import.meta.url)).toString('base64');
    await fakes.clear();
    await fakes.script({
      method: 'GET', path: '/ravizav-launcher/latest.json', times: -1,
      body: { version: '9.9.9', platforms: { [platform]: { url: `${fakes.base}/ravizav-launcher/corvane-servers`, signature } } },
    });
    const checks = async () => (await fakes.requests()).filter((r) => r.path === '/ravizav-launcher/latest.json').length;
    const host = await startProgram(fakes, {
      bin, env: { CORVANE_NO_UPDATE: undefined, CORVANE_UPDATE_URL: `${fakes.base}/ravizav-launcher/latest.json` },
    });
    try {
      await waitFor(async () => (await checks()) >= 1, { what: 'the start-up check' });
      const { page, errors, violations } = await openSettings(browser, host);
      await page.waitForSelector(`${row('autoUpdate')} .hint:has-text("package manager")`);
      assert.equal(await text(page, `${row('autoUpdate')} .hint`),
        "This copy came with your system's packages: it only looks for new versions and tells you here; your package manager installs them.");
      assert.equal(await page.isDisabled(`${row('autoUpdate')} input`), false);
      // What it says it does: the automatic check's finding is on the page, unasked.
      await page.waitForSelector(`.upd-st:text-is("Version 9.9.9 is available – install it with your system's package manager")`);
      assert.equal(await checks(), 1, 'no check was asked for');
      await page.click('[data-lang="cz"]');
      await page.waitForSelector(`${row('autoUpdate')} .hint:has-text("správce balíčků")`);
      assert.equal(await text(page, `${row('autoUpdate')} .hint`),
        'Tato kopie je nainstalovaná ze systémových balíčků: nové verze jen hledá a oznámí je tady, nainstaluje je správce balíčků.');
      assert.equal(await text(page, '.upd-st'), 'Je dostupná verze 9.9.9 – nainstaluj ji správcem balíčků svého systému');
      assert.equal((await fakes.requests()).filter((r) => r.path === '/ravizav-launcher/corvane-servers').length, 0);
      await closeClean({ page, errors, violations });
    } finally {
      await host.stop();
      await fakes.clear();
      rmSync(root, { recursive: true, force: true });
    }
  });

  test('sync now without a last version, the launcher link and signing out', async () => {
    const host = await startProgram(fakes, { launcher: false });
    try {
      const start = (await invoke(host, 'auth_start')).json;
      await fakes.device('approve', start.device_code);
      const poll = (await invoke(host, 'auth_poll', { deviceCode: start.device_code })).json;
      assert.equal(poll.status, 'ok');

      const { page, errors, violations } = await openSettings(browser, host);

      // Signed in: the account section and the title bar show the user.
      await page.waitForSelector('[data-row="account"]:has-text("corvane: alexandra")');
      assert.match(await text(page, '[data-row="account"]'), /Alexandra/);
      assert.match(await text(page, '.tbar .acct'), /corvane: alexandra/);

      // Updates turned off by the environment (CORVANE_NO_UPDATE): a check says so.
      await page.click('[data-act="check"]');
      await page.waitForSelector('.upd-st:text-is("Updates are turned off for this copy")');
      assert.equal(await page.isDisabled('[data-act="check"]'), false);
      assert.equal(await page.isDisabled(`${row('autoUpdate')} input`), true);
      assert.equal(await page.isChecked(`${row('autoUpdate')} input`), false);

      // No launcher: "not found" and the download page of the launcher status.
      assert.match(await text(page, '[data-row="detected"]'), /not found/);
      const downloadUrl = (await invoke(host, 'official_status')).json.downloadUrl;
      await page.click('[data-row="detected"] .btn');
      await waitFor(async () => (await state(host)).opened.includes(downloadUrl), { what: 'download page opened' });

      // Sync now with no lastVersion: the latest release, no open step.
      assert.equal((await settingsNow(host)).lastVersion, '');
      await page.click('[data-act="sync"]');
      await page.waitForSelector('.ov .lmod');
      await page.waitForFunction(() => {
        const b = document.querySelector('.lfoot button');
        return b && !b.disabled;
      }, null, { timeout: 30000 });
      assert.equal(await text(page, '.lhead .lbl'), '// minecraft 1.21.4');
      assert.equal(await text(page, '.lhead h2'), 'Done');
      const steps = await page.$$eval('.lmod .step', (els) => els.map((e) => e.dataset.step));
      assert.ok(!steps.includes('open'), steps.join(','));
      assert.ok(steps.includes('ravizav'), steps.join(','));
      assert.match(await text(page, '.lhead .soft'), /Profile Corvane · 1\.21\.4 is ready/);
      await page.click('.lfoot button');

      // Signing out: the section and the title bar go back to signed out.
      await page.click('[data-act="signout"]');
      await page.waitForSelector('[data-row="account"]:has-text("Not signed in")');
      await page.waitForSelector('.tbar .acct.ghost:has-text("Sign in to Corvane")');
      assert.equal((await invoke(host, 'auth_me')).json, null);

      await closeClean({ page, errors, violations });
    } finally {
      await host.stop();
    }
  });
});
