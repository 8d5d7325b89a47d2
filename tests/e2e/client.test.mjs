// The client configuration editor in Chromium against the program on the
// browser host: modules and options merged over the defaults, the debounced
// save, the HUD preview, Reset, and the header with a served client manifest.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { invoke, openPage, readOnly, state, waitFor, closeClean } from './lib/host.mjs';
import { startManifestServer } from './lib/manifest.mjs';
import { programSkip, startProgram, openSuite, closeSuite } from './lib/program.mjs';

const skip = programSkip();
const SAVED = 'Saved – a running game applies it within 5\u00a0s';

const escapeRe = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
// The flash message once it reads `re`.
const flashMatching = (page, re) =>
  page.waitForFunction((src) => new RegExp(src).test(document.querySelector('.sbar .toastfloat')?.textContent ?? ''),
    re.source);

const readConfig = (host) => {
  try {
    return JSON.parse(readFileSync(join(host.dataDir, 'corvane-client.json'), 'utf8'));
  } catch {
    return null;
  }
};

const box = (page, sel) => page.locator(sel).boundingBox();

// The preview's scaled area against its frame's inner box, and a module's
// element against the area's bottom right corner.
async function previewGeometry(page, mod) {
  return page.evaluate((m) => {
    const pv = document.querySelector('.hudpv');
    const vg = pv.querySelector('.vg').getBoundingClientRect();
    const el = pv.querySelector(`.el[data-mod="${m}"]`).getBoundingClientRect();
    const inner = pv.getBoundingClientRect();
    return {
      vgWidth: vg.width, innerWidth: pv.clientWidth, vgHeight: vg.height, innerHeight: pv.clientHeight,
      rightGap: vg.right - el.right, bottomGap: vg.bottom - el.bottom,
      vgLeft: vg.left - inner.left - pv.clientLeft, vgTop: vg.top - inner.top - pv.clientTop,
    };
  }, mod);
}

function assertFlush(g, what) {
  assert.ok(Math.abs(g.vgWidth - g.innerWidth) < 1, `${what}: the area fills the preview's width ${JSON.stringify(g)}`);
  assert.ok(Math.abs(g.vgHeight - g.innerHeight) < 1, `${what}: and its height ${JSON.stringify(g)}`);
  assert.ok(Math.abs(g.vgLeft) < 0.5 && Math.abs(g.vgTop) < 0.5, `${what}: from the top left ${JSON.stringify(g)}`);
  assert.ok(Math.abs(g.rightGap) < 0.5 && Math.abs(g.bottomGap) < 0.5, `${what}: flush bottom right ${JSON.stringify(g)}`);
}

const packMod = (name, presets, extra = {}) => ({
  filename: `${name.toLowerCase()}.jar`, url: `https://cdn.example/${name}.jar`, sha512: 'a'.repeat(128), size: 1,
  name, version: '1.0.0', license: 'MIT', source: `https://modrinth.example/mod/${name.toLowerCase()}`,
  why: `${name} helps`, presets, ...extra,
});

const build = (mc, loader, mods = [], missing) => ({
  mc, loader, mod: { filename: 'corvane-client.jar', url: 'https://cdn.example/c.jar', sha256: 'b'.repeat(64), size: 1 },
  pack: missing ? { mods, missing } : { mods },
});

