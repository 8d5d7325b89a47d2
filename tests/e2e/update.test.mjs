// The program's self-update on the browser host against the fakes' update
// host: one download at a time, what a download or an install cut short by a
// kill leaves is gone after the next start, and a package that is not the
// announced update is fetched once, not again after a restart.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { invoke, openEvents, startHost, state, tempDir, waitFor } from './lib/host.mjs';
import { signForManifest } from './lib/minisign.mjs';
import { programSkip, startFakes, startProgram } from './lib/program.mjs';

const skip = programSkip();
const here = dirname(fileURLToPath(import.meta.url));
const MANIFEST = '/ravizav-launcher/latest.json';
const PACKAGE = '/ravizav-launcher/corvane-servers';
const PLATFORM = { x64: 'linux-x86_64', arm64: 'linux-aarch64', ia32: 'linux-i686' }[process.arch];

// Every download's file in the update cache, wherever its folder is.
const packageFiles = (cache) =>
  readdirSync(cache, { recursive: true }).filter((f) => basename(String(f)).startsWith('package-'));

const START_LINE = /^browser-host (http:\/\/127\.0\.0\.1:\d+) ([0-9a-f]{16,})$/gm;

// A copy of the build in a folder of its own, and a data folder, so that
// what lands beside it and in its record is the test's.
function programCopy() {
  const bin = tempDir('corvane-e2e-bin-');
  const program = join(bin, 'corvane-servers');
  copyFileSync(process.env.CORVANE_BIN, program);
  chmodSync(program, 0o755);
  return { bin, program, data: tempDir('corvane-e2e-data-') };
}

// A signed release in a file of its own that answers "--version" as 9.9.9
// and does `start` at any other start.
function release(dir, start) {
  const file = join(dir, 'release-9.9.9');
  writeFileSync(file, `#!/bin/sh\nif [ "$1" = --version ]; then echo 'corvane-servers 9.9.9'; exit 0; fi\n${start}\n`);
  chmodSync(file, 0o755);
  return file;
}

