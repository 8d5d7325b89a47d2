// What must stay whole and in view at every window size the program allows
// (the main window's smallest is 1000×640), in both languages: a failed
// launch's explanation and its way out, a number with its unit, the names
// in the client's pack.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { invoke, openPage, tempDir, closeClean } from './lib/host.mjs';
import { startManifestServer } from './lib/manifest.mjs';
import { programSkip, startProgram, openSuite, closeSuite } from './lib/program.mjs';

const skip = programSkip();
const SMALLEST = { width: 1000, height: 640 };

const setLang = async (host, lang) => {
  const snap = (await invoke(host, 'settings_get')).json.settings;
  await invoke(host, 'settings_set', { settings: { ...snap, lang } });
};

/**
 * Runs in the page: why the element of `sel` is not wholly in view, or
 * nothing. In view: inside the window, inside every box that clips or
 * scrolls it, and not covered by anything at its centre.
 */
function notInView(sel) {
  const out = [];
  for (const el of document.querySelectorAll(sel)) {
    const what = `${sel} "${el.textContent.trim().slice(0, 40)}"`;
    const r = el.getBoundingClientRect();
    if (r.top < 0 || r.left < 0 || r.bottom > innerHeight + 0.5 || r.right > innerWidth + 0.5)
      out.push(`${what} reaches out of the window (${Math.round(r.top)}..${Math.round(r.bottom)} of ${innerHeight})`);
    for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
      const b = a.getBoundingClientRect();
      if (r.top < b.top - 0.5 || r.bottom > b.bottom + 0.5 || r.left < b.left - 0.5 || r.right > b.right + 0.5)
        out.push(`${what} is not wholly shown by ${a.className}`);
    }
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (!hit || !(hit === el || el.contains(hit))) out.push(`${what} is covered by ${hit?.className}`);
  }
  return out;
}

/**
 * Runs in the page: each number and unit under `root` ("4 GB", "38 ms",
 * "1 h 30 min") that a line break parts.
 */
function splitUnits(root) {
  const out = [];
  const walker = document.createTreeWalker(document.querySelector(root), NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    for (const m of n.textContent.matchAll(/\d+(?:[.,]\d+)?\s+(?:GB|MB|kB|ms|min|h|d|s)(?![\p{L}\d])/gu)) {
      const range = document.createRange();
      range.setStart(n, m.index);
      range.setEnd(n, m.index + m[0].length);
      const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0.5).map((r) => Math.round(r.top)));
      if (lines.size > 1) out.push(`"${m[0]}" in "${n.textContent.trim()}" is split over ${lines.size} lines`);
    }
  }
  return out;
}

