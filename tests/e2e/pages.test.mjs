// Every page of the main window in Chromium against the program on the
// browser host, at the smallest and the default window size and in both
// languages: no text overlaps other text, is cut off or spills out of its box,
// every switch keeps its track and is named by its label alone (its hint is
// the description), and axe-core finds nothing critical or serious
// (colour contrast aside: the theme's colours are fixed). Then the keyboard:
// every control shows its focus ring, Play launches a version picked with the
// arrow keys, and the launch overlay holds the focus while it is open.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { devtools, invoke, openPage, closeClean } from './lib/host.mjs';
import { programSkip, signIn, startProgram, openSuite, closeSuite } from './lib/program.mjs';

const skip = programSkip();
const AXE = createRequire(import.meta.url)('axe-core').source;
const MANIFEST = readFileSync(new URL('../fixtures/api/version_manifest_v2.json', import.meta.url), 'utf8');
const SERVERS = readFileSync(new URL('../fixtures/api/ravizav.json', import.meta.url), 'utf8');
const CYAN = 'rgb(0, 229, 255)';

const SIZES = [[1280, 800], [1000, 640]];
// Each route with what shows that its data has arrived.
const PAGES = [
  ['/home', () => document.querySelector('.mini button') && document.querySelector('.prof .ver')?.textContent !== '…'],
  ['/play', () => document.querySelector('.vr[data-version]')],
  ['/ravizav', () => document.querySelector('.det .dh h2')],
  ['/client', () => document.querySelector('.modr .sw') && document.querySelector('.head .info')?.textContent !== '…'],
  ['/friends', () => document.querySelector('.frlist a.fr')],
  ['/settings', () => document.querySelector('.discord-st') && !/\?/.test(document.querySelector('[data-row="ram"] .mu')?.textContent)],
  ['/login', () => document.querySelector('.logincard .devcode:not(.skel)')],
];

/**
 * Runs in the page: the text under `root` (outside `skip`) that overlaps
 * other text, is cut off by a box that clips it, or reaches out of its block.
 */
function layoutProblems([root, skip]) {
  const problems = new Set();
  const name = (el) => el.tagName.toLowerCase() + [...el.classList].map((c) => '.' + c).join('');
  const clips = (el) => {
    const out = [];
    for (let a = el; a && a !== document.body; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX !== 'visible' || s.overflowY !== 'visible') out.push([a, s, a.getBoundingClientRect()]);
    }
    return out;
  };
  const shown = [];
  const walker = document.createTreeWalker(document.querySelector(root), NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const el = n.parentElement;
    if (!n.textContent.trim() || el.closest(skip) || getComputedStyle(el).visibility === 'hidden') continue;
    const range = document.createRange();
    range.selectNodeContents(n);
    const rects = [...range.getClientRects()].filter((r) => r.width > 0.5 && r.height > 0.5);
    const text = `"${n.textContent.trim().slice(0, 40)}"`;
    let block = el;
    while (getComputedStyle(block).display.startsWith('inline') && block.parentElement) block = block.parentElement;
    const bb = block.getBoundingClientRect();
    const scrolls = getComputedStyle(block).overflowY !== 'visible';
    const boxes = clips(el);
    for (const r of rects) {
      if (r.left < bb.left - 1 || r.right > bb.right + 1 || (!scrolls && (r.top < bb.top - 2 || r.bottom > bb.bottom + 2)))
        problems.add(`${text} reaches out of ${name(block)}`);
      let v = { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
      for (const [a, s, b] of boxes) {
        // Scrolling boxes may hide text above or below; nothing is cut sideways.
        const cutY = s.overflowY === 'hidden' || s.overflowY === 'clip';
        if (r.left < b.left - 1 || r.right > b.right + 1 || (cutY && (r.top < b.top - 1 || r.bottom > b.bottom + 1)))
          problems.add(`${text} is cut off by ${name(a)}`);
        v = { left: Math.max(v.left, b.left), right: Math.min(v.right, b.right), top: Math.max(v.top, b.top), bottom: Math.min(v.bottom, b.bottom) };
      }
      if (v.right - v.left > 1 && v.bottom - v.top > 1) shown.push({ v, el, text });
    }
  }
  for (let i = 0; i < shown.length; i++)
    for (let j = i + 1; j < shown.length; j++) {
      const a = shown[i].v;
      const b = shown[j].v;
      if (shown[i].el === shown[j].el) continue;
      if (Math.min(a.right, b.right) - Math.max(a.left, b.left) > 1 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 1)
        problems.add(`${shown[i].text} overlaps ${shown[j].text}`);
    }
  return [...problems];
}