// The processes running the program's file (the program, and the watcher of
// an update's first start, which is its image too).
function processesOf(program) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`).replace(/ \(deleted\)$/, '') === program) found.push(Number(pid));
    } catch {
      // gone, or not ours
    }
  }
  return found;
}

const cmdline = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
  } catch {
    return [];
  }
};

// Starts the program copy against the fakes, offered `file` as 9.9.9; the
// host's starts() are the browser hosts it (and what starts in its place on
// its output) announced so far.
async function startOffered(fakes, copy, file) {
  const manifest = {
    version: '9.9.9',
    platforms: { [PLATFORM]: { url: `${fakes.base}${PACKAGE}`, signature: signForManifest(readFileSync(file)) } },
  };
  await fakes.script({ method: 'GET', path: MANIFEST, body: manifest, times: -1 });
  await fakes.script({ method: 'GET', path: PACKAGE, file, times: -1 });
  return startCopy(fakes, copy);
}

async function startCopy(fakes, copy) {
  let out = '';
  const host = await startHost(copy.program, {
    env: {
      CORVANE_API: fakes.base,
      CORVANE_MANIFEST_URL: `${fakes.base}/mc/game/version_manifest_v2.json`,
      CORVANE_NO_UPDATE: undefined,
      CORVANE_UPDATE_URL: `${fakes.base}${MANIFEST}`,
      CORVANE_DATA_DIR: copy.data,
    },
  });
  host.proc.stdout.on('data', (d) => (out += d));
  host.starts = () => [...out.matchAll(START_LINE)].map((m) => ({ origin: m[1], key: m[2] }));
  // The first start line went to startHost before this listener.
  host.nextStart = () => waitFor(() => host.starts()[0], { what: 'the program started again', timeoutMs: 90000 });
  return host;
}

const record = (copy) => JSON.parse(readFileSync(join(copy.data, 'update-record.json'), 'utf8'));
const fetches = async (fakes) => (await fakes.requests()).filter((r) => r.path === PACKAGE).length;

// A manual check's answer in the events of a host.
async function manualCheck(host, pred) {
  const events = await openEvents(host);
  try {
    assert.equal((await invoke(host, 'app_update_check')).status, 200);
    return await events.next('app-update', pred);
  } finally {
    events.close();
  }
}

async function quit(host, program) {
  await invoke(host, 'app_quit').catch(() => {});
  await waitFor(() => processesOf(program).length === 0, { what: 'the program ended', timeoutMs: 20000 }).catch(() => {
    for (const pid of processesOf(program)) process.kill(pid, 'SIGKILL');
  });
}

describe('self-update', { skip }, () => {
  let fakes;
  before(async () => (fakes = await startFakes()));
  after(() => fakes.stop());

  test('a check during a stalled download reports it; a killed download is removed at the next start', async () => {
    const cache = tempDir('corvane-e2e-cache-');
    // A well-formed signature (of another file): the download stalls long before it is checked.
    const signature = readFileSync(join(here, '../fixtures/update/minisign/package.bin.minisig')).toString('base64');
    const size = 4096;
    const manifest = {
      version: '9.0.0',
      platforms: { [PLATFORM]: { url: `${fakes.base}${PACKAGE}`, signature, size } },
    };
    await fakes.script({ method: 'GET', path: MANIFEST, body: manifest, times: -1 });
    await fakes.script({ method: 'GET', path: PACKAGE, text: 'x'.repeat(size), stallAfterBytes: 1024, times: -1 });
    const env = {
      CORVANE_NO_UPDATE: undefined,
      CORVANE_UPDATE_URL: `${fakes.base}${MANIFEST}`,
      XDG_CACHE_HOME: cache,
    };
    const downloads = async () => (await fakes.requests()).filter((r) => r.path === PACKAGE).length;
    try {
      // The start-up check finds the update and its download stalls at a quarter.
      const host = await startProgram(fakes, { env });
      let events;
      try {
        await waitFor(async () => (await downloads()) === 1 && packageFiles(cache).length === 1, { what: 'download under way' });
        events = await openEvents(host);
        const answer = await invoke(host, 'app_update_check');
        assert.equal(answer.status, 200, answer.text);
        await events.next('app-update', (u) => u.state === 'downloading' && u.version === '9.0.0');
        await events.next('app-update', (u) => u.state === 'downloading' && u.pct === 25);
        assert.equal(await downloads(), 1, 'the check started no second download');
      } finally {
        events?.close();
        await host.stop();
      }
      // Killed mid-download: its file stays behind until the next start.
      assert.equal(packageFiles(cache).length, 1);
      await fakes.clear();
      const again = await startProgram(fakes, { env });
      try {
        await waitFor(() => packageFiles(cache).length === 0, { what: 'the leftover package removed' });
        assert.equal(await downloads(), 0);
      } finally {
        await again.stop();
      }
    } finally {
      await fakes.clear();
      rmSync(cache, { recursive: true, force: true });
    }
  });
  test('the running build offered as a newer version is refused once and not fetched after a restart; install leftovers beside the program go at its start', async () => {
    // A copy of the build of its own, so that what lands beside it is this test's.
    const bin = tempDir('corvane-e2e-bin-');
    const program = join(bin, 'corvane-servers');
    copyFileSync(process.env.CORVANE_BIN, program);
    chmodSync(program, 0o755);
    const data = tempDir('corvane-e2e-data-');
    const record = join(data, 'update-record.json');
    const manifest = {
      version: '9.9.9',
      platforms: { [PLATFORM]: { url: `${fakes.base}${PACKAGE}`, signature: signForManifest(readFileSync(program)) } },
    };
    await fakes.script({ method: 'GET', path: MANIFEST, body: manifest, times: -1 });
    await fakes.script({ method: 'GET', path: PACKAGE, file: program, times: -1 });
    // What a killed install left, and the copy another install is checking (it holds its lock).
    const killed = join(bin, '.corvane-servers.update-Ab12Cd');
    const held = join(bin, '.corvane-servers.update-Held00');
    writeFileSync(killed, 'x');
    writeFileSync(held, 'x');
    const holder = spawn('flock', [held, 'sh', '-c', 'echo locked; exec sleep 600'], {
      detached: true,
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    await new Promise((resolve) => holder.stdout.once('data', resolve));
    const env = { CORVANE_NO_UPDATE: undefined, CORVANE_UPDATE_URL: `${fakes.base}${MANIFEST}`, CORVANE_DATA_DIR: data };
    const requests = async (path) => (await fakes.requests()).filter((r) => r.path === path).length;
    const notTaken = (u) =>
      u.state === 'not-taken' &&
      u.version === '9.9.9' &&
      u.message === 'the update package was refused: it reports version 1.1.0-beta.2, not 9.9.9';
    try {
      const first = await startProgram(fakes, { env, bin: program });
      try {
        // The start-up check fetches it once, runs it and refuses it.
        await waitFor(() => existsSync(record) && JSON.parse(readFileSync(record, 'utf8')).notTaken?.length === 1, {
          what: 'the refusal recorded',
          timeoutMs: 60000,
        });
        assert.equal(await requests(PACKAGE), 1);
        assert.ok(readFileSync(program).equals(readFileSync(process.env.CORVANE_BIN)), 'the program file is unchanged');
        assert.equal(existsSync(killed), false, "the killed install's copy is gone");
        assert.equal(existsSync(held), true, 'the held copy stays');
        const events = await openEvents(first);
        try {
          assert.equal((await invoke(first, 'app_update_check')).status, 200);
          await events.next('app-update', notTaken);
        } finally {
          events.close();
        }
      } finally {
        await first.stop();
      }
      // After a restart: checked, and still not fetched.
      const manifests = await requests(MANIFEST);
      const again = await startProgram(fakes, { env, bin: program });
      try {
        const events = await openEvents(again);
        try {
          assert.equal((await invoke(again, 'app_update_check')).status, 200);
          await events.next('app-update', notTaken);
        } finally {
          events.close();
        }
        assert.ok((await requests(MANIFEST)) > manifests);
        assert.equal(await requests(PACKAGE), 1);
      } finally {
        await again.stop();
      }
    } finally {
      process.kill(-holder.pid, 'SIGKILL');
      await fakes.clear();
      rmSync(bin, { recursive: true, force: true });
      rmSync(data, { recursive: true, force: true });
    }
  });

  // A release that answers "--version" but does not start: the program
  // that ran is started again in its place, and the release is not taken.
  for (const [name, start, ended] of [
    ['exits 1 at a normal start', 'exit 1', (e) => e.code === 1],
    ['kills itself with SIGSEGV during start-up', 'kill -SEGV $$', (e) => e.signal === 'SIGSEGV'],
  ]) {
    test(`a release that ${name} is rolled back, marked not taken and not fetched again`, async () => {
      const copy = programCopy();
      const why = 'the update to 9.9.9 was installed, but it did not start: it ended before its start-up was done';
      let first;
      let back;
      try {
        first = await startOffered(fakes, copy, release(copy.data, start));
        // The release ran in the program's process, and the program started again.
        assert.ok(ended(await first.exited), 'the release ran');
        back = await first.nextStart();
        assert.ok(readFileSync(copy.program).equals(readFileSync(process.env.CORVANE_BIN)), 'the program is back in place');
        assert.deepEqual(readdirSync(copy.bin), ['corvane-servers']);
        assert.equal((await invoke(back, 'platform')).json.version, '1.1.0-beta.2');
        await waitFor(() => record(copy).notTaken?.some((e) => e.version === '9.9.9' && e.reason === why), {
          what: 'the release marked not taken',
        });
        await manualCheck(back, (u) => u.state === 'not-taken' && u.version === '9.9.9' && u.message === why);
        assert.equal(await fetches(fakes), 1);
        await quit(back, copy.program);
        back = undefined;
        // A start from the desktop: the program that works, and the release stays untaken.
        const again = await startCopy(fakes, copy);
        try {
          await manualCheck(again, (u) => u.state === 'not-taken' && u.message === why);
          assert.equal(await fetches(fakes), 1);
        } finally {
          await again.stop();
        }
      } finally {
        if (back) await quit(back, copy.program);
        for (const pid of processesOf(copy.program)) process.kill(pid, 'SIGKILL');
        await first?.stop();
        await fakes.clear();
        rmSync(copy.bin, { recursive: true, force: true });
        rmSync(copy.data, { recursive: true, force: true });
      }
    });
  }

  test('an ordinary start that installs at start-up comes back with its window', async () => {
    const copy = programCopy();
    // A release that starts whole (the build itself, whatever version it then reports).
    const file = release(copy.data, `exec '${process.env.CORVANE_BIN}' "$@"`);
    try {
      const first = await startOffered(fakes, copy, file);
      const back = await first.nextStart();
      assert.equal(first.proc.exitCode, null, 'the restart kept the process');
      assert.equal((await invoke(back, 'app_ready')).status, 200);
      await waitFor(async () => (await state(back)).windows.main.visible, { what: 'the main window shown' });
      assert.equal((await state(back)).windows.splash?.exists ?? false, false);
      await first.stop();
    } finally {
      for (const pid of processesOf(copy.program)) process.kill(pid, 'SIGKILL');
      await fakes.clear();
      rmSync(copy.bin, { recursive: true, force: true });
      rmSync(copy.data, { recursive: true, force: true });
    }
  });

  test('a stop during the first start of a release leaves the program that works, which does not take it again', async () => {
    const copy = programCopy();
    try {
      const first = await startOffered(fakes, copy, release(copy.data, 'exec sleep 600'));
      // The release hangs at its first start; its watcher waits for it.
      const watcher = await waitFor(() => processesOf(copy.program).find((pid) => cmdline(pid)[1] === '--update-watch'), {
        what: 'the watcher',
        timeoutMs: 60000,
      });
      // Everything stops, as at a log-out.
      process.kill(watcher, 'SIGKILL');
      await first.stop();
      assert.ok(readFileSync(copy.program).equals(readFileSync(process.env.CORVANE_BIN)), 'the program is in its place');
      const again = await startCopy(fakes, copy);
      try {
        assert.equal((await invoke(again, 'platform')).json.version, '1.1.0-beta.2');
        await waitFor(() => readdirSync(copy.bin).length === 1, { what: 'the copy beside the program removed' });
        await manualCheck(again, (u) => u.state === 'not-taken' && u.version === '9.9.9');
        assert.equal(await fetches(fakes), 1);
      } finally {
        await again.stop();
      }
    } finally {
      for (const pid of processesOf(copy.program)) process.kill(pid, 'SIGKILL');
      await fakes.clear();
      rmSync(copy.bin, { recursive: true, force: true });
      rmSync(copy.data, { recursive: true, force: true });
    }
  });
});