describe('whole and in view at every window size', { skip }, () => {
  let fakes;
  let browser;
  before(async () => ({ fakes, browser } = await openSuite()));
  after(() => closeSuite({ fakes, browser }));

  test('a launch into a game folder that cannot be written: its explanation and buttons in view at the smallest window', async () => {
    // Through a file: no user, root included, can make the folder. A deep
    // folder, as real ones are, makes the explanation a few lines long.
    const dir = tempDir('corvane-e2e-layout-');
    writeFileSync(join(dir, 'a-file'), 'x');
    const mcDir = join(dir, 'a-file', 'Games and saves', 'Minecraft Java Edition', 'instances', 'minecraft');
    const host = await startProgram(fakes, { settings: { mcDir } });
    try {
      for (const [lang, title, settingsBtn] of [
        ['en', "The game folder can't be written", 'Open Settings'],
        ['cz', 'Do složky hry nelze zapisovat', 'Otevřít Nastavení'],
      ]) {
        await setLang(host, lang);
        const { page, errors, violations } = await openPage(browser.context, `${host.origin}/?key=${host.key}`);
        await page.setViewportSize(SMALLEST);
        await page.waitForSelector('.prof:has-text("1.21.4")', { timeout: 15000 });
        await page.click('.tile.pl .btn.gr');
        await page.waitForFunction(() => document.querySelector('.lfoot button')?.disabled === false, null, { timeout: 30000 });
        assert.equal(await page.textContent('.lhead h2'), title);
        assert.deepEqual(await page.$$eval('.errbox button', (bs) => bs.map((b) => b.textContent)),
          [settingsBtn, lang === 'en' ? 'Try again' : 'Zkusit znovu']);
        const problems = [];
        for (const sel of ['.errbox > div:first-child', '.errbox button', '.lhead h2', '.lfoot button'])
          problems.push(...(await page.evaluate(notInView, sel)));
        assert.deepEqual(problems, [], lang);
        await closeClean({ page, errors, violations });
      }
    } finally {
      await host.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test('a number and its unit stay on one line: Home\'s profile line, the servers\' figures, the memory hint', async () => {
    const host = await startProgram(fakes, { settings: { clientEnabled: true } });
    try {
      const { page, errors, violations } = await openPage(browser.context, `${host.origin}/?key=${host.key}`);
      const problems = [];
      for (const [w, h] of [[1000, 640], [1280, 800]])
        for (const lang of ['en', 'cz'])
          for (const [clientPreset, ramGb] of [['max_fps', 4], ['balanced', 4], ['quality', 12]]) {
            const snap = (await invoke(host, 'settings_get')).json.settings;
            await invoke(host, 'settings_set', { settings: { ...snap, lang, clientPreset, ramGb } });
            await page.setViewportSize({ width: w, height: h });
            await page.reload();
            await page.waitForSelector(`.prof .c.sm:has-text("${ramGb}")`, { timeout: 15000 });
            await page.evaluate(() => document.fonts.ready);
            for (const p of await page.evaluate(splitUnits, '.win')) problems.push(`${w}×${h} ${lang} ${clientPreset}: ${p}`);
          }
      // The servers' ping and uptime, the machine's memory in Settings, at the smallest window.
      await page.setViewportSize(SMALLEST);
      for (const [route, ready] of [['/ravizav', '.det .kv'], ['/settings', '[data-row="ram"]']]) {
        await page.evaluate((r) => (location.hash = r), route);
        await page.waitForSelector(ready);
        for (const p of await page.evaluate(splitUnits, '.win')) problems.push(`${route}: ${p}`);
      }
      assert.deepEqual(problems, []);
      await closeClean({ page, errors, violations });
    } finally {
      await host.stop();
    }
  });

  test('every mod of the pack can be read whole, at every window size', async () => {
    const mod = (name, version, license) => ({
      filename: `${name.replace(/\W+/g, '-').toLowerCase()}.jar`, url: 'https://cdn.example/m.jar', sha512: 'a'.repeat(128), size: 1,
      name, version, license, source: 'https://modrinth.example/mod/x', why: `${name} helps`, presets: ['balanced'],
    });
    const mods = [
      mod("Reese's Sodium Options", '1.8.3+mc1.21.4', 'MIT'),
      mod('Entity Model Features', '2.4.1', 'LicenseRef-All-Rights-Reserved'),
      mod('Sodium', 'mc1.21.4-0.6.13-fabric', 'LicenseRef-Polyform-Shield-1.0.0'),
      mod('FerriteCoreMemoryUsageReducer', '7.1.1', 'MIT'),
    ];
    const manifest = await startManifestServer();
    manifest.serve({
      version: '0.4.2',
      builds: [{
        mc: '1.21.4', loader: '0.16.9', pack: { mods },
        mod: { filename: 'corvane-client.jar', url: 'https://cdn.example/c.jar', sha256: 'b'.repeat(64), size: 1 },
      }],
    });
    const host = await startProgram(fakes, { env: { CORVANE_CLIENT_MANIFEST: manifest.url } });
    try {
      const { page, errors, violations } = await openPage(browser.context, `${host.origin}/?key=${host.key}#/client`);
      await page.waitForSelector('.pack .pk', { timeout: 15000 });
      const problems = [];
      for (const [width, height] of [[1280, 800], [1920, 1080], [1000, 640]]) {
        await page.setViewportSize({ width, height });
        await page.evaluate(() => document.fonts.ready);
        const found = await page.$$eval('.pack .pk > *', (cells) => {
          const out = [];
          const pack = document.querySelector('.pack').getBoundingClientRect();
          for (const c of cells) {
            const range = document.createRange();
            range.selectNodeContents(c);
            const text = range.getBoundingClientRect();
            if (c.scrollWidth > c.clientWidth + 1 || getComputedStyle(c).textOverflow === 'ellipsis')
              out.push(`"${c.textContent}" is cut`);
            if (text.left < pack.left || text.right > pack.right + 0.5) out.push(`"${c.textContent}" reaches out of the pack`);
          }
          return out;
        });
        for (const p of found) problems.push(`${width}×${height}: ${p}`);
      }
      assert.deepEqual(problems, []);
      // The name in full, its reason as the hover text.
      assert.deepEqual(await page.$$eval('.pk a', (as) => as.map((a) => [a.textContent, a.title])),
        mods.map((m) => [m.name, m.why]));
      await closeClean({ page, errors, violations });
    } finally {
      await host.stop();
      await manifest.stop();
    }
  });
});
