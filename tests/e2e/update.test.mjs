// The program's self-update on the browser host against the fakes' update
// host: one download at a time, what a download or an install cut short by a
// kill leaves is gone after the next start, and a package that is not the
// announced update is fetched once, not again after a restart.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { invoke, openEvents, tempDir, waitFor } from './lib/host.mjs';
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
});
