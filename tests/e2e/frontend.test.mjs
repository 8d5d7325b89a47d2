// The main window's front-end in Chromium against the program on the browser
// host, which talks to the fake outside services: the frame, the Play page's
// version list and a launch followed step by step in the overlay.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { call, invoke, openPage, state, waitFor, closeClean } from './lib/host.mjs';
import { startManifestServer } from './lib/manifest.mjs';
import { programSkip, startFakes, startProgram, openSuite, closeSuite } from './lib/program.mjs';
import { en, cz } from '../../web/src/i18n.js';

const skip = programSkip();
const GAME = new URL('../fixtures/launcher/fake-game.sh', import.meta.url).pathname;

// A port on 127.0.0.1 where nothing listens (a server was there a moment ago).
const closedPort = () => new Promise((resolve, reject) => {
  const srv = createServer();
  srv.on('error', reject);
  srv.listen(0, '127.0.0.1', () => {
    const { port } = srv.address();
    srv.close(() => resolve(port));
  });
});

const stepStates = (page) =>
  page.$$eval('.lmod .step', (els) => els.map((e) => [e.dataset.step, e.className.replace('step ', '')]));

// The page's own English sentences, as pieces between their placeholders:
// none of them may show on a Czech page. The back end's sentence around a
// failed version list counts as well; its reason may stay as it came.
const ENGLISH_ONLY = [...new Set(Object.keys(en)
  .filter((k) => JSON.stringify(en[k]) !== JSON.stringify(cz[k]))
  .flatMap((k) => [en[k]].flat())
  .flatMap((text) => text.split(/\{\w+\}/).map((p) => p.trim()))
  .filter((p) => p.length >= 12)), "Can't load the Minecraft version list"];

async function waitOverlayDone(page) {
  await page.waitForFunction(() => {
    const b = document.querySelector('.lfoot button');
    return b && !b.disabled;
  }, null, { timeout: 30000 });
}

