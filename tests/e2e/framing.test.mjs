// The browser host's pages refuse to be shown inside a page of another port
// of this machine: that page is the same site, so the key cookie goes along
// with its frames' requests and it could lead the user's clicks onto them.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { call, closeClean, openBrowser, openPage, startHost } from './lib/host.mjs';

const FIXTURE = process.env.CORVANE_HOST_FIXTURE;
const skip = FIXTURE ? false : 'CORVANE_HOST_FIXTURE is not set (run through ctest)';

describe('browser host framing', { skip }, () => {
  let host;
  before(async () => {
    host = await startHost(FIXTURE);
  });
  after(async () => {
    await host?.stop();
  });

  test('every answer forbids framing; the page policy keeps its own directives', async () => {
    for (const [path, key] of [
      ['/splash.html', host.key],
      ['/', host.key],
      ['/host/state', host.key],
      ['/', null],
    ]) {
      const r = await call(host, 'GET', path, { key });
      assert.equal(r.headers.get('x-frame-options'), 'DENY', path);
    }
    const csp = (await call(host, 'GET', '/')).headers.get('content-security-policy');
    assert.ok(csp.endsWith("; frame-ancestors 'none'"), csp);
    assert.ok(csp.includes(`connect-src ipc: ${host.origin};`), csp);
  });

  test('a page on another port that frames the host gets nothing shown', async () => {
    const framing = createServer((req, res) => {
      res.setHeader('Content-Type', 'text/html');
      res.end(
        '<!doctype html><title>framing</title>' +
          // One frame rides on the cookie the user's own page got, one brings the key itself.
          `<iframe id="cookie" src="${host.origin}/"></iframe>` +
          `<iframe id="query" src="${host.origin}/splash.html?key=${host.key}"></iframe>`,
      );
    });
    await new Promise((r) => framing.listen(0, '127.0.0.1', r));
    const browser = await openBrowser();
    try {
      // The user's own page, opened as usual, sets the key cookie.
      await closeClean(await openPage(browser.context, `${host.origin}/?key=${host.key}`));

      // The framing page's console is not the program's: the refusals it
      // reports are what this test expects, and nothing else of the policy.
      const page = await browser.context.newPage();
      const reports = [];
      page.on('console', (msg) => {
        if (/Content Security Policy|X-Frame-Options/i.test(msg.text())) reports.push(msg.text());
      });
      await page.goto(`http://127.0.0.1:${framing.address().port}/`, { waitUntil: 'load' });

      for (const id of ['cookie', 'query']) {
        const frame = await (await page.$(`#${id}`)).contentFrame();
        assert.ok(frame, id);
        assert.ok(!frame.url().startsWith(host.origin), `${id} frame shows ${frame.url()}`);
        const shown = await frame.evaluate(() => !!document.querySelector('#app, #st')).catch(() => false);
        assert.equal(shown, false, `${id} frame shows a page of the program`);
      }
      assert.ok(!page.frames().some((f) => f.url().startsWith(host.origin)), 'no frame holds a page of the host');
      assert.equal(reports.length, 2, reports.join('\n'));
      for (const r of reports) assert.match(r, /frame-ancestors 'none'/);
    } finally {
      await browser.close();
      framing.close();
    }
  });
});
