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
});