describe('main window front-end', { skip }, () => {
  let fakes;
  let browser;
  before(async () => ({ fakes, browser } = await openSuite()));
  after(() => closeSuite({ fakes, browser }));

  test('the frame, Home and Play show the back end\'s data; a launch runs through the overlay', async () => {
    const host = await startProgram(fakes);
    try {
      const { page, errors, violations } = await openPage(browser.context, `${host.origin}/?key=${host.key}`);
      // Frame: title bar with the version pill, six links, status bar.
      await page.waitForSelector('.tbar .pill.beta:has-text("1.1 BETA")', { timeout: 15000 });
      assert.deepEqual(await page.$$eval('.side a', (as) => as.map((a) => a.getAttribute('href'))),
        ['#/home', '#/play', '#/ravizav', '#/client', '#/friends', '#/settings']);
      await page.waitForSelector('.sbar .s-launcher:has-text("minecraft launcher custom")');
      assert.match(await page.textContent('.sbar .s-api'), /^api 127\.0\.0\.1:\d+ ✓$/);
      assert.match(await page.textContent('.sbar'), /NOT AN OFFICIAL MINECRAFT PRODUCT/);
      // Signed out (the account commands may fail): the chip offers the sign-in.
      assert.match(await page.textContent('.tbar .acct'), /Sign in to Corvane/);

      // Home: no lastVersion yet, so the latest release with its prefix; the servers tile.
      await page.waitForSelector('.prof:has-text("Latest release · 1.21.4")');
      await page.waitForSelector('.mini button:has-text("Corvane Survival")');
      assert.equal((await page.$$('.mini button')).length, 3);

      // Ctrl+2 opens Play, Ctrl+7 does nothing.
      await page.keyboard.press('Control+7');
      assert.equal(await page.evaluate(() => location.hash), '');
      await page.keyboard.press('Control+2');
      await page.waitForSelector('.vl .vr');
      assert.equal(await page.evaluate(() => location.hash), '#/play');
      const releases = await page.$$eval('.vl .vr', (rs) => rs.map((r) => r.dataset.version));
      assert.ok(releases.length > 1);
      assert.equal(releases[0], '1.21.4');
      assert.equal(await page.textContent('.vr.sel b'), '1.21.4', 'the latest release is selected');
      assert.ok(!releases.some((v) => /w/.test(v)), 'only releases under the default filter');

      // Snapshots, searched in any case.
      await page.click('.seg [data-filter="snapshot"]');
      await page.fill('input.search', 'W0');
      const snaps = await page.$$eval('.vl .vr', (rs) => rs.map((r) => r.dataset.version));
      assert.ok(snaps.length > 0 && snaps.every((v) => v.toLowerCase().includes('w0')), snaps.join(','));

      // Pick an older release and launch it.
      await page.click('.seg [data-filter="release"]');
      await page.fill('input.search', '');
      const older = releases[1];
      await page.click(`.vr[data-version="${older}"]`);
      assert.equal(await page.textContent('.rp .big'), `Minecraft ${older}`);
      await page.click('.rp .btn.gr');
      await page.waitForSelector('.ov .lmod');
      await waitOverlayDone(page);
      assert.deepEqual(await stepStates(page), [
        ['version', 'ok'], ['launcher', 'ok'], ['profile', 'ok'], ['ravizav', 'ok'], ['open', 'ok'],
      ]);
      assert.equal(await page.textContent('.lhead h2'), 'Minecraft Launcher is opening');
      assert.equal(await page.textContent('.lhead .lbl'), `// minecraft ${older}`);
      assert.match(await page.textContent('.lhead .soft'), new RegExp(`pick the profile Corvane · ${older.replace(/\./g, '\\.')} and press Play`));
      assert.equal(await page.textContent('.step[data-step="ravizav"] > div > div:first-child'), 'Multiplayer list (servers.dat)');
      assert.match(await page.textContent('.step[data-step="ravizav"]'), /\+\d+ added · 0 updated · 0 your servers kept/);
      assert.ok((await page.$$('.mpl .mpr.ours')).length > 0, 'the preview lists the maker\'s servers');
      const log = await page.textContent('.log');
      assert.match(log, new RegExp(`manifest → ${older.replace(/\./g, '\\.')} \\(release\\)`));
      assert.match(log, /official launcher: custom · .*fake-official-launcher · closed ✓/);
      assert.match(log, /servers\.dat \/.*: \+\d+ ~0 −0 · kept 0/);

      // Closing the overlay; Home now shows the launched version without the prefix.
      await page.click('.lfoot button');
      assert.equal(await page.$('.ov'), null);
      await page.keyboard.press('Control+1');
      await page.waitForSelector(`.prof .ver:has-text("${older}")`);
      assert.doesNotMatch(await page.textContent('.prof'), /Latest release/);

      // Routes without a page of their own show their title; unknown ones show Home.
      await page.evaluate(() => (location.hash = '/friends/42'));
      await page.waitForSelector('.content.frpg.empty h1:has-text("Sign in to see your friends")');
      assert.equal(await page.getAttribute('.side a.on', 'href'), '#/friends');
      await page.evaluate(() => (location.hash = '/nowhere'));
      await page.waitForSelector('.content.home');

      await closeClean({ page, errors, violations });
    } finally {
      await host.stop();
    }
  });

  test('while the overlay is open the title bar\'s window controls work and Ctrl+1…6 leave the page alone', async () => {
    const host = await startProgram(fakes);
    try {
      const { page, errors, violations } = await openPage(browser.context, `${host.origin}/?key=${host.key}#/play`);
      await page.waitForSelector('.vl .vr');
      // The version step waits, so the run stays open while the controls are tried.
      const manifest = JSON.parse(readFileSync(new URL('../fixtures/api/version_manifest_v2.json', import.meta.url), 'utf8'));
      await fakes.script({ method: 'GET', path: '/mc/game/version_manifest_v2.json', status: 200, body: manifest, times: 1, delayMs: 2500 });
      await page.click('.rp .btn.gr');
      await page.waitForSelector('.ov .lmod');
      assert.equal(await page.isDisabled('.lfoot button'), true, 'the run is still going');

      await page.keyboard.press('Control+6');
      assert.equal(await page.evaluate(() => location.hash), '#/play', 'the page behind the modal stays');
      // The account chip would navigate behind the dialog: it is inert; the window's own buttons are not.
      assert.equal(await page.$eval('.tbar .acct', (b) => b.inert), true);
      assert.equal(await page.$eval('.tbar .wc', (b) => b.closest('[inert]') === null), true);
      await page.click('.tbar .wc button[aria-label="Minimize"]');
      await waitFor(async () => (await state(host)).windows.main.minimized, { what: 'minimised' });
      await call(host, 'POST', '/host/window/main/restore');
      await page.click('.tbar .wc button[aria-label="Close"]');
      await waitFor(async () => !(await state(host)).windows.main.visible, { what: 'closed to the tray' });
      assert.equal((await state(host)).windows.main.exists, true);

      await waitOverlayDone(page);
      await page.click('.lfoot button');
      assert.equal(await page.$eval('.tbar .acct', (b) => b.inert), false);
      await page.keyboard.press('Control+6');
      await waitFor(async () => (await page.evaluate(() => location.hash)) === '#/settings', { what: 'Ctrl+6 after closing' });
      await closeClean({ page, errors, violations });
    } finally {
      await host.stop();
      await fakes.clear();
    }
  });

  test('PLAY while the game runs in the profile\'s folder says the game is already running', async () => {
    const host = await startProgram(fakes);
    let game = null;
    try {
      const first = await invoke(host, 'prepare_and_launch', { version: '1.21.4', server: null, open: false, forceSync: false });
      assert.equal(first.status, 200, first.text);
      game = spawn(GAME, ['--gameDir', first.json.gameDir, '--version', '1.21.4'], { stdio: 'ignore', detached: true });
      await new Promise((r) => game.once('spawn', r));

      const { page, errors, violations } = await openPage(browser.context, `${host.origin}/?key=${host.key}#/play`);
      await page.waitForSelector('.vl .vr');
      await page.click('.rp .btn.gr');
      await waitOverlayDone(page);
      assert.equal(await page.textContent('.lhead h2'), 'Minecraft is already running with this profile');
      assert.match(await page.textContent('.lhead .soft'), /^Switch to the game window – a second game in the folder of Corvane · 1\.21\.4/);
      await page.click('.lfoot button');
      await closeClean({ page, errors, violations });
    } finally {
      if (game) process.kill(-game.pid, 'SIGKILL');
      await host.stop();
    }
  });

  test('without an official launcher the overlay offers the download and a profile-only run', async () => {
    const host = await startProgram(fakes, { launcher: false });
    try {
      const { page, errors, violations } = await openPage(browser.context, `${host.origin}/?key=${host.key}`);
      await page.waitForSelector('.sbar .s-launcher .warn:has-text("not found")', { timeout: 15000 });
      await page.waitForSelector('.prof:has-text("1.21.4")');
      await page.click('.tile.pl .btn.gr');
      await waitOverlayDone(page);
      assert.equal(await page.textContent('.lhead h2'), 'Minecraft Launcher not found');
      assert.deepEqual(await stepStates(page), [
        ['version', 'ok'], ['launcher', 'err'], ['profile', 'wait'], ['ravizav', 'wait'],
      ]);
      assert.equal(await page.getAttribute('.errbox', 'data-code'), 'not_installed');
      // The failed step's small line is words, not the code.
      assert.equal(await page.textContent('.step[data-step="launcher"] .mu.sm'), 'Minecraft Launcher not found');
      assert.match(await page.textContent('.errbox'), /wasn't found on this computer/);
      assert.deepEqual(await page.$$eval('.errbox button', (bs) => bs.map((b) => b.textContent)),
        ['Get the Minecraft Launcher', 'Prepare profile only', 'Try again']);

      await page.click('.errbox button:has-text("Prepare profile only")');
      await page.waitForSelector('.lhead h2:has-text("Done")', { timeout: 30000 });
      await waitOverlayDone(page);
      // Prepared without a launcher: a warning beside "not found", not a tick.
      assert.deepEqual(await stepStates(page), [
        ['version', 'ok'], ['launcher', 'warn'], ['profile', 'ok'], ['ravizav', 'ok'],
      ]);
      assert.equal(await page.textContent('.lhead .soft'),
        'Profile Corvane · 1.21.4 is ready. Install the official Minecraft Launcher, then pick this profile there.');
      assert.equal(await page.textContent('.step[data-step="launcher"] .mu.sm'), 'not found – profile prepared without it');
      assert.equal(await page.$('.errbox'), null);

      await closeClean({ page, errors, violations });
    } finally {
      await host.stop();
    }
  });

  test('a launch whose last played version could not be saved says so under its steps', async () => {
    const host = await startProgram(fakes);
    try {
      // The settings file's place is taken by a folder: the save after the launch fails.
      const file = join(host.dataDir, 'settings.json');
      rmSync(file);
      mkdirSync(join(file, 'x'), { recursive: true });
      const { page, errors, violations } = await openPage(browser.context, `${host.origin}/?key=${host.key}`);
      await page.waitForSelector('.prof:has-text("1.21.4")', { timeout: 15000 });
      await page.click('.tile.pl .btn.gr');
      await waitOverlayDone(page);
      assert.equal(await page.textContent('.lhead h2'), 'Minecraft Launcher is opening');
      assert.equal(await page.textContent('.lmod [data-warn="saveError"]'),
        `! The game is ready, but the last played version wasn't saved (Can't write ${file}: Is a directory (os error 21)).`);
      await closeClean({ page, errors, violations });
    } finally {
      await host.stop();
    }
  });

  test('with the client on, the overlay names the loader of a game version that has hyphens itself', async () => {
    // The client mod comes from the download cache and the Fabric profile is
    // already in the game folder: the launch needs no outside download.
    const game = '1.21.4-rc3';
    const fabricId = `fabric-loader-0.16.9-${game}`;
    const jar = Buffer.from('corvane client test jar');
    const manifest = await startManifestServer();
    manifest.serve({
      version: '0.4.2',
      builds: [{
        mc: game, loader: '0.16.9', pack: { mods: [] },
        mod: {
          filename: 'corvane-client-0.4.2.jar', url: 'https://cdn.corvane.example/corvane-client/corvane-client-0.4.2.jar',
          sha256: createHash('sha256').update(jar).digest('hex'), size: jar.length,
        },
      }],
    });
    const host = await startProgram(fakes, {
      env: { CORVANE_CLIENT_MANIFEST: manifest.url },
      settings: { clientEnabled: true, lastVersion: game },
    });
    try {
      mkdirSync(join(host.dataDir, 'mods-cache'), { recursive: true });
      writeFileSync(join(host.dataDir, 'mods-cache', 'corvane-client-0.4.2.jar'), jar);
      const versionDir = join(host.dir, 'minecraft', 'versions', fabricId);
      mkdirSync(versionDir, { recursive: true });
      writeFileSync(join(versionDir, `${fabricId}.json`), JSON.stringify({
        id: fabricId, inheritsFrom: game, mainClass: 'net.fabricmc.loader.impl.launch.knot.KnotClient',
        libraries: [{ name: 'net.fabricmc:fabric-loader:0.16.9' }],
      }));

      const { page, errors, violations } = await openPage(browser.context, `${host.origin}/?key=${host.key}`);
      await page.waitForSelector(`.prof:has-text("${game}")`, { timeout: 15000 });
      await page.click('.tile.pl .btn.gr');
      await waitOverlayDone(page);
      assert.equal((await stepStates(page)).find(([id]) => id === 'client')?.[1], 'ok', await page.textContent('.log'));
      // Taken from the download cache: nothing was downloaded, and the line says so.
      assert.equal(await page.textContent('.step[data-step="client"] .mu.sm'),
        'Fabric 0.16.9 · Corvane Client 0.4.2 · 1 mod · copied from the download cache');
      assert.match(await page.textContent('.log'), new RegExp(`fabric profile ${fabricId} ✓`));
      await closeClean({ page, errors, violations });
    } finally {
      await host.stop();
      await manifest.stop();
    }
  });

  test('with the client information offline, Play and the launch agree: the client is tried, its failure says how to play without it', async () => {
    const closed = await closedPort();
    const host = await startProgram(fakes, {
      env: { CORVANE_CLIENT_MANIFEST: `http://127.0.0.1:${closed}/corvane-client/manifest.json` },
      settings: { clientEnabled: true },
    });
    try {
      const { page, errors, violations } = await openPage(browser.context, `${host.origin}/?key=${host.key}#/play`);
      await page.waitForSelector('#play-client-d:has-text("Client information unavailable")', { timeout: 15000 });
      await page.waitForSelector('.rp .big:has-text("Minecraft 1.21.4")');
      assert.equal(await page.textContent('.rp .mu.mono.sm'), 'release · Corvane Client (its details could not be loaded)');
      assert.match(await page.textContent('.rp .note'), /Corvane · 1\.21\.4 · Corvane Client\. /);

      await page.click('.rp .btn.gr');
      await waitOverlayDone(page);
      assert.equal((await stepStates(page)).find(([id]) => id === 'client')?.[1], 'err');
      assert.equal(await page.textContent('.lhead h2'), "The Corvane Client couldn't be prepared");
      assert.equal(await page.getAttribute('.errbox', 'data-code'), 'client_failed');
      assert.match(await page.textContent('.errbox > div:first-child'),
        /^The Corvane Client could not be prepared \(.+\)\. To play without it, switch it off on the Corvane Client page and press Play again\.$/);
      assert.deepEqual(await page.$$eval('.errbox button', (bs) => bs.map((b) => b.textContent)),
        ['Open the Corvane Client page', 'Try again']);
      await page.click('.errbox button:has-text("Open the Corvane Client page")');
      await page.waitForFunction(() => location.hash === '#/client' && !document.querySelector('.ov'));
      await closeClean({ page, errors, violations });
    } finally {
      await host.stop();
    }
  });

  test('sync now with the launcher found and a main list that cannot be written: each folder\'s own result', async () => {
    const host = await startProgram(fakes, { settings: { syncMainList: true } });
    try {
      // The main list's file is a folder: that list can't be read or written.
      const mainList = join(host.dir, 'minecraft', 'servers.dat');
      mkdirSync(mainList, { recursive: true });
      const { page, errors, violations } = await openPage(browser.context, `${host.origin}/?key=${host.key}#/settings`);
      await page.waitForSelector('[data-act="sync"]', { timeout: 15000 });
      await page.click('[data-act="sync"]');
      await page.waitForSelector('.ov .lmod');
      await waitOverlayDone(page);
      assert.deepEqual(await stepStates(page), [
        ['version', 'ok'], ['launcher', 'ok'], ['profile', 'ok'], ['ravizav', 'warn'],
      ]);
      // Found: the text says to pick the profile there, not to install the launcher.
      assert.match(await page.textContent('.lhead .soft'), /^Profile Corvane · 1\.21\.4 is ready\. Pick it in the official Minecraft Launcher and press Play\.$/);
      const lines = await page.$$eval('.step[data-step="ravizav"] .mu.sm', (els) => els.map((e) => e.textContent));
      assert.equal(lines.length, 2, lines.join(' | '));
      assert.match(lines[0], /^This profile: \+[1-9]\d* added · 0 updated · 0 your servers kept$/);
      assert.equal(lines[1], `Main list: Can't read ${mainList}: Is a directory (os error 21)`);
      // The preview: the profile's list as written, the main list not written.
      assert.deepEqual(await page.$$eval('.mpdir', (ds) => ds.map((d) => d.dataset.list)), ['profile', 'main']);
      assert.ok((await page.$$('.mpdir[data-list="profile"] .mpr.ours')).length > 0);
      assert.equal(await page.$('.mpdir[data-list="main"] .mpr.ours'), null);
      assert.equal(await page.textContent('.mpdir[data-list="main"] .mpr'), 'Not written – see the step on the left.');
      await page.click('.lfoot button');

      // Once the main list can be written, its own figures show as well; at
      // the smallest window Close stays in view beside both lists.
      rmSync(mainList, { recursive: true });
      await page.setViewportSize({ width: 1000, height: 640 });
      await page.click('[data-act="sync"]');
      await page.waitForSelector('.ov .lmod');
      await waitOverlayDone(page);
      const after = await page.$$eval('.step[data-step="ravizav"] .mu.sm', (els) => els.map((e) => e.textContent));
      assert.equal(after.length, 2, after.join(' | '));
      assert.equal(after[0], 'This profile: +0 added · 0 updated · 0 your servers kept');
      assert.match(after[1], /^Main list: \+[1-9]\d* added · 0 updated · 0 your servers kept$/);
      assert.equal((await stepStates(page)).find(([id]) => id === 'ravizav')?.[1], 'ok');
      assert.equal(await page.locator('.mpdir[data-list="main"] .mpr.ours').count() > 0, true);
      // Each list's label lines up with the names in its rows, clear of the box's border.
      const offsets = await page.$$eval('.mpdir', (ds) => ds.map((d) => {
        const textLeft = (el) => {
          const range = document.createRange();
          range.selectNodeContents(el);
          return range.getBoundingClientRect().left;
        };
        return Math.round(textLeft(d.querySelector('.mpr span')) - textLeft(d.querySelector(':scope > .mu.sm')));
      }));
      assert.deepEqual(offsets, [0, 0]);
      const close = await page.evaluate(() => {
        const b = document.querySelector('.lfoot button').getBoundingClientRect();
        const ov = document.querySelector('.ov').getBoundingClientRect();
        const at = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
        return { inside: b.top >= ov.top && b.bottom <= ov.bottom && b.left >= ov.left && b.right <= ov.right, hit: !!at?.closest('.lfoot button') };
      });
      assert.deepEqual(close, { inside: true, hit: true }, 'Close is inside the window and nothing covers it');
      await page.click('.lfoot button');
      assert.equal(await page.$('.ov'), null);
      await closeClean({ page, errors, violations });
    } finally {
      await host.stop();
    }
  });

  test('a first start without network and without a cache: unreachable, a retry, no empty placeholders', async () => {
    const closed = await closedPort();
    const host = await startProgram(fakes, {
      env: { CORVANE_API: `http://127.0.0.1:${closed}`, CORVANE_MANIFEST_URL: `http://127.0.0.1:${closed}/mc/game/version_manifest_v2.json` },
    });
    try {
      const { page, errors, violations } = await openPage(browser.context, `${host.origin}/?key=${host.key}`);
      await page.waitForSelector('.sbar .s-api .warn', { timeout: 15000 });
      assert.match(await page.textContent('.sbar .s-api'), /^api 127\.0\.0\.1:\d+ · unreachable$/);
      assert.equal(await page.$('.sbar .s-api b:text-is("✓")'), null);
      await page.waitForSelector('.mini .listfail');
      assert.match(await page.textContent('.mini .listfail'), /^Couldn't load the server list\. Try again$/);

      await page.evaluate(() => (location.hash = '/ravizav'));
      await page.waitForSelector('.det.listfail');
      assert.equal(await page.textContent('.sl h1'), 'corvane servers', 'no "live" over a list that did not load');
      assert.equal(await page.textContent('.det.listfail button'), 'Try again');
      // The failure and its retry stay together, whatever the height of the page.
      const gap = await page.$eval('.det.listfail', (d) => d.querySelector('button').getBoundingClientRect().top - d.querySelector('span').getBoundingClientRect().bottom);
      assert.ok(gap >= 0 && gap < 30, `${gap} px between the text and its button`);
      await page.click('.det.listfail button');
      await page.waitForSelector('.det.listfail');

      await page.evaluate(() => (location.hash = '/play'));
      await page.waitForSelector('.rp .big');
      assert.equal(await page.textContent('.rp .big'), 'No version list yet');
      const note = await page.textContent('.rp .note');
      assert.doesNotMatch(note, /Corvane · \./);
      assert.match(note, /^Once the version list has loaded, pick a version to play\./);
      await closeClean({ page, errors, violations });
    } finally {
      await host.stop();
    }
  });

  test('a first start without network in Czech: every failure in Czech, the sign-in claims no code; Try again on Play brings back what failed', async () => {
    // Nothing listens there now; the services come back on that port later.
    const port = await closedPort();
    const base = `http://127.0.0.1:${port}`;
    const host = await startProgram(fakes, {
      env: {
        CORVANE_API: base, CORVANE_MANIFEST_URL: `${base}/mc/game/version_manifest_v2.json`,
        CORVANE_CLIENT_MANIFEST: `${base}/corvane-client/manifest.json`,
      },
      settings: { lang: 'cz', clientEnabled: true },
    });
    let back = null;
    try {
      const { page, errors, violations } = await openPage(browser.context, `${host.origin}/?key=${host.key}`);
      const english = [];
      for (const [route, ready] of [
        ['/home', '.mini .listfail'],
        ['/play', '.vr.err'],
        ['/ravizav', '.det.listfail'],
        ['/client', '.head .info:has-text("(offline)")'],
        ['/friends', '.frpg.empty'],
        ['/settings', '.setpg [data-section="minecraft"]'],
        ['/login', '.logincard .err'],
      ]) {
        await page.evaluate((r) => (location.hash = r), route);
        await page.waitForSelector(ready, { timeout: 15000 });
        const text = await page.evaluate(() => document.querySelector('.win').innerText);
        for (const piece of ENGLISH_ONLY) if (text.includes(piece)) english.push(`${route}: "${piece}"`);
      }
      assert.deepEqual(english, []);
      // The sign-in could not start: no code to approve, no page said to be open.
      assert.equal(await page.textContent('.logincard > p.soft'), cz.loginStartFailed);
      assert.equal(await page.textContent('.logincard .err'), 'offline');

      await page.evaluate(() => (location.hash = '/play'));
      assert.equal(await page.textContent('.vr.err > span'), 'Seznam verzí Minecraftu se nepodařilo načíst (offline)');
      assert.equal(await page.textContent('#play-client-d'), 'Informace o klientovi nejsou k dispozici (offline).');

      // The services are back: one "Try again" reloads the version list and
      // the client information, which marks the versions that have it.
      back = await startFakes(['--port', String(port), '--client-package']);
      await page.click('.vr.err button');
      await page.waitForSelector('.vr[data-version="1.21.4"] .c:text-is("◈ Corvane Client")', { timeout: 15000 });
      await page.waitForSelector(`#play-client-d:text-is("${cz.clientP}")`);
      assert.match(await page.textContent('.rp .mu.mono.sm'), /^release · Fabric \S+ · Corvane Client \S+$/);
      await closeClean({ page, errors, violations });
    } finally {
      await host.stop();
      await back?.stop();
    }
  });
});
