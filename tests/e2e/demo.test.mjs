// scripts/demo (what `scripts/run --demo` runs once built): the program on the
// browser host against the bundled fakes, its files in one temporary folder,
// the user's own folders untouched, and the fakes gone when the program ends.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { invoke, tempDir, waitFor } from './lib/host.mjs';
import { programSkip } from './lib/program.mjs';

const BIN = process.env.CORVANE_BIN;
const DEMO = fileURLToPath(new URL('../../scripts/demo', import.meta.url));
const START_LINE = /^browser-host (http:\/\/127\.0\.0\.1:\d+) ([0-9a-f]{16,})$/m;
const DEMO_LINE = /^demo: fake services at (http:\/\/127\.0\.0\.1:\d+), files in (\S+) /m;

// Every file under `dir`, as paths relative to it.
function files(dir, prefix = '') {
  const out = [];
  for (const e of readdirSync(join(dir, prefix), { withFileTypes: true })) {
    const rel = join(prefix, e.name);
    if (e.isDirectory()) out.push(...files(dir, rel));
    else out.push(rel);
  }
  return out;
}

test('scripts/demo runs the program against the fakes in a folder of its own', { skip: programSkip() }, async () => {
  // The user's own folders, as the program would find them without the demo.
  const home = tempDir('corvane-demo-home-');
  const runtime = join(home, 'run');
  mkdirSync(runtime, { mode: 0o700 });
  const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: runtime };
  for (const v of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME']) delete env[v];
  for (const v of Object.keys(env)) if (v.startsWith('CORVANE_')) delete env[v];

  const proc = spawn(DEMO, [dirname(BIN), '--browser-host', '127.0.0.1:0'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const exited = new Promise((r) => proc.on('exit', (code, signal) => r({ code, signal })));
  let out = '';
  let err = '';
  let ended = null; // once the script has ended and its output is all read
  proc.stdout.on('data', (d) => (out += d));
  proc.stderr.on('data', (d) => (err += d));
  proc.on('close', (code, signal) => (ended = code ?? signal));
  try {
    const [, origin, key] = await waitFor(() => {
      const line = START_LINE.exec(out);
      if (!line && ended !== null) throw new Error(`scripts/demo ended (${ended}) before the start line`);
      return line;
    }, { timeoutMs: 60000, what: 'the start line' }).catch((e) => {
      throw new Error(`${e.message}; its error output: ${err}`);
    });
    const [, fakes, root] = DEMO_LINE.exec(err);
    const host = { origin, key };

    // The server list is the fakes' own, fresh from the network.
    const list = await invoke(host, 'ravizav_list');
    assert.equal(list.status, 200, list.text);
    assert.equal(list.json.offline, false);
    assert.deepEqual(list.json.data, await (await fetch(`${fakes}/api/public/ravizav`)).json());

    // Sign-in is approved at once.
    const start = await invoke(host, 'auth_start');
    assert.equal(start.status, 200, start.text);
    const poll = await invoke(host, 'auth_poll', { deviceCode: start.json.device_code });
    assert.equal(poll.json?.status, 'ok', poll.text);
    const me = await invoke(host, 'auth_me');
    assert.match(JSON.stringify(me.json), /alexandra/);

    // The version list and the client package come from the fakes too.
    const versions = await invoke(host, 'versions');
    assert.equal(versions.status, 200, versions.text);
    assert.ok(versions.json.versions.length > 0);
    const client = await invoke(host, 'client_info');
    assert.equal(client.status, 200, client.text);
    assert.equal(client.json.manifest.version, '1.4.0');
    assert.deepEqual(client.json.manifest.builds.map((b) => b.mc), ['1.21.4', '1.21.3', '1.21.1']);

    // The client package, end to end: a launch installs Fabric and the
    // preset's mods beside the user's own, another preset changes the set,
    // and with the client off only the user's own mods stay.
    const launch = async () => {
      const r = await invoke(host, 'prepare_and_launch', { version: '1.21.4', server: null, open: true, forceSync: false });
      assert.equal(r.status, 200, r.text);
      return r.json;
    };
    const mods = (dir) => readdirSync(join(dir, 'mods')).filter((f) => f.endsWith('.jar')).sort();
    let run = await launch();
    assert.equal(run.launchVersion, 'fabric-loader-0.16.9-1.21.4');
    const gameDir = run.gameDir;
    writeFileSync(join(gameDir, 'mods', 'my-own-mod.jar'), 'mine');
    assert.deepEqual(mods(gameDir), ['corvane-client-1.4.0+1.21.4.jar', 'lithium-0.14.3+1.21.4.jar', 'my-own-mod.jar',
      'sodium-0.6.5+1.21.4.jar']);
    assert.equal((await invoke(host, 'settings_set', { patch: { clientPreset: 'quality' } })).status, 200);
    run = await launch();
    assert.deepEqual(mods(gameDir), ['corvane-client-1.4.0+1.21.4.jar', 'iris-1.8.1+1.21.4.jar', 'my-own-mod.jar',
      'sodium-0.6.5+1.21.4.jar']);
    assert.deepEqual(run.client.mods.foreign, ['my-own-mod.jar']);
    assert.equal((await invoke(host, 'settings_set', { patch: { clientEnabled: false } })).status, 200);
    run = await launch();
    assert.equal(run.launchVersion, '1.21.4');
    assert.deepEqual(mods(gameDir), ['my-own-mod.jar']);

    const settings = (await invoke(host, 'settings_get')).json.settings;
    assert.equal((await invoke(host, 'settings_set', { settings: { ...settings, ramGb: 6 } })).status, 200);

    // Its files are in the demo's folder, none in the user's.
    const kept = files(root);
    for (const f of ['data/settings.json', 'data/token', 'data/cache/ravizav.json', 'data/cache/version_manifest.json'])
      assert.ok(kept.includes(f), `${f} in ${kept.join(', ')}`);
    assert.deepEqual(files(home), []);

    // Quitting the program ends the demo: the fakes stop, the folder goes.
    await invoke(host, 'app_quit').catch(() => {}); // the answer may not outlive the process
    const end = await exited;
    assert.equal(end.code, 0, err);
    await assert.rejects(fetch(`${fakes}/api/public/ravizav`));
    assert.equal(existsSync(root), false);
    assert.deepEqual(files(home), []);
  } finally {
    if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
    await exited;
    rmSync(home, { recursive: true, force: true });
  }
});
