// Starting a browser host, talking to it, and a Chromium to look at its pages.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const START_LINE = /^browser-host (http:\/\/127\.0\.0\.1:\d+) ([0-9a-f]{16,})$/;

export function tempDir(prefix) {
  return mkdtempSync(join(tmpdir(), prefix));
}

// Makes `dir` read-only, for root too (the immutable attribute, which modes
// cannot give). Answers the undo, or null when the folder stayed writable.
export function readOnly(dir) {
  const attr = (flag) => {
    try {
      execFileSync('chattr', [flag, dir], { stdio: 'ignore' });
    } catch {
      // Not root or no such attribute here: the mode alone decides.
    }
  };
  chmodSync(dir, 0o555);
  attr('+i');
  const undo = () => {
    attr('-i');
    chmodSync(dir, 0o700);
  };
  try {
    writeFileSync(join(dir, '.probe'), '');
  } catch {
    return undo;
  }
  rmSync(join(dir, '.probe'));
  undo();
  return null;
}

/**
 * Starts `bin --browser-host LISTEN` and resolves once it printed its start
 * line. The returned host knows its origin and key, and stop() kills it by pid.
 */
export function startHost(bin, { listen = '127.0.0.1:0', env = {}, args = [], timeoutMs = 30000 } = {}) {
  // Folders of its own, so that programs started side by side share none:
  // each one's start clears what the update cache holds.
  const dataDir = tempDir('corvane-e2e-data-');
  const configDir = tempDir('corvane-e2e-config-');
  const cacheDir = tempDir('corvane-e2e-cache-');
  const proc = spawn(bin, ['--browser-host', listen, ...args], {
    env: {
      ...process.env,
      CORVANE_DATA_DIR: dataDir,
      CORVANE_NO_UPDATE: '1',
      CORVANE_NO_AUTOSTART: '1',
      XDG_CONFIG_HOME: configDir,
      XDG_CACHE_HOME: cacheDir,
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  proc.stderr.on('data', (d) => {
    stderr += d;
  });
  const host = {
    proc,
    dataDir,
    exited,
    get stderr() {
      return stderr;
    },
    stop() {
      if (proc.exitCode === null && proc.signalCode === null) process.kill(proc.pid, 'SIGKILL');
      for (const d of [dataDir, configDir, cacheDir]) rmSync(d, { recursive: true, force: true });
      return exited;
    },
  };
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      host.stop();
      reject(new Error(`no start line within ${timeoutMs} ms; stderr: ${stderr}`));
    }, timeoutMs);
    proc.stdout.on('data', (d) => {
      stdout += d;
      const nl = stdout.indexOf('\n');
      if (nl < 0 || host.origin) return;
      const m = START_LINE.exec(stdout.slice(0, nl));
      clearTimeout(timer);
      if (!m) {
        host.stop();
        reject(new Error(`unexpected start line: ${JSON.stringify(stdout.slice(0, nl))}`));
        return;
      }
      host.origin = m[1];
      host.key = m[2];
      resolve(host);
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      if (!host.origin) reject(new Error(`exited (${code ?? signal}) before its start line; stderr: ${stderr}`));
    });
  });
}

/** Runs `bin --browser-host LISTEN` that should refuse to start; resolves with its exit code and stderr. */
export function refusedStart(bin, listen) {
  return new Promise((resolve) => {
    const proc = spawn(bin, ['--browser-host', listen], { stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';
    let stdout = '';
    proc.stderr.on('data', (d) => (stderr += d));
    proc.stdout.on('data', (d) => (stdout += d));
    const timer = setTimeout(() => process.kill(proc.pid, 'SIGKILL'), 20000);
    proc.on('exit', (code) => {
      clearTimeout(timer);
      resolve({ code, stderr, stdout });
    });
  });
}

/** A request to the host, with the key unless `key: null`. */
export async function call(host, method, path, { body, label, key = host.key, headers = {} } = {}) {
  const h = { ...headers };
  if (key !== null) h['X-Invoke-Key'] = key;
  if (label) h['X-Window-Label'] = label;
  if (body !== undefined) h['Content-Type'] = 'application/json';
  const res = await fetch(host.origin + path, {
    method,
    headers: h,
    body: body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body),
  });
  const text = await res.text();
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    json = undefined;
  }
  return { status: res.status, text, json, headers: res.headers };
}

