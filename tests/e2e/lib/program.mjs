// The whole program on the browser host against the fake outside services
// (the corvane-fakes program), for the front-end's browser tests.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { invoke, openBrowser, startHost, tempDir } from './host.mjs';

const BIN = process.env.CORVANE_BIN;
const FAKES = BIN ? join(dirname(BIN), 'tests', 'fakes', 'corvane-fakes') : '';

/** false when the program and the fakes are built, else the reason to skip. */
export const programSkip = () =>
  BIN && existsSync(BIN) && existsSync(FAKES) ? false : `the program or the fakes are not built (CORVANE_BIN=${BIN})`;

async function control(base, method, path, body) {
  const r = await fetch(base + path, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await r.text();
  if (!r.ok) throw new Error(`fakes ${method} ${path}: ${r.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

/**
 * Starts corvane-fakes on a free port. Resolves with its base address, stop()
 * and the control calls:
 * - script({method, path, status, body | text | file, times, delayMs, stallAfterBytes}):
 *   a scripted answer for exactly that method and path (no query), `times` < 0
 *   for ever, stalling after `stallAfterBytes` of its body when given; `file`
 *   serves the bytes of a file of this machine;
 * - clear(): drops the scripts and the request log;
 * - requests(): the log, [{method, path, query, body}], oldest first;
 * - device(action, code): "approve", "deny" or "expire" a device code (user or
 *   device code);
 * - message(from, body), notification(type, actor): account activity;
 * - setServers(array), setAccount(obj), account().
 */
export function startFakes(args = []) {
  const proc = spawn(FAKES, ['--port', '0', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      proc.kill('SIGKILL');
      reject(new Error('the fakes printed no address'));
    }, 20000);
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /^fakes (http:\/\/127\.0\.0\.1:\d+)$/m.exec(out);
      if (!m) return;
      clearTimeout(timer);
      const base = m[1];
      resolve({
        base,
        script: (s) => control(base, 'POST', '/__fakes/script', s),
        clear: () => control(base, 'POST', '/__fakes/clear', {}),
        requests: () => control(base, 'GET', '/__fakes/requests'),
        device: (action, code) => control(base, 'POST', `/__fakes/device/${action}`, { code }),
        message: (from, body) => control(base, 'POST', '/__fakes/message', { from, body }),
        notification: (type, actor) => control(base, 'POST', '/__fakes/notification', { type, actor }),
        setServers: (list) => control(base, 'PUT', '/__fakes/servers', list),
        setAccount: (account) => control(base, 'PUT', '/__fakes/account', account),
        account: () => control(base, 'GET', '/__fakes/account'),
        stop: () => new Promise((r) => {
          if (proc.exitCode !== null || proc.signalCode !== null) return r();
          proc.once('exit', () => r());
          proc.kill('SIGKILL');
        }),
      });
    });
    proc.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the fakes exited (${code})`));
    });
  });
}

/**
 * The program against the fakes, with its own game, profile and launcher
 * paths. `launcher: false` points the official launcher at a path that does
 * not exist; `env` adds variables; `settings` patches the settings after the
 * start (the client package is off unless a test turns it on); `bin` is the
 * program's file when it is not the build's own.
 */
export async function startProgram(fakes, { launcher = true, env = {}, settings = {}, bin = BIN } = {}) {
  const dir = tempDir('corvane-e2e-fe-');
  const script = join(dir, 'fake-official-launcher');
  if (launcher) {
    writeFileSync(script, '#!/bin/sh\nexit 0\n');
    chmodSync(script, 0o755);
  }
  const host = await startHost(bin, {
    env: {
      CORVANE_API: fakes.base,
      CORVANE_MANIFEST_URL: `${fakes.base}/mc/game/version_manifest_v2.json`,
      CORVANE_MC_DIR: join(dir, 'minecraft'),
      CORVANE_PROFILES_DIR: join(dir, 'profiles'),
      CORVANE_OFFICIAL_LAUNCHER: script,
      CORVANE_NO_BROWSER: '1',
      ...env,
    },
  });
  const snap = (await invoke(host, 'settings_get')).json;
  const set = await invoke(host, 'settings_set', { settings: { ...snap.settings, clientEnabled: false, ...settings } });
  assert.equal(set.status, 200, set.text);
  host.dir = dir;
  const stop = host.stop.bind(host);
  host.stop = async () => {
    await stop();
    rmSync(dir, { recursive: true, force: true });
  };
  return host;
}

/** Signs the program in through the fakes' device flow. */
export async function signIn(host, fakes) {
  const start = await invoke(host, 'auth_start');
  assert.equal(start.status, 200, start.text);
  const deviceCode = start.json.device_code;
  await fakes.device('approve', deviceCode);
  const polled = await invoke(host, 'auth_poll', { deviceCode });
  assert.equal(polled.json?.status, 'ok', polled.text);
}

/** One fakes program and one browser for a group of tests. */
export async function openSuite({ locale = 'en-US', fakesArgs = [] } = {}) {
  const fakes = await startFakes(fakesArgs);
  try {
    return { fakes, browser: await openBrowser({ locale }) };
  } catch (e) {
    await fakes.stop();
    throw e;
  }
}

export async function closeSuite({ fakes, browser }) {
  await browser?.close();
  await fakes?.stop();
}
