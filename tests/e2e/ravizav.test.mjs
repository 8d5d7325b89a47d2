// The servers page in Chromium against the program on the browser host and
// the fake outside services: list and detail of the maker's servers, the
// play button's launch, links, the copy button and the offline fallback.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, state, waitFor, closeClean } from './lib/host.mjs';
import { programSkip, startProgram, openSuite, closeSuite } from './lib/program.mjs';

const skip = programSkip();

const MIN = 60000;
const ago = (ms) => new Date(Date.now() - ms).toISOString();

// Four servers that between them take every branch of the detail view.
function servers() {
  return [
    {
      slug: 'survival', name: 'Corvane Survival', listName: 'Corvane Survival', joinAddress: 'survival.corvane.example',
      state: 'ONLINE', playersOnline: 23, playersMax: 100, mcVersion: '1.21.4', gamemode: 'Survival',
      tagline: 'Vanilla survival with land claims', description: 'A long-running survival world.',
      latencyMs: 38, onlineSince: ago(90 * MIN + 5000), players: ['Ferrox', 'lunaria', 'Bram'],
      rules: Array.from({ length: 12 }, (_, i) => `Rule ${i + 1}`),
      url: 'https://corvane.example/ravizav/survival', discordUrl: 'https://discord.corvane.example/invite',
    },
    {
      slug: 'skyblock', name: 'corvane   Skyblock', listName: 'Corvane Skyblock', joinAddress: 'sky.corvane.example:25566',
      state: 'ONLINE', playersOnline: 7, mcVersion: '1.21.1', description: 'One island, one tree.',
      onlineSince: ago(26 * 60 * MIN + 5000), players: [], rules: [], url: 'https://corvane.example/ravizav/skyblock',
    },
    {
      slug: 'creative-lab', name: 'Creative Lab', listName: 'Corvane Creative Lab', state: 'SOON', playersMax: 40,
      version: '1.21', gamemode: 'Creative', tagline: 'Plots for redstone', onlineSince: new Date(Date.now() + 60 * MIN).toISOString(),
      players: [], rules: [], url: 'https://corvane.example/ravizav/creative-lab',
    },
    { slug: 'trial', name: 'Nether Trial', state: 'MAINTENANCE', players: ['x'], rules: [] },
  ];
}

const texts = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent.trim()));
const kv = async (page) =>
  Object.fromEntries(await page.$$eval('.det .kv > div', (ds) => ds.map((d) => [d.dataset.k, d.querySelector('b').textContent])));

async function select(page, slug) {
  await page.click(`.sl .si[data-slug="${slug}"]`);
  await page.waitForSelector(`.sl .si.on[data-slug="${slug}"]`);
  assert.equal(await page.evaluate(() => location.hash), `#/ravizav/${slug}`);
}