/**
 * Runs in the page: each element of `inner` that is not wholly inside its
 * closest `outer` (Home's buttons in their tiles, the status bar's parts in
 * the bar), and a wrapped label whose last line holds a single word.
 */
function boxProblems(pairs) {
  const out = [];
  for (const [inner, outer] of pairs)
    for (const el of document.querySelectorAll(inner)) {
      const box = el.closest(outer)?.getBoundingClientRect();
      const r = el.getBoundingClientRect();
      if (box && (r.left < box.left - 0.5 || r.right > box.right + 0.5 || r.top < box.top - 0.5 || r.bottom > box.bottom + 0.5))
        out.push(`${inner} "${el.textContent.trim().slice(0, 30)}" is not inside ${outer}`);
    }
  for (const el of document.querySelectorAll('.tile .foot .lbl')) {
    const range = document.createRange();
    range.selectNodeContents(el);
    const lines = new Map();
    const words = el.textContent.trim().split(/ +/);
    for (const r of range.getClientRects()) if (r.width > 1) lines.set(Math.round(r.top), r);
    if (lines.size > 1 && words.length > 1) {
      const last = [...lines.values()].pop();
      const probe = document.createRange();
      const text = el.firstChild;
      probe.setStart(text, text.textContent.lastIndexOf(words[words.length - 1]));
      probe.setEnd(text, text.textContent.length);
      if (Math.abs(probe.getBoundingClientRect().left - last.left) < 1 && words[words.length - 1].length < 3)
        out.push(`"${el.textContent.trim()}" leaves "${words[words.length - 1]}" alone on its last line`);
    }
  }
  return out;
}
const BOXES = [['.tile .btn', '.tile'], ['.tile .prof', '.tile'], ['.sbar > span', '.sbar'], ['.me > div > div', '.me']];

/**
 * Runs in the page: what long real data does to the boxes made for it. The
 * user card's avatar keeps its square, a server name on Home takes at most
 * two lines (not one word a line), a count is never split across lines, and
 * a failed list's text and its retry stay together.
 */
function dataProblems() {
  const out = [];
  const lines = (el) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    return new Set([...range.getClientRects()].filter((r) => r.width > 1).map((r) => Math.round(r.top))).size;
  };
  for (const av of document.querySelectorAll('.me .av')) {
    const r = av.getBoundingClientRect();
    if (Math.round(r.width) !== 32 || Math.round(r.height) !== 32) out.push(`the user card's avatar is ${r.width}×${r.height}`);
  }
  for (const el of document.querySelectorAll('.mini button > span:first-child'))
    if (lines(el) > 2) out.push(`"${el.textContent}" takes ${lines(el)} lines on Home`);
  for (const el of document.querySelectorAll('.kv [data-k="players"] b, .mini button > .mu'))
    if (lines(el) > 1) out.push(`the count "${el.textContent}" is split over ${lines(el)} lines`);
  return out;
}

// Texts that keep to one line in the default window.
const ONE_LINE = {
  '/home': ['.tile.sv .foot .lbl', '.tile.sv .foot .btn'],
  '/play': ['#play-preset-t', '.rp .btn.gr'],
};
const lineCount = (page, sel) =>
  page.$eval(sel, (el) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    return new Set([...range.getClientRects()].filter((r) => r.width > 1).map((r) => Math.round(r.top))).size;
  });