export const invoke = (host, name, args = {}, label = 'main') =>
  call(host, 'POST', '/ipc/' + encodeURIComponent(name), { body: args, label });

export const state = async (host) => (await call(host, 'GET', '/host/state')).json;

/** What the next folder dialog answers: a path, or null (cancelled). */
export const setDialogAnswer = (host, answer) => call(host, 'POST', '/host/dialog', { body: { answer } });

/** Polls `cond` (async allowed) until it answers truthy; fails after `timeoutMs`. */
export async function waitFor(cond, { timeoutMs = 15000, what = 'condition' } = {}) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await cond();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/**
 * A server-sent event stream of the host, read with fetch. events() is every
 * event received so far as {event, data}; next(name) waits for one. `stream`
 * names it as a page names its own.
 */
export async function openEvents(host, label = 'main', { stream } = {}) {
  const controller = new AbortController();
  const named = stream === undefined ? '' : `&stream=${encodeURIComponent(stream)}`;
  const res = await fetch(`${host.origin}/events?label=${encodeURIComponent(label)}${named}`, {
    headers: { 'X-Invoke-Key': host.key },
    signal: controller.signal,
  });
  if (res.status !== 200) throw new Error(`events answered ${res.status}`);
  const received = [];
  let buffer = '';
  const decoder = new TextDecoder();
  (async () => {
    try {
      for await (const chunk of res.body) {
        buffer += decoder.decode(chunk, { stream: true });
        let end;
        while ((end = buffer.indexOf('\n\n')) >= 0) {
          const block = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          let event = 'message';
          const data = [];
          for (const line of block.split('\n')) {
            if (line.startsWith('event: ')) event = line.slice(7);
            else if (line.startsWith('data: ')) data.push(line.slice(6));
          }
          if (data.length) received.push({ event, data: JSON.parse(data.join('\n')) });
        }
      }
    } catch {
      // aborted
    }
  })();
  return {
    res,
    events: () => received,
    next: (name, pred = () => true) =>
      waitFor(() => received.find((e) => e.event === name && pred(e.data)), { what: `event ${name}` }),
    close: () => controller.abort(),
  };
}

const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

// The machine's fonts only as far as fonts.conf admits them.
const FONTS = fileURLToPath(new URL('../fonts.conf', import.meta.url));

/**
 * Debian's Chromium with a fresh, empty profile folder and the tests' own
 * font setup. `locale` sets the browser's language (navigator.language and
 * Accept-Language).
 */
export async function openBrowser({ locale = 'en-US' } = {}) {
  const profile = tempDir('corvane-e2e-profile-');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CORVANE_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [...CHROMIUM_FLAGS, `--lang=${locale}`],
    env: { ...process.env, FONTCONFIG_FILE: FONTS },
    locale,
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// One DevTools session per page, for as long as the page lives: Chromium's
// renderer crashes when axe-core runs in a document whose session used the
// Accessibility domain and was then detached.
const sessions = new WeakMap();

/** The page's DevTools session; it ends when the page closes. */
export function devtools(page) {
  if (!sessions.has(page)) sessions.set(page, page.context().newCDPSession(page));
  return sessions.get(page);
}

/**
 * Opens a page and records every content-security-policy violation: the
 * document's own securitypolicyviolation events and the console's reports.
 */
export async function openPage(context, url) {
  const page = await context.newPage();
  await devtools(page);
  const violations = [];
  const errors = [];
  page.on('console', (msg) => {
    if (/Content Security Policy|Content-Security-Policy/i.test(msg.text())) violations.push(msg.text());
  });
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.addInitScript(() => {
    window.__cspViolations = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  const response = await page.goto(url, { waitUntil: 'load' });
  return {
    page,
    response,
    errors,
    async violations() {
      const inPage = await page.evaluate(() => window.__cspViolations || []);
      return [...violations, ...inPage];
    },
  };
}

/** Closes a page of openPage once it is known to have seen no CSP violation and no page error. */
export async function closeClean({ page, errors, violations }) {
  assert.deepEqual(await violations(), []);
  assert.deepEqual(errors, []);
  await page.close();
}