describe('servers page', { skip }, () => {
  let fakes;
  let browser;
  before(async () => ({ fakes, browser } = await openSuite()));
  after(() => closeSuite({ fakes, browser }));

  test('list and detail of every kind of server; links, copy and play', async () => {
    await fakes.setServers(servers());
    const host = await startProgram(fakes);
    try {
      await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: host.origin });
      // A slug that is not in the list selects the first server.
      const { page, errors, violations } = await openPage(browser.context, `${host.origin}/?key=${host.key}#/ravizav/nowhere`);
      await page.waitForSelector('.sl .si.on[data-slug="survival"]', { timeout: 15000 });
      assert.equal(await page.textContent('.sl .lbl.c'), 'corvane servers · live');
      assert.equal(await page.$('.sl .lbl.warn'), null, 'fresh data carries no offline label');

      // List: letter tiles without the maker's word, small lines, pills.
      assert.deepEqual(await texts(page, '.sl .si .ico'), ['S', 'S', 'C', 'N']);
      assert.deepEqual(await texts(page, '.sl .si .sit .sm'), [
        'survival.corvane.example · 1.21.4 · Survival',
        'sky.corvane.example:25566 · 1.21.1',
        'soon · Creative',
        'soon',
      ]);
      assert.deepEqual(await texts(page, '.sl .si .pill'), ['ONLINE', 'ONLINE', 'SOON', '…']);

      // The full detail: tagline in the head, description below, 8 of 12 rules.
      assert.equal(await page.textContent('.det .dh h2'), 'Corvane Survival');
      assert.equal((await page.textContent('.det .dh .pill')).trim(), 'ONLINE · 23 / 100');
      assert.equal(await page.textContent('.det .dh .soft'), 'Vanilla survival with land claims');
      assert.equal(await page.textContent('.det .desc'), 'A long-running survival world.');
      assert.deepEqual(await kv(page), { players: '23/100', version: '1.21.4', mode: 'Survival', ping: '38\u00a0ms', uptime: '1\u00a0h 30\u00a0min' });
      assert.equal(await page.getAttribute('.kv [data-k="ping"] b', 'class'), 'g');
      assert.deepEqual(await texts(page, '.players .head'), ['F', 'L', 'B']);
      assert.deepEqual(await texts(page, '.rules li'), Array.from({ length: 8 }, (_, i) => `Rule ${i + 1}`));
      assert.equal(await page.textContent('.chk[data-k="address"]'), '✓Address: survival.corvane.example');
      assert.equal(await page.textContent('.chk[data-k="version"]'), '✓Profile for Minecraft 1.21.4');
      assert.equal(await page.textContent('.chk[data-k="list"]'), '✓Added to your Multiplayer list when you play');
      // What PLAY does, not that the server is already listed (a first start has no list yet).
      assert.equal(await page.textContent('.playbox .note'),
        "Opens Minecraft through the official launcher; PLAY adds Corvane Survival to the profile's Multiplayer list first. No auto-join.");

      // Links leave the window through the opener; the web link is labelled with the host it opens.
      assert.deepEqual(await texts(page, '.dh .row button'), ['Discord ↗', 'corvane.example ↗', 'Copy address']);
      await page.click('.dh .discord');
      await page.click('.dh .web');
      await waitFor(async () => (await state(host)).opened.length === 2, { what: 'two opened links' });
      assert.deepEqual((await state(host)).opened,
        ['https://discord.corvane.example/invite', 'https://corvane.example/ravizav/survival']);

      // Copy: the clipboard holds the address, the label and the flash say so, then the label returns.
      await page.click('.dh .copy');
      await page.waitForSelector('.dh .copy:has-text("Copied")');
      await page.waitForSelector('.sbar .toastfloat:has-text("Copied")');
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'survival.corvane.example');
      await page.waitForSelector('.dh .copy:has-text("Copy address")', { timeout: 5000 });
      // A fresh copy does not follow the user to another server's button.
      await page.click('.dh .copy');
      await page.waitForSelector('.dh .copy:has-text("Copied")');

      // A day-old server without ping, tagline, players or rules.
      await select(page, 'skyblock');
      assert.equal(await page.textContent('.dh .copy'), 'Copy address');
      assert.deepEqual(await kv(page), { players: '7/0', version: '1.21.1', mode: '–', ping: '–', uptime: '1\u00a0d 2\u00a0h' });
      assert.equal(await page.textContent('.det .dh .soft'), 'One island, one tree.');
      assert.equal(await page.$('.det .desc'), null, 'the description is not repeated');
      assert.equal(await page.textContent('.db .lbl.c + .mu'), '–');
      assert.equal(await page.$('.rules'), null);
      assert.equal(await page.$('.dh .discord'), null);

      // SOON without an address: no copy, a disabled play button, the coming-soon line.
      await select(page, 'creative-lab');
      assert.equal((await page.textContent('.det .dh .pill')).trim(), 'SOON');
      assert.deepEqual(await kv(page), { players: '–', version: '1.21', mode: 'Creative', ping: '–', uptime: '0\u00a0min' });
      assert.equal(await page.$('.dh .copy'), null);
      assert.ok(await page.isDisabled('.playbox .btn.gr'));
      assert.equal(await page.textContent('.chk[data-k="address"]'), "◌Address: address coming soon – the server isn't live yet");
      assert.equal(await page.getAttribute('.chk[data-k="address"] > span', 'class'), 'a');
      assert.equal(await page.textContent('.chk[data-k="version"]'), '✓Profile for Minecraft latest release');
      // Without an address it is never added: no tick claims it is.
      assert.equal(await page.textContent('.chk[data-k="list"]'), '◌Not added to your Multiplayer list until it has an address');
      assert.equal(await page.textContent('.playbox .note'), 'PLAY opens once the server has its address.');

      // An unknown state and no onlineSince.
      await select(page, 'trial');
      assert.equal((await page.textContent('.det .dh .pill')).trim(), '…');
      assert.deepEqual(await kv(page), { players: '–', version: '–', mode: '–', ping: '–', uptime: '–' });
      assert.equal(await page.$('.dh .web'), null, 'no link without a page');

      // Play: the overlay follows the launch for that server.
      await select(page, 'survival');
      await page.click('.playbox .btn.gr');
      await page.waitForSelector('.ov .lmod');
      assert.equal(await page.textContent('.lhead .lbl'), '// Corvane Survival');
      await page.waitForFunction(() => {
        const b = document.querySelector('.lfoot button');
        return b && !b.disabled;
      }, null, { timeout: 30000 });
      assert.deepEqual(await page.$$eval('.lmod .step', (els) => els.map((e) => [e.dataset.step, e.className.replace('step ', '')])), [
        ['version', 'ok'], ['launcher', 'ok'], ['profile', 'ok'], ['ravizav', 'ok'], ['open', 'ok'],
      ]);
      assert.match(await page.textContent('.log'), /manifest → 1\.21\.4 \(release\)/);
      const launches = (await fakes.requests()).filter((r) => r.path === '/api/public/ravizav/survival');
      assert.ok(launches.length > 0, 'the launch asked for that server');

      await closeClean({ page, errors, violations });
    } finally {
      await host.stop();
      await fakes.clear();
    }
  });

  test('a failing list: its error while nothing is known, the last list with the offline label after', async () => {
    // A malformed entry in the maker's list is passed over, not fatal.
    await fakes.setServers([...servers(), null]);
    await fakes.script({ method: 'GET', path: '/api/public/ravizav', status: 503, text: 'down', times: -1 });
    const host = await startProgram(fakes);
    try {
      // The page's clock drives the shell's 60-second refresh.
      const { page, errors, violations } = await openPage(browser.context, 'about:blank');
      await page.clock.install();
      await page.goto(`${host.origin}/?key=${host.key}#/ravizav`);
      await page.waitForSelector('.sl .mut:has-text("HTTP 503")', { timeout: 15000 });
      // Nothing known: the list could not be loaded, with a retry; no "live" label.
      assert.equal(await page.textContent('.det.empty'), "Couldn't load the server list. Try again");
      assert.equal(await page.textContent('.sl h1'), 'corvane servers');
      assert.match(await page.textContent('.sbar .s-api'), /· unreachable$/);
      assert.equal(await page.$('.sl .si'), null);

      await fakes.clear();
      await page.clock.fastForward(60000);
      await page.waitForSelector('.sl .si.on[data-slug="survival"]');
      assert.equal(await page.$('.sl .mut'), null);
      assert.equal(await page.$('.sl .lbl.warn'), null);

      await fakes.script({ method: 'GET', path: '/api/public/ravizav', status: 503, text: 'down', times: -1 });
      await page.clock.fastForward(60000);
      await page.waitForSelector('.sl .lbl.warn:has-text("offline – showing last known data")');
      assert.equal((await page.$$('.sl .si')).length, 4, 'the cached list stays');
      assert.match(await page.textContent('.sbar .s-api'), /· offline/);
      assert.equal(await page.textContent('.sl h1'), 'corvane servers', 'no "live" above the offline label');

      await closeClean({ page, errors, violations });
    } finally {
      await host.stop();
      await fakes.clear();
    }
  });
});