describe('client configuration page', { skip }, () => {
  let fakes;
  let browser;
  before(async () => ({ fakes, browser } = await openSuite()));
  after(() => closeSuite({ fakes, browser }));

  test('modules over the defaults, one debounced save, the preview, Reset with the current preset', async () => {
    // No client information: the manifest address refuses connections.
    const host = await startProgram(fakes, {
      env: { CORVANE_CLIENT_MANIFEST: 'http://127.0.0.1:9/manifest.json' },
      settings: { clientPreset: 'max_fps' },
    });
    try {
      const defaults = (await invoke(host, 'client_config_get')).json.defaults;
      const doc = structuredClone(defaults);
      delete doc.modules.fps; // on in the defaults
      doc.modules.cps.enabled = false; // the document wins over the defaults
      doc.modules.armor = { ...doc.modules.armor, anchor: 'BOTTOM_RIGHT', x: 0, y: 0, scale: 1 };
      doc.hud.accentColor = '#FF00E5FF';
      doc.preset = 'quality';
      doc.custom = { kept: [1, 2] };
      doc.savedAt = 1000;
      writeFileSync(join(host.dataDir, 'corvane-client.json'), JSON.stringify(doc, null, 2));

      const { page, errors, violations } = await openPage(browser.context, `${host.origin}/?key=${host.key}#/client`);
      let saves = 0;
      page.on('request', (r) => {
        if (new URL(r.url()).pathname === '/ipc/client_config_set') saves++;
      });
      await page.waitForSelector('.opts[data-mod="crosshair"]', { timeout: 15000 });
      await page.waitForSelector('.head .info:has-text("Client information unavailable")');
      assert.match(await page.textContent('.head .info'), /^Client information unavailable \(.+\)\.$/);
      assert.equal(await page.textContent('.head .pkg .soft'), 'off – vanilla');

      // Rows: labels and small lines, the defaults' state for a missing module.
      const checked = (id) => page.isChecked(`.modr[data-mod="${id}"] .sw input`);
      assert.equal(await checked('fps'), true, 'fps is missing from the document: the defaults say on');
      assert.equal(await checked('cps'), false);
      assert.equal(await page.textContent('.modr[data-mod="keystrokes"] .mu'), '2 ⚙');
      assert.equal(await page.textContent('.modr[data-mod="fps"] .mu'), 'HUD');
      assert.equal(await page.textContent('.modr[data-mod="discord"] .mu'), 'status in Discord');
      assert.equal(await page.textContent('.modr[data-mod="cape"] .mu'), 'later');
      assert.equal(await page.$('.modr[data-mod="cape"] .sw'), null);
      assert.ok(await page.$('.modr.dis[data-mod="cape"] .pill.soon'));
      assert.equal(await page.getAttribute('.modr.sel', 'data-mod'), 'crosshair');
      assert.equal(await page.textContent('.opts[data-mod="crosshair"] > b'), 'Custom crosshair');

      // Colours: alpha first in the file; on screen #RRGGBB, the alpha last only when not opaque.
      assert.equal(await page.textContent('.opt[data-opt="accentColor"] .mono'), '#00E5FF');
      assert.ok(await page.$('.opt[data-opt="accentColor"] .sws button.on[data-color="#FF00E5FF"]'));
      assert.equal(await page.$eval('.hudpv .el[data-mod="keystrokes"] b', (b) => getComputedStyle(b).color), 'rgb(0, 229, 255)');
      assert.equal(await page.textContent('.hudpv .el[data-mod="keystrokes"]'), 'W A S D');
      assert.equal(await page.$('.hudpv .el[data-mod="cps"]'), null, 'a module that is off is not drawn');
      assert.equal(await page.textContent('.hudpv .xh'), '+', 'the crosshair module is off');

      // BOTTOM_RIGHT with x = y = 0 sits in the corner, also after a resize.
      assertFlush(await previewGeometry(page, 'armor'), 'first layout');
      const before = (await box(page, '.hudpv')).width;
      await page.setViewportSize({ width: 1000, height: 760 });
      await waitFor(async () => Math.abs((await box(page, '.hudpv')).width - before) > 20, { what: 'the preview resized' });
      await waitFor(async () => {
        const g = await previewGeometry(page, 'armor');
        return Math.abs(g.vgWidth - g.innerWidth) < 1;
      }, { what: 'the preview re-measured' });
      assertFlush(await previewGeometry(page, 'armor'), 'after the resize');

      // Three quick toggles: one save, then the flash; the switch does not select its row.
      // The three land in one task, so a loaded machine cannot spread them
      // over the save's delay.
      await page.evaluate(() => {
        for (const id of ['fps', 'ping', 'clock']) document.querySelector(`.modr[data-mod="${id}"] .sw`).click();
      });
      assert.equal(await page.getAttribute('.modr.sel', 'data-mod'), 'crosshair');
      await page.waitForSelector(`.toastfloat:has-text("${SAVED}")`);
      assert.equal(saves, 1);
      let saved = readConfig(host);
      assert.deepEqual(saved.modules.fps, { ...defaults.modules.fps, enabled: false }, 'the merged module is written');
      assert.equal(saved.modules.ping.enabled, false);
      assert.equal(saved.modules.clock.enabled, true);
      assert.equal(saved.modules.cps.enabled, false);
      assert.equal(saved.hud.accentColor, '#FF00E5FF');
      assert.deepEqual(saved.custom, { kept: [1, 2] }, 'unknown keys pass through');
      assert.equal(saved.savedBy, 'launcher');

      // Leaving and coming back before the save fires: the page opens with the edit,
      // not with the file from before it.
      await page.click('.modr[data-mod="sprint"] .sw');
      await page.evaluate(() => new Promise((r) => {
        location.hash = '#/home';
        setTimeout(() => { location.hash = '#/client'; r(); }, 30);
      }));
      await page.waitForSelector('.modr[data-mod="sprint"] .sw input:not([disabled])');
      assert.equal(await checked('sprint'), false, 'the edit made before leaving');
      assert.equal(readConfig(host).modules.sprint.enabled, false);

      // Options of a feature: the crosshair drawn in its colour and style.
      await page.click('.modr[data-mod="crosshair"] .sw');
      await page.click('.opt[data-opt="style"] [data-value="circle"]');
      await page.click('.opt[data-opt="color"] [data-color="#FFFF5470"]');
      await page.click('.opt[data-opt="dot"] .sw');
      assert.equal(await page.textContent('.hudpv .xh'), '◯');
      assert.equal(await page.$eval('.hudpv .xh', (x) => getComputedStyle(x).color), 'rgb(255, 84, 112)');
      assert.equal(await page.textContent('.opt[data-opt="size"] .mono'), '5');
      saved = await waitFor(() => {
        const c = readConfig(host);
        return c?.modules?.crosshair?.options?.dot === true ? c : null;
      }, { what: 'the crosshair saved' });
      assert.deepEqual(saved.modules.crosshair, {
        ...defaults.modules.crosshair, enabled: true,
        options: { ...defaults.modules.crosshair.options, style: 'circle', color: '#FFFF5470', dot: true },
      });

      // A HUD module's size scales it around its anchor: still in the corner.
      await page.click('.modr[data-mod="armor"]');
      await page.waitForSelector('.opts[data-mod="armor"] .opt[data-opt="scale"]');
      await page.$eval('.opt[data-opt="scale"] input', (r) => {
        r.value = '2';
        r.dispatchEvent(new Event('input', { bubbles: true }));
      });
      assert.equal(await page.textContent('.opt[data-opt="scale"] .mono'), '200%');
      assertFlush(await previewGeometry(page, 'armor'), 'scaled twice');
      await waitFor(() => readConfig(host)?.modules?.armor?.scale === 2, { what: 'the size saved' });

      // The preset is a setting; Reset takes the defaults but keeps it.
      await page.click('.preset[data-preset="quality"]');
      await page.waitForSelector('.preset.on[data-preset="quality"]');
      assert.equal((await invoke(host, 'settings_get')).json.settings.clientPreset, 'quality');
      await page.click('.opts .reset');
      saved = await waitFor(() => {
        const c = readConfig(host);
        return c && c.custom === undefined ? c : null;
      }, { what: 'the reset saved' });
      assert.equal(saved.preset, 'quality', 'the current preset, not the defaults\' nor the document\'s');
      assert.deepEqual(saved.modules, defaults.modules);
      assert.deepEqual(saved.hud, defaults.hud);
      assert.equal(await checked('cps'), true);
      assert.equal(await page.textContent('.hudpv .xh'), '+');

      // The package switch is the "clientEnabled" setting.
      await page.click('.head .pkg .sw');
      await page.waitForSelector('.head .pkg .soft:text-is("ON")');
      assert.equal((await invoke(host, 'settings_get')).json.settings.clientEnabled, true);

      await closeClean({ page, errors, violations });
    } finally {
      await host.stop();
    }
  });

  test('a save that fails shows why and puts the switch back; a profile left out is named', async (t) => {
    const host = await startProgram(fakes, { env: { CORVANE_CLIENT_MANIFEST: 'http://127.0.0.1:9/manifest.json' } });
    let undo = null;
    try {
      const { page, errors, violations } = await openPage(browser.context, `${host.origin}/?key=${host.key}#/client`);
      const input = '.modr[data-mod="fps"] .sw input';
      await page.waitForSelector(`${input}:not([disabled])`, { timeout: 15000 });
      assert.equal(await page.isChecked(input), true);

      undo = readOnly(host.dataDir);
      if (!undo) {
        t.skip('cannot make a folder read-only here');
        return;
      }
      await page.click('.modr[data-mod="fps"] .sw');
      const appCopy = join(host.dataDir, 'corvane-client.json');
      await flashMatching(page, new RegExp(`^Couldn't save the client settings: Can't write ${escapeRe(appCopy)}: .+ \\(os error \\d+\\)$`));
      assert.equal(await page.isChecked(input), true, 'back to what is saved');
      assert.equal(readConfig(host), null, 'nothing was written');
      undo();
      undo = null;

      // The app copy is saved, one profile's copy is not: that profile is named, with the reason.
      const config = join(host.dir, 'profiles', '1.21.4', 'config');
      mkdirSync(config, { recursive: true });
      writeFileSync(join(config, 'corvane-client.json'), '{}');
      undo = readOnly(config);
      await page.click('.modr[data-mod="fps"] .sw');
      await flashMatching(page, new RegExp(
        `^Saved, but not for the profile 1\\.21\\.4 \\(Can't write ${escapeRe(join(config, 'corvane-client.json'))}: ` +
        '.+ \\(os error \\d+\\)\\) – a game of that profile keeps its old settings$'));
      assert.equal(await page.isChecked(input), false);
      assert.equal(readConfig(host).modules.fps.enabled, false);
      assert.equal(readFileSync(join(config, 'corvane-client.json'), 'utf8'), '{}');

      await closeClean({ page, errors, violations });
    } finally {
      undo?.();
      await host.stop();
    }
  });

  test('the header and the pack list follow the served manifest', async () => {
    const manifest = await startManifestServer();
    manifest.serve({
      version: '0.4.2',
      builds: [
        build('1.21.1', '0.16.9', [
          packMod('Sodium', ['max_fps', 'balanced', 'quality'], { license: 'LicenseRef-Custom-Terms' }),
          packMod('Iris', ['quality'], { license: 'LGPL-3.0-only' }),
        ], [{ slug: 'lithium', reason: 'not updated yet' }, { slug: 'ferrite', reason: 'broken' }]),
        build('1.20.4', '0.15.11'),
        build('1.21', '0.16.0'),
      ],
    });
    const host = await startProgram(fakes, { env: { CORVANE_CLIENT_MANIFEST: manifest.url } });
    try {
      const { page, errors, violations } = await openPage(browser.context, `${host.origin}/?key=${host.key}#/client`);
      await page.waitForSelector('.head .info:has-text("Fabric")', { timeout: 15000 });
      assert.equal(await page.textContent('.head .info'), 'Corvane Client 0.4.2 · for Minecraft 1.20.4 – 1.21.1 (3) · Fabric 0.16.9');

      // The first build's pack, marked for the effective preset ("balanced").
      const rows = await page.$$eval('.pack .pk', (rs) => rs.map((r) => [...r.children].map((c) => [c.className, c.textContent])));
      assert.deepEqual(rows, [
        [['g', '✓'], ['', 'Sodium'], ['mu', '1.0.0'], ['lic', 'Custom-Terms']],
        [['off', '·'], ['off', 'Iris'], ['mu', '1.0.0'], ['lic off', 'LGPL-3.0-only']],
      ]);
      assert.equal(await page.getAttribute('.pk a:text-is("Sodium")', 'title'), 'Sodium helps');
      assert.equal(await page.textContent('.note2.warn'),
        'Not available for this version: lithium (not updated yet), ferrite (broken)');
      await page.click('.pk a:text-is("Sodium")');
      await waitFor(async () => (await state(host)).opened.includes('https://modrinth.example/mod/sodium'), { what: 'the link opened' });

      // Two versions are listed in order; the last played version picks the build; Czech labels.
      manifest.serve({ version: '0.4.3', builds: [build('1.21.1', '0.16.9'), build('1.20.4', '0.15.11')] });
      const snap = (await invoke(host, 'settings_get')).json.settings;
      await invoke(host, 'settings_set', { settings: { ...snap, lastVersion: '1.20.4', lang: 'cz' } });
      await page.reload();
      await page.waitForSelector('.head .info:has-text("0.4.3")', { timeout: 15000 });
      assert.equal(await page.textContent('.head .info'), 'Corvane Client 0.4.3 · pro Minecraft 1.20.4, 1.21.1 · Fabric 0.15.11');
      await page.waitForSelector('.modr[data-mod="keystrokes"]:has-text("Klávesy")');
      assert.equal(await page.$$eval('.pack .pk', (rs) => rs.length), 0);

      // No build at all: the line says so instead of naming blanks.
      manifest.serve({ version: '0.4.4', builds: [] });
      await page.reload();
      await page.waitForSelector('.head .info:has-text("0.4.4")', { timeout: 15000 });
      assert.equal(await page.textContent('.head .info'),
        'Corvane Client 0.4.4 · zatím bez sestavení pro jakoukoli verzi Minecraftu – hry běží ve vanille');
      // Play's client filter then says why it is empty.
      await page.evaluate(() => (location.hash = '/play'));
      await page.click('[data-filter="client"]');
      await page.waitForSelector('.vl .vempty');
      assert.equal(await page.textContent('.vl .vempty'), 'Corvane Client zatím není pro žádnou verzi – vydání se hrají ve vanille.');
      await page.click('[data-filter="release"]');
      await page.fill('.search', 'nope');
      assert.equal(await page.textContent('.vl .vempty'), 'Hledání „nope“ neodpovídá žádná verze.');

      await closeClean({ page, errors, violations });
    } finally {
      await host.stop();
      await manifest.stop();
    }
  });

  test('a saved language is the first one drawn, however late the settings come', async () => {
    const manifest = await startManifestServer();
    manifest.serve({ version: '0.5.0', builds: [build('1.21.1', '0.16.9')] });
    const host = await startProgram(fakes, { env: { CORVANE_CLIENT_MANIFEST: manifest.url }, settings: { lang: 'cz' } });
    try {
      const { page, errors, violations } = await openPage(browser.context, `${host.origin}/?key=${host.key}#/client`);
      await page.waitForSelector('.head .info:has-text("Fabric")', { timeout: 15000 });
      // The settings answer after everything else; every text drawn meanwhile is kept.
      await page.route('**/ipc/settings_get', async (route) => {
        await new Promise((r) => setTimeout(r, 600));
        await route.continue();
      });
      await page.addInitScript(() => {
        window.__drawn = new Set();
        new MutationObserver(() => document.body && window.__drawn.add(document.body.innerText))
          .observe(document, { subtree: true, childList: true, characterData: true });
      });
      await page.reload();
      await page.waitForSelector('.head .info:has-text("Fabric")', { timeout: 15000 });
      assert.equal(await page.textContent('.head .info'), 'Corvane Client 0.5.0 · pro Minecraft 1.21.1 · Fabric 0.16.9');
      const english = (await page.evaluate(() => [...window.__drawn]))
        .filter((t) => /for Minecraft|Settings|Sign in/.test(t));
      assert.deepEqual(english, []);
      await closeClean({ page, errors, violations });
    } finally {
      await host.stop();
      await manifest.stop();
    }
  });

  test('module switches show nothing until the document is in, then its state without a slide', async () => {
    const host = await startProgram(fakes, { env: { CORVANE_CLIENT_MANIFEST: 'http://127.0.0.1:9/manifest.json' } });
    try {
      const { page, errors, violations } = await openPage(browser.context, `${host.origin}/?key=${host.key}`);
      await page.waitForSelector('.content.home', { timeout: 15000 });
      // The document's answer waits for the test; a second opening finds no answer at all.
      let release;
      const held = new Promise((r) => { release = r; });
      let opened = 0;
      await page.route('**/ipc/client_config_get', async (route) => {
        opened += 1;
        if (opened === 1) {
          await held;
          await route.continue();
        } else await route.abort();
      });
      const knobs = () => page.$$eval('.modr .sw i', (is) => is.map((i) => [
        i.closest('.modr').dataset.mod, i.previousElementSibling.checked, i.previousElementSibling.disabled,
        getComputedStyle(i, '::after').left,
      ]));

      await page.evaluate(() => (location.hash = '/client'));
      await page.waitForSelector('.modr[data-mod="fps"]');
      await waitFor(() => opened === 1, { what: 'the document asked for' });
      assert.deepEqual(await knobs(), [], 'no switch before the document');
      release();
      await page.waitForSelector('.modr .sw');
      const first = await knobs();
      assert.equal(first.length, 16);
      for (const [id, on, disabled, left] of first) {
        assert.equal(disabled, false, id);
        assert.equal(left, on ? '21px' : '3px', `${id} drawn at its state from the start`);
      }
      assert.ok(first.some(([, on]) => on));

      // Without a document every module shows as off and cannot be switched.
      await page.evaluate(() => (location.hash = '/home'));
      await page.evaluate(() => (location.hash = '/client'));
      await page.waitForSelector('.modr .sw');
      assert.ok((await knobs()).every(([, on, disabled]) => !on && disabled));
      await closeClean({ page, errors, violations });
    } finally {
      await host.stop();
    }
  });
});