const trackSizes = (page) =>
  page.$$eval('.sw i', (is) => is.map((i) => `${i.getBoundingClientRect().width}×${i.getBoundingClientRect().height}`));

/** axe-core on the whole document: the critical and serious findings, and the contrast ones apart. */
async function axeFindings(page) {
  await page.evaluate(AXE);
  const { violations } = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  const serious = violations.filter((v) => v.impact === 'critical' || v.impact === 'serious');
  return {
    failures: serious.filter((v) => v.id !== 'color-contrast').map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`),
    contrast: serious.filter((v) => v.id === 'color-contrast').flatMap((v) => v.nodes.map((n) => {
      const d = n.any[0]?.data || {};
      const [, tag, cls] = /^<(\w+)(?:[^>]*?class="([^"]*)")?/.exec(n.html) || [];
      return [`${d.fgColor} on ${d.bgColor} (${d.contrastRatio}:1, needs ${d.expectedContrastRatio})`, tag + (cls ? '.' + cls.split(' ').join('.') : '')];
    })),
  };
}

/**
 * Every switch in a row with a visible label, as Chromium's accessibility tree
 * names it: the name must be the label alone and the hint under it the
 * description, or a screen reader reads the whole paragraph as the name.
 */
async function switchNameProblems(page) {
  const cdp = await devtools(page);
  const problems = [];
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  for (const n of nodes) {
    if (n.ignored || n.role?.value !== 'checkbox' || !n.backendDOMNodeId) continue;
    const { object } = await cdp.send('DOM.resolveNode', { backendNodeId: n.backendDOMNodeId, objectGroup: 'switches' });
    const { result } = await cdp.send('Runtime.callFunctionOn', {
      objectId: object.objectId,
      returnByValue: true,
      functionDeclaration: `function () {
        const row = this.closest('.srow, .tgrow');
        const label = row && (row.querySelector('.tt') || row.querySelector('[id$="-t"]'));
        if (!label) return null;
        const text = (el) => (el ? el.innerText.replace(/\\s+/g, ' ').trim() : '');
        return { row: row.dataset.key || label.id, label: text(label), hint: text(label.nextElementSibling) };
      }`,
    });
    const want = result.value;
    if (!want) continue;
    const name = (n.name?.value ?? '').replace(/\s+/g, ' ').trim();
    const description = (n.description?.value ?? '').replace(/\s+/g, ' ').trim();
    if (name !== want.label) problems.push(`switch ${want.row} is named "${name}", its label is "${want.label}"`);
    if (description !== want.hint) problems.push(`switch ${want.row} is described as "${description}", its hint is "${want.hint}"`);
  }
  await cdp.send('Runtime.releaseObjectGroup', { objectGroup: 'switches' });
  return problems;
}

async function settle(page, ready) {
  await page.waitForFunction(ready, null, { timeout: 15000 });
  await page.evaluate(() => document.fonts.ready);
  await page.waitForTimeout(250); // the switches' transitions
}

/** The focused control's ring: its own outline, the track for a switch, the border for a field. */
const focusRing = (page) =>
  page.evaluate(() => {
    const a = document.activeElement;
    if (!a || a === document.body) return null;
    const target = a.matches('.sw input') ? a.nextElementSibling : a;
    const s = getComputedStyle(target);
    const ring = s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) >= 2 ? s.outlineColor
      : a.matches('select, input[type="text"], input.search') ? s.borderColor : 'none';
    const seen = (window.__walked ||= new Set()).has(a);
    window.__walked.add(a);
    return { what: a.tagName.toLowerCase() + [...a.classList].map((c) => '.' + c).join('') + ' ' + a.textContent.trim().slice(0, 30), ring, seen };
  });

const active = (page) => page.evaluate(() => document.activeElement?.closest('[data-version]')?.dataset.version ?? document.activeElement?.className);
const inDialog = (page) => page.evaluate(() => !!document.activeElement?.closest('.lmod'));

describe('pages at both window sizes, in both languages, from the keyboard', { skip }, () => {
  let fakes;
  let browser;
  before(async () => ({ fakes, browser } = await openSuite()));
  after(() => closeSuite({ fakes, browser }));

  test('no text overlaps or is cut off, switches keep their track, axe finds nothing serious', async (t) => {
    // Real data is longer than the fixtures: a long account name, a long
    // server name and a large player count.
    const account = await fakes.account();
    const [first, ...rest] = JSON.parse(SERVERS).ravizav;
    await fakes.setAccount({
      ...account, user: { ...account.user, displayName: 'Maximiliána Konstantinopolská-Vřesová', username: 'maximiliana_konstantinopolska' },
    });
    await fakes.setServers([{ ...first, name: 'Corvane Survival Hardcore Extended Edition', playersOnline: 1234, playersMax: 10000 }, ...rest]);
    const host = await startProgram(fakes);
    try {
      await signIn(host, fakes);
      const contrast = new Map(); // colours → the elements and pages with them
      const problems = [];
      for (const lang of ['en', 'cz']) {
        const snap = (await invoke(host, 'settings_get')).json.settings;
        await invoke(host, 'settings_set', { settings: { ...snap, lang } });
        const { page, errors, violations } = await openPage(browser.context, `${host.origin}/?key=${host.key}`);
        for (const [w, h] of SIZES) {
          await page.setViewportSize({ width: w, height: h });
          const check = async (where, root, skipped) => {
            for (const p of await page.evaluate(layoutProblems, [root, skipped])) problems.push(`${where}: ${p}`);
            for (const s of await trackSizes(page)) if (s !== '38×20') problems.push(`${where}: a switch track of ${s}`);
            for (const p of await switchNameProblems(page)) problems.push(`${where}: ${p}`);
            const found = await axeFindings(page);
            for (const f of found.failures) problems.push(`${where}: ${f}`);
            for (const [colours, el] of found.contrast) {
              const seen = contrast.get(colours) || contrast.set(colours, { els: new Set(), where: new Set() }).get(colours);
              seen.els.add(el);
              seen.where.add(where.split(' ')[2]);
            }
          };
          for (const [route, ready] of PAGES) {
            await page.evaluate((r) => (location.hash = r), route);
            await settle(page, ready);
            await check(`${lang} ${w}×${h} ${route}`, '.win', '.ov, .toasts, .toastfloat, .sr-only, .hudpv, select');
            if (route === '/home')
              for (const p of await page.evaluate(boxProblems, BOXES)) problems.push(`${lang} ${w}×${h} ${route}: ${p}`);
            for (const p of await page.evaluate(dataProblems)) problems.push(`${lang} ${w}×${h} ${route}: ${p}`);
            if (w === 1280) {
              for (const sel of ONE_LINE[route] || []) {
                const lines = await lineCount(page, sel);
                if (lines !== 1) problems.push(`${lang} ${route}: ${sel} takes ${lines} lines`);
              }
            }
          }
          // The launch overlay, done.
          await page.evaluate(() => (location.hash = '/play'));
          await settle(page, PAGES[1][1]);
          await page.click('.rp .btn.gr');
          await page.waitForFunction(() => document.querySelector('.lfoot button')?.disabled === false, null, { timeout: 30000 });
          await check(`${lang} ${w}×${h} overlay`, '.lmod', '.sr-only');
          await page.click('.lfoot button');
        }
        await closeClean({ page, errors, violations });
      }
      assert.deepEqual(problems, []);
      for (const [colours, { els, where }] of contrast)
        t.diagnostic(`colour contrast kept: ${colours}: ${[...els].join(', ')} on ${[...where].join(', ')}`);
    } finally {
      await host.stop();
      await fakes.setAccount(account);
      await fakes.setServers(JSON.parse(SERVERS).ravizav);
    }
  });

  test('every control the Tab key reaches shows a cyan focus ring', async () => {
    const host = await startProgram(fakes);
    try {
      await signIn(host, fakes);
      const { page, errors, violations } = await openPage(browser.context, `${host.origin}/?key=${host.key}`);
      const missing = [];
      for (const [route, ready] of PAGES) {
        await page.evaluate((r) => (location.hash = r), route);
        await settle(page, ready);
        await page.evaluate(() => {
          window.__walked = new Set();
          document.activeElement?.blur();
        });
        let reached = 0;
        for (let i = 0; i < 200; i++) {
          await page.keyboard.press('Tab');
          const f = await focusRing(page);
          if (!f) continue;
          if (f.seen) break;
          reached += 1;
          if (f.ring !== CYAN) missing.push(`${route}: ${f.what} (${f.ring})`);
        }
        assert.ok(reached > 10, `${route}: ${reached} controls reached`);
      }
      assert.deepEqual(missing, []);
      await closeClean({ page, errors, violations });
    } finally {
      await host.stop();
    }
  });

  test('Play from the keyboard: arrows pick a version, Enter launches it, the overlay keeps the focus', async () => {
    const host = await startProgram(fakes);
    try {
      const { page, errors, violations } = await openPage(browser.context, `${host.origin}/?key=${host.key}#/play`);
      await settle(page, PAGES[1][1]);
      for (let i = 0; i < 40 && (await active(page)) !== '1.21.4'; i++) await page.keyboard.press('Tab');
      assert.equal(await active(page), '1.21.4', 'the list is reached at its selected row');

      // The arrows, Home and End move the choice; the row under the focus is the one chosen.
      for (const [key, version] of [['ArrowDown', '1.21.3'], ['End', '1.8.9'], ['Home', '1.21.4'], ['ArrowUp', '1.21.4'],
        ['ArrowDown', '1.21.3'], ['ArrowDown', '1.21.1'], ['Space', '1.21.1']]) {
        await page.keyboard.press(key);
        await page.waitForFunction((v) => document.activeElement?.dataset.version === v, version).catch(() => {});
        assert.equal(await active(page), version, key);
        assert.equal(await page.getAttribute('.vr[aria-selected="true"]', 'data-version'), version, key);
      }
      assert.equal(await page.textContent('.rp .big'), 'Minecraft 1.21.1');

      // On to the play button; the version step waits, so the run can be watched.
      for (let i = 0; i < 10 && (await active(page)) !== 'btn gr xl wide'; i++) await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.textContent), '▶ PLAY 1.21.1');
      await fakes.script({ method: 'GET', path: '/mc/game/version_manifest_v2.json', status: 200, body: JSON.parse(MANIFEST), times: 1, delayMs: 1500 });
      await page.keyboard.press('Enter');
      await page.waitForSelector('.ov .lmod');
      assert.equal(await active(page), 'lmod', 'the focus moves into the dialog');
      assert.equal(await page.isDisabled('.lfoot button'), true);
      await page.keyboard.press('Escape');
      assert.ok(await page.$('.ov'), 'Escape does not close a running launch');
      for (const key of ['Tab', 'Tab', 'Shift+Tab', 'Shift+Tab']) {
        await page.keyboard.press(key);
        assert.ok(await inDialog(page), `${key}: nothing behind the overlay takes the focus`);
      }

      await page.waitForFunction(() => document.querySelector('.lfoot button')?.disabled === false, null, { timeout: 30000 });
      assert.equal(await page.textContent('.lhead .lbl'), '// minecraft 1.21.1');
      // Tab goes round the log and the close button, now enabled.
      const round = [];
      for (let i = 0; i < 4; i++) {
        await page.keyboard.press('Tab');
        round.push(await active(page));
      }
      assert.deepEqual(round.slice(0, 2).sort(), ['btn ol', 'log']);
      assert.deepEqual(round.slice(2), round.slice(0, 2));
      await page.keyboard.press('Escape');
      assert.equal(await page.$('.ov'), null);
      assert.equal(await active(page), 'btn gr xl wide', 'the focus returns to the play button');
      assert.equal((await invoke(host, 'settings_get')).json.settings.lastVersion, '1.21.1');
      await closeClean({ page, errors, violations });
    } finally {
      await host.stop();
      await fakes.clear();
    }
  });
});
