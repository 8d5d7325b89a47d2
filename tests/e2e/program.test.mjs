// The program itself on the browser host: its two pages under their policy,
// the splash page's status line in English and Czech, and the command check.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { call, invoke, openBrowser, openPage, startHost } from './lib/host.mjs';

const BIN = process.env.CORVANE_BIN;
const skip = BIN && existsSync(BIN) ? false : `the program is not built (CORVANE_BIN=${BIN})`;

// What the splash page shows: the status text, the bar's class, the fill's width.
const splashView = (page) =>
  page.evaluate(() => ({
    text: document.getElementById('st').textContent,
    bar: document.getElementById('bar').className,
    width: document.getElementById('fill').style.width,
  }));

const setStatus = (page, text, pct) => page.evaluate(([t, p]) => window.setStatus(t, p), [text, pct]);

describe('program on the browser host', { skip }, () => {
  let host;
  let browser;
  before(async () => {
    host = await startHost(BIN);
    browser = await openBrowser({ locale: 'en-US' });
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  test('the splash page loads under its policy and shows setStatus in English', async () => {
    const { page, response, errors, violations } = await openPage(
      browser.context,
      `${host.origin}/splash.html?key=${host.key}`,
    );
    assert.equal(response.status(), 200);
    assert.ok(response.headers()['content-security-policy']);
    assert.deepEqual(await splashView(page), { text: 'Loading…', bar: 'bar', width: '' });
    assert.equal(await page.getAttribute('img', 'alt'), 'Corvane Ravizav');

    await setStatus(page, 'Restarting…', 100);
    assert.deepEqual(await splashView(page), { text: 'Restarting…', bar: 'bar det', width: '100%' });
    await setStatus(page, 'Updating to 1.2 BETA…', 250);
    assert.deepEqual(await splashView(page), { text: 'Updating to 1.2 BETA…', bar: 'bar det', width: '100%' });
    await setStatus(page, 'Checking for updates…', -5);
    assert.equal((await splashView(page)).width, '3%');
    await setStatus(page, 'Checking for updates…', null);
    assert.deepEqual(await splashView(page), { text: 'Checking for updates…', bar: 'bar', width: '' });
    await setStatus(page, 'Starting…', '50');
    assert.equal((await splashView(page)).bar, 'bar', 'a percentage that is not a number counts as none');

    assert.deepEqual(await violations(), []);
    assert.deepEqual(errors, []);
  });

  test('the main page loads under its policy and reaches the back end', async () => {
    const { page, response, errors, violations } = await openPage(browser.context, `${host.origin}/?key=${host.key}`);
    assert.equal(response.status(), 200);
    // The shell renders into #app once its start-up calls are under way.
    await page.waitForFunction(() => document.querySelector('#app')?.childElementCount > 0, null, { timeout: 15000 });
    // From the page itself, with the cookie the host set: the program answers.
    const answer = await page.evaluate(async () => {
      const res = await fetch('/ipc/platform', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Window-Label': 'main' },
        body: '{}',
      });
      return { status: res.status, body: await res.json() };
    });
    assert.equal(answer.status, 200);
    assert.equal(answer.body.platform, 'linux');
    assert.deepEqual(await violations(), []);
    assert.deepEqual(errors, []);
  });

  test('commands are checked before they run', async () => {
    assert.equal((await call(host, 'POST', '/ipc/platform', { body: {}, label: 'main', key: null })).status, 403);
    assert.equal((await call(host, 'GET', '/', { key: null })).status, 403);

    const fromSplash = await invoke(host, 'platform', {}, 'splash');
    assert.equal(fromSplash.status, 400);
    assert.equal(fromSplash.json, 'Command platform not allowed by ACL');
    const settingsFromSplash = await invoke(host, 'settings_get', {}, 'splash');
    assert.equal(settingsFromSplash.json, 'Command settings_get not allowed by ACL');

    for (const name of ['Platform', 'platform ']) {
      const r = await invoke(host, name, {});
      assert.equal(r.status, 400);
      assert.equal(r.json, `Command ${name} not found`);
    }
    const ok = await invoke(host, 'platform', {});
    assert.equal(ok.status, 200);
    assert.equal(ok.json.version, '1.1.0-beta.2');
  });
});

describe('splash page in Czech', { skip }, () => {
  let host;
  before(async () => {
    host = await startHost(BIN);
  });
  after(async () => {
    await host?.stop();
  });

  const cases = [
    ['cs-CZ', true],
    ['cs', true],
    ['cz', true],
    ['sk', false],
  ];
  for (const [locale, czech] of cases) {
    test(`with the language ${locale} the page is ${czech ? 'Czech' : 'English'}`, async () => {
      const browser = await openBrowser({ locale });
      try {
        const { page, violations } = await openPage(browser.context, `${host.origin}/splash.html?key=${host.key}`);
        assert.equal(await page.evaluate(() => navigator.language), locale);
        const view = await splashView(page);
        assert.equal(view.text, czech ? 'Načítání…' : 'Loading…');

        await setStatus(page, 'Updating to 1.2 BETA…', 0);
        assert.deepEqual(await splashView(page), {
          text: czech ? 'Aktualizuji na 1.2 BETA…' : 'Updating to 1.2 BETA…',
          bar: 'bar det',
          width: '3%',
        });
        await setStatus(page, 'Checking for updates…', null);
        assert.equal((await splashView(page)).text, czech ? 'Hledám aktualizace…' : 'Checking for updates…');
        await setStatus(page, 'Restarting…', 100);
        assert.equal((await splashView(page)).text, czech ? 'Restartuji…' : 'Restarting…');
        await setStatus(page, 'Starting…', null);
        assert.equal((await splashView(page)).text, czech ? 'Spouštím…' : 'Starting…');
        await setStatus(page, 'Something else', null);
        assert.equal((await splashView(page)).text, 'Something else');
        assert.deepEqual(await violations(), []);
      } finally {
        await browser.close();
      }
    });
  }
});
