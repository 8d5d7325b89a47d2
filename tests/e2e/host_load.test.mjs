// The browser host under load: commands that wait on a stalled service hold
// no one else up, and a burst of connections is queued, not dropped.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { connect, createServer } from 'node:net';
import { call, invoke, startHost, state, waitFor } from './lib/host.mjs';

const BIN = process.env.CORVANE_BIN;
const FIXTURE = process.env.CORVANE_HOST_FIXTURE;

/** A TCP connection to the host; resolves once it is established. */
const open = (host) =>
  new Promise((resolve, reject) => {
    const { port } = new URL(host.origin);
    const socket = connect({ host: '127.0.0.1', port: Number(port) }, () => resolve(socket));
    socket.once('error', reject);
  });

describe('commands waiting on a stalled service', { skip: BIN && existsSync(BIN) ? false : 'the program is not built' }, () => {
  // Accepts every connection and never answers.
  const stalled = new Set();
  const service = createServer((socket) => {
    stalled.add(socket);
    socket.on('error', () => {});
    socket.on('close', () => stalled.delete(socket));
  });
  let host;
  before(async () => {
    await new Promise((r) => service.listen(0, '127.0.0.1', r));
    const base = `http://127.0.0.1:${service.address().port}`;
    host = await startHost(BIN, {
      env: { CORVANE_API: base, CORVANE_MANIFEST_URL: `${base}/mc/game/version_manifest_v2.json`, CORVANE_NO_BROWSER: '1' },
    });
  });
  after(async () => {
    for (const s of stalled) s.destroy();
    service.close();
    await host?.stop();
  });

  test('an instant command, a page and the host state answer while 80 network commands hang', async () => {
    // Each on a connection of its own, all established before the instant
    // command's, so the server takes them first.
    const pending = [];
    let answered = 0;
    for (let i = 0; i < 80; i++) {
      const socket = await open(host);
      socket.on('error', () => {});
      socket.once('data', () => answered++);
      socket.write(
        `POST /ipc/ravizav_list HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Invoke-Key: ${host.key}\r\n` +
          'X-Window-Label: main\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}',
      );
      pending.push(socket);
    }
    try {
      await waitFor(() => stalled.size > 0, { what: 'the first request at the stalled service' });
      const platform = await invoke(host, 'platform', {});
      assert.equal(platform.status, 200, platform.text);
      assert.equal(platform.json.platform, 'linux');
      const page = await call(host, 'GET', '/');
      assert.equal(page.status, 200);
      assert.ok((await state(host)).windows.main.exists);
      assert.equal(answered, 0, 'the network commands were still waiting');
    } finally {
      for (const s of pending) s.destroy();
    }
  });
});

describe('a burst of connections', { skip: FIXTURE ? false : 'CORVANE_HOST_FIXTURE is not set (run through ctest)' }, () => {
  test('200 connections at once are all queued while the host is busy', async () => {
    const host = await startHost(FIXTURE);
    const sockets = [];
    // Stopped, the host accepts nothing: every connection must wait in the
    // kernel's queue for it.
    process.kill(host.proc.pid, 'SIGSTOP');
    try {
      let connected = 0;
      const { port } = new URL(host.origin);
      for (let i = 0; i < 200; i++) {
        const s = connect({ host: '127.0.0.1', port: Number(port) }, () => connected++);
        s.on('error', () => {});
        sockets.push(s);
      }
      await waitFor(() => connected === 200, { timeoutMs: 10000 }).catch(() =>
        assert.fail(`only ${connected} of 200 connections were queued`),
      );
      process.kill(host.proc.pid, 'SIGCONT');
      for (const s of sockets) s.destroy();
      assert.equal((await invoke(host, 'platform', {})).status, 200, 'awake again, it answers as before');
    } finally {
      process.kill(host.proc.pid, 'SIGCONT');
      for (const s of sockets) s.destroy();
      await host.stop();
    }
  });
});
