// The program's self-update on the browser host against the fakes' update
// host: one download at a time, and what a download cut short by a kill
// leaves in the update cache is gone after the next start.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, rmSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { invoke, openEvents, tempDir, waitFor } from './lib/host.mjs';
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
});
