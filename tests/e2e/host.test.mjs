// The browser host's own protocol, driven through a small program of hooks
// (host_fixture) so every host callback shows up as an event.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import {
  call,
  invoke,
  openBrowser,
  openEvents,
  openPage,
  refusedStart,
  startHost,
  state,
  waitFor,
} from './lib/host.mjs';

const FIXTURE = process.env.CORVANE_HOST_FIXTURE;
const skip = FIXTURE ? false : 'CORVANE_HOST_FIXTURE is not set (run through ctest)';

describe('browser host', { skip }, () => {
  let host;
  let events;
  before(async () => {
    host = await startHost(FIXTURE);
    events = await openEvents(host, 'main');
  });
  after(async () => {
    events?.close();
    await host?.stop();
  });

  test('refuses addresses outside 127.0.0.0/8', async () => {
    for (const listen of ['0.0.0.0:0', '192.168.1.10:0', 'localhost:0', '[::1]:0', '127.0.0.1']) {
      const r = await refusedStart(FIXTURE, listen);
      assert.equal(r.code, 2, listen);
      assert.equal(r.stdout, '', listen);
      assert.match(r.stderr, /loopback|127\.0\.0\.1:PORT/, listen);
    }
  });

  test('every request needs the key', async () => {
    for (const [method, path] of [
      ['GET', '/'],
      ['GET', '/splash.html'],
      ['GET', '/host/state'],
      ['GET', '/events?label=main'],
      ['POST', '/ipc/platform'],
      ['POST', '/host/tray/menu/show'],
    ]) {
      assert.equal((await call(host, method, path, { key: null })).status, 403, `${method} ${path}`);
      assert.equal((await call(host, method, path, { key: 'f'.repeat(host.key.length) })).status, 403);
    }
    assert.equal((await call(host, 'GET', '/?key=wrong', { key: null })).status, 403);

    const page = await call(host, 'GET', `/?key=${host.key}`, { key: null });
    assert.equal(page.status, 200);
    const cookie = page.headers.get('set-cookie');
    assert.match(cookie, /HttpOnly/i);
    assert.match(cookie, /SameSite=Strict/i);
    const pair = cookie.split(';')[0];
    assert.equal(pair.split('=')[0], `corvane_key_${new URL(host.origin).port}`, 'the port is in the name');
    const withCookie = await call(host, 'GET', '/host/state', { key: null, headers: { Cookie: `a=b; ${pair}` } });
    assert.equal(withCookie.status, 200);
  });

  test("controls and events answer only the host's own origin", async () => {
    const page = await call(host, 'GET', `/?key=${host.key}`, { key: null });
    const Cookie = page.headers.get('set-cookie').split(';')[0];
    const other = `http://127.0.0.1:${Number(new URL(host.origin).port) === 1 ? 2 : 1}`;
    const controls = [
      ['GET', '/host/state'],
      ['GET', '/events?label=main'],
      ['POST', '/host/dialog', { answer: null }],
      ['POST', '/host/tray/icon/middle', {}],
    ];
    for (const [method, path, body] of controls) {
      for (const [origin, key, status] of [
        [other, null, 403], // another port of this machine, with the cookie that same-site sends along
        [other, host.key, 403],
        ['null', null, 403],
        [host.origin, null, 200],
      ]) {
        const headers = { Cookie, Origin: origin };
        if (key) headers['X-Invoke-Key'] = key;
        // Only the status: the event stream does not end.
        const res = await fetch(host.origin + path, { method, headers, body: body && JSON.stringify(body) });
        await res.body?.cancel();
        assert.equal(res.status, status, `${method} ${path} from ${origin}`);
      }
    }
  });

  test('two hosts in one browser keep their keys; a page of another port drives neither', async () => {
    const second = await startHost(FIXTURE);
    // A page on another port of this machine: the browser sends both hosts'
    // same-site cookies along with its requests.
    const elsewhere = createServer((req, res) => res.end('<!doctype html><title>elsewhere</title>'));
    await new Promise((r) => elsewhere.listen(0, '127.0.0.1', r));
    const browser = await openBrowser();
    try {
      const first = await openPage(browser.context, `${host.origin}/splash.html?key=${host.key}`);
      await openPage(browser.context, `${second.origin}/splash.html?key=${second.key}`);
      const status = await first.page.evaluate(async () => {
        const r = await fetch('/ipc/platform', {
          method: 'POST',
          headers: { 'X-Window-Label': 'main', 'Content-Type': 'application/json' },
          body: '{}',
        });
        return r.status;
      });
      assert.equal(status, 200, 'the first page still reaches its host after the second was opened');

      const { page } = await openPage(browser.context, `http://127.0.0.1:${elsewhere.address().port}/`);
      await page.evaluate(async (target) => {
        const planted = JSON.stringify({ answer: '/planted' });
        const opts = { method: 'POST', mode: 'no-cors', credentials: 'include', body: planted };
        await fetch(`${target}/host/dialog`, opts).catch(() => {});
      }, host.origin);
      const answer = await invoke(host, 'plugin:dialog|open', {});
      assert.equal(answer.status, 200);
      assert.equal(answer.json, null, 'the dialog answer was not set from another port');
    } finally {
      await browser.close();
      elsewhere.close();
      await second.stop();
    }
  });

  test('pages come from the asset table with their policy', async () => {
    const splash = await call(host, 'GET', '/splash.html');
    assert.equal(splash.status, 200);
    assert.match(splash.headers.get('content-type'), /text\/html/);
    const csp = splash.headers.get('content-security-policy');
    assert.ok(csp.includes(`connect-src ipc: ${host.origin}`), csp);
    assert.match(csp, /style-src [^;]*'nonce-/);
    assert.match(csp, /script-src 'self' [^;]*'sha256-/);
    assert.ok(!splash.text.includes('__CORVANE_STYLE_NONCE__'));
    assert.equal(splash.headers.get('x-window-label'), 'splash');

    const again = await call(host, 'GET', '/splash.html');
    assert.notEqual(again.headers.get('content-security-policy'), csp, 'a fresh nonce per page');

    for (const path of ['/', '/index.html?x=1', '/no/such/page', '/assets/missing.js']) {
      const r = await call(host, 'GET', path);
      assert.equal(r.status, 200, path);
      assert.match(r.text, /<div id="app">/, path);
      assert.equal(r.headers.get('x-window-label'), 'main', path);
    }
    assert.equal((await call(host, 'GET', '/splash')).headers.get('x-window-label'), 'splash');
  });

  test('commands go through the permission check to the program', async () => {
    const ok = await invoke(host, 'platform', {});
    assert.equal(ok.status, 200);
    assert.deepEqual(ok.json, { os: 'linux', setupDone: true, window: 'main' });

    const later = await invoke(host, 'settings_get', {});
    assert.equal(later.status, 200);
    assert.deepEqual(later.json, { answered: 'later' });

    const failed = await invoke(host, 'versions', {});
    assert.equal(failed.status, 400);
    assert.equal(failed.json, 'offline');

    const splash = await invoke(host, 'platform', {}, 'splash');
    assert.equal(splash.status, 400);
    assert.equal(splash.json, 'Command platform not allowed by ACL');
    assert.equal((await invoke(host, 'platform', {}, 'other')).json, 'Command platform not allowed by ACL');
    assert.equal((await invoke(host, 'Platform', {})).json, 'Command Platform not found');
    assert.equal((await invoke(host, 'plugin:window|set_title', {})).json, 'Command plugin:window|set_title not allowed by ACL');

    const foreign = await call(host, 'POST', '/ipc/platform', {
      body: {},
      label: 'main',
      headers: { Origin: 'http://evil.example' },
    });
    assert.equal(foreign.status, 400);
    assert.equal(foreign.json, 'Command platform not allowed by ACL');

    for (const body of ['[1]', '{"a":', '"text"']) {
      const bad = await call(host, 'POST', '/ipc/platform', { body, label: 'main' });
      assert.equal(bad.status, 400, body);
      assert.equal(typeof bad.json, 'string', body);
    }
  });

  test('the opener records allowed addresses only', async () => {
    const ok = await invoke(host, 'plugin:opener|open_url', { url: 'https://corvane.example/x' });
    assert.equal(ok.status, 200);
    const refused = await invoke(host, 'plugin:opener|open_url', { url: 'file:///etc/passwd' });
    assert.equal(refused.status, 400);
    const s = await state(host);
    assert.deepEqual(s.opened, ['https://corvane.example/x']);
  });

  test('events reach every stream; scripts only their window', async () => {
    const splashEvents = await openEvents(host, 'splash');
    try {
      await invoke(host, 'settings_get', {});
      await events.next('hello', (d) => d.from === 'task');
      await splashEvents.next('hello');
      await invoke(host, 'notify', { title: 'T', body: 'B' });
      const s = await waitFor(async () => {
        const st = await state(host);
        return st.notifications.length ? st : null;
      });
      assert.deepEqual(s.notifications, [{ title: 'T', body: 'B', sound: null }]);
      assert.deepEqual(s.evals, [{ label: 'splash', script: 'window.setStatus && setStatus("Checking for updates\\u2026", null)' }]);
      assert.ok(!events.events().some((e) => e.event === '__eval'));
    } finally {
      splashEvents.close();
    }
  });

  test("an answer is marked on the calling page's stream behind the events emitted before it", async () => {
    const stream = 'page-a';
    const named = await openEvents(host, 'main', { stream });
    const ask = (name) => call(host, 'POST', '/ipc/settings_get', { body: {}, label: 'main', headers: { 'X-Event-Stream': name } });
    try {
      for (let i = 0; i < 20; i++) {
        const r = await ask(stream);
        assert.equal(r.status, 200);
        const mark = Number(r.headers.get('x-event-mark'));
        assert.ok(mark > 0, `mark ${r.headers.get('x-event-mark')}`);
        await named.next('__answered', (d) => d === mark);
      }
      // Each task emits "hello" and then answers: its mark comes after it.
      const order = named.events().filter((e) => e.event === 'hello' || e.event === '__answered').map((e) => e.event);
      assert.deepEqual(order, Array(20).fill(['hello', '__answered']).flat());

      // No mark without a stream of that name, and none on other streams.
      assert.equal((await ask('no-such-stream')).headers.get('x-event-mark'), null);
      assert.equal((await invoke(host, 'settings_get', {})).headers.get('x-event-mark'), null);
      assert.ok(!events.events().some((e) => e.event === '__answered'));
    } finally {
      named.close();
    }
  });

  test('a page goes on with each answer before the events sent after it', async () => {
    // The page's own transport, as the front-end ships it.
    const platform = readFileSync(new URL('../../web/src/platform.js', import.meta.url), 'utf8').replace(/^export /gm, '');
    const browser = await openBrowser();
    try {
      const { page } = await openPage(browser.context, `${host.origin}/splash.html?key=${host.key}`);
      const order = await page.evaluate(`(async () => {
        window.__CORVANE_WINDOW_LABEL__ = 'main';
        ${platform}
        const order = [];
        await listen('after-answer', () => order.push('event'));
        for (let i = 0; i < 20; i++) await invoke('settings_get').then(() => order.push('answer'));
        for (let t = 0; t < 100 && order.length < 40; t++) await new Promise((r) => setTimeout(r, 50));
        return order;
      })()`);
      assert.deepEqual(order.join(' '), Array(20).fill(['answer', 'event']).flat().join(' '));
    } finally {
      await browser.close();
    }
  });

  test('the recorded splash script runs on the splash page', async () => {
    const browser = await openBrowser();
    try {
      const { page, violations } = await openPage(browser.context, `${host.origin}/splash.html?key=${host.key}`);
      const { evals } = await state(host);
      await page.evaluate(evals[0].script);
      assert.equal(await page.textContent('#st'), 'Checking for updates…');
      assert.deepEqual(await violations(), []);
    } finally {
      await browser.close();
    }
  });

  test('tray clicks reach the program; check items flip', async () => {
    let s = await state(host);
    assert.equal(s.tray.tooltip, 'Fixture');
    assert.deepEqual(
      s.tray.items.map((i) => [i.id, i.kind, i.enabled, i.checked]),
      [
        ['show', 'normal', true, false],
        ['status', 'disabled', false, false],
        ['', 'separator', false, false],
        ['mute', 'check', true, false],
        ['quit', 'normal', true, false],
      ],
    );
    assert.equal((await call(host, 'POST', '/host/tray/menu/mute')).status, 200);
    await events.next('tray-menu', (d) => d.id === 'mute');
    s = await state(host);
    assert.equal(s.tray.items[3].checked, true);

    assert.equal((await call(host, 'POST', '/host/tray/menu/status')).status, 409);
    assert.equal((await call(host, 'POST', '/host/tray/menu/nope')).status, 404);

    assert.equal((await call(host, 'POST', '/host/tray/icon/right')).status, 200);
    await events.next('tray-icon', (d) => d.button === 'right');
    assert.equal((await call(host, 'POST', '/host/tray/icon/thumb')).status, 404);
  });

  test('window actions act as the user would', async () => {
    let s = await state(host);
    assert.deepEqual(s.windows.main, { exists: true, visible: false, focused: false, minimized: false });
    assert.deepEqual(s.windows.splash, { exists: true, visible: true, focused: false, minimized: false });

    // A left click on the tray icon shows and focuses "main" (the fixture's handler).
    await call(host, 'POST', '/host/tray/icon/left');
    await events.next('window-event', (d) => d.label === 'main' && d.kind === 'focused');
    s = await state(host);
    assert.deepEqual(s.windows.main, { exists: true, visible: true, focused: true, minimized: false });

    await call(host, 'POST', '/host/window/splash/focus');
    await events.next('window-event', (d) => d.label === 'main' && d.kind === 'blurred');
    await events.next('window-event', (d) => d.label === 'splash' && d.kind === 'focused');
    await call(host, 'POST', '/host/window/splash/blur');
    await events.next('window-event', (d) => d.label === 'splash' && d.kind === 'blurred');

    await call(host, 'POST', '/host/window/main/minimize');
    assert.equal((await state(host)).windows.main.minimized, true);
    await call(host, 'POST', '/host/window/main/restore');
    assert.equal((await state(host)).windows.main.minimized, false);

    // The fixture keeps "main" open on a close request and hides it.
    await call(host, 'POST', '/host/window/main/close-request');
    await events.next('window-event', (d) => d.label === 'main' && d.kind === 'close-requested');
    s = await waitFor(async () => {
      const st = await state(host);
      return st.windows.main.visible ? null : st;
    });
    assert.equal(s.windows.main.exists, true);

    // "splash" is not kept: it closes.
    await call(host, 'POST', '/host/window/splash/close-request');
    s = await state(host);
    assert.deepEqual(s.windows.splash, { exists: false, visible: false, focused: false, minimized: false });
    assert.equal((await call(host, 'POST', '/host/window/splash/focus')).status, 404);
    assert.equal((await call(host, 'POST', '/host/window/main/wave')).status, 404);
  });

  test('a second start is delivered with its arguments', async () => {
    const r = await call(host, 'POST', '/host/second-instance', { body: { args: ['corvane-servers', '--autostart'] } });
    assert.equal(r.status, 200);
    const e = await events.next('second-instance');
    assert.deepEqual(e.data.args, ['corvane-servers', '--autostart']);
    assert.equal((await call(host, 'POST', '/host/second-instance', { body: { args: [1] } })).status, 400);
  });
});

describe('browser host start and exit', { skip }, () => {
  test('invocations that arrive during setup wait for it', async () => {
    const host = await startHost(FIXTURE, { env: { FIXTURE_SLOW_SETUP: '1' } });
    try {
      const r = await invoke(host, 'platform', {});
      assert.equal(r.status, 200);
      assert.equal(r.json.setupDone, true);
    } finally {
      await host.stop();
    }
  });

  test('a failing setup ends the process with its message', async () => {
    const host = await startHost(FIXTURE, { env: { FIXTURE_SETUP_FAIL: '1' } });
    const { code } = await host.exited;
    assert.notEqual(code, 0);
    assert.match(host.stderr, /Failed to setup app: tray icon failed/);
    await host.stop();
  });

  test('exit ends the process with its code', async () => {
    const host = await startHost(FIXTURE);
    invoke(host, 'app_quit', { code: 7 }).catch(() => {});
    assert.equal((await host.exited).code, 7);
    await host.stop();
  });

  test('the tray quit ends the process with 0', async () => {
    const host = await startHost(FIXTURE);
    call(host, 'POST', '/host/tray/menu/quit').catch(() => {});
    assert.equal((await host.exited).code, 0);
    await host.stop();
  });
});
