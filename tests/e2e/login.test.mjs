// The sign-in page in Chromium against the program on the browser host and
// the fake sign-in service: the device-code flow to its three endings, the
// poll period and deadline under the page's own clock, and leaving the page.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { openPage, readOnly, state, waitFor, closeClean, invoke } from './lib/host.mjs';
import { programSkip, signIn, startProgram, openSuite, closeSuite } from './lib/program.mjs';

const skip = programSkip();
const escapeRe = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

const DEVICE = '/api/launcher/auth/device';
const TOKEN = '/api/launcher/auth/token';
const count = async (fakes, path) => (await fakes.requests()).filter((r) => r.method === 'POST' && r.path === path).length;

// With the clock stopped even the page's effects wait for it (they are
// scheduled on animation frames and timers): a short run lets the page start
// its sign-in, well inside the poll period.
async function settle(page) {
  await page.waitForSelector('.logincard');
  await page.clock.runFor(20);
}

/**
 * The sign-in page with its clock stopped: timers fire only when the test
 * runs the clock, so poll counts are exact.
 */
async function openLogin(browser, host) {
  const opened = await openPage(browser.context, 'about:blank');
  const { page } = opened;
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1000);
  await page.goto(`${host.origin}/?key=${host.key}#/login`);
  await settle(page);
  return opened;
}

const code = async (page) => {
  await page.waitForSelector('.logincard .devcode:not(.skel)', { timeout: 15000 });
  return page.textContent('.logincard .devcode');
};

/** Runs the page clock and waits until the fakes have seen `n` token polls in all. */
async function pollsAfter(page, fakes, ms, n) {
  await page.clock.runFor(ms);
  await waitFor(async () => (await count(fakes, TOKEN)) >= n, { what: `${n} polls`, timeoutMs: 5000 });
  // A tick only fires inside runFor, so anything beyond n would already be on its way.
  await new Promise((r) => setTimeout(r, 150));
  return count(fakes, TOKEN);
}

function scriptedDevice(fakes, { interval, expires_in }) {
  return fakes.script({
    method: 'POST', path: DEVICE, status: 200, times: 1,
    body: {
      device_code: 'dc-scripted', user_code: 'QRST-VWXZ',
      verification_uri_complete: `${fakes.base}/activate?code=QRST-VWXZ`, expires_in, interval,
    },
  });
}

describe('sign-in page', { skip }, () => {
  let fakes;
  let browser;
  before(async () => ({ fakes, browser } = await openSuite()));
  after(() => closeSuite({ fakes, browser }));

  test('refused, expired by the service, then approved: the account chip, the greeting and Home', async () => {
    const host = await startProgram(fakes);
    try {
      const { page, errors, violations } = await openLogin(browser, host);
      const first = await code(page);
      assert.match(first, /^[A-Z]{4}-[A-Z]{4}$/);
      assert.equal(await page.textContent('.logincard h1'), 'Sign in to Corvane');
      assert.equal(await page.textContent('.logincard .waiting'), 'waiting for approval…');
      assert.match(await page.textContent('.tbar .acct'), /Sign in to Corvane/);
      assert.equal(await page.textContent('.logincard .again'), 'Open the page again ↗');
      assert.equal(await page.textContent('.loginfoot .mu'), 'No account?');
      assert.equal(await page.textContent('.loginfoot .create'), 'Create one ↗');
      assert.equal(await page.textContent('.loginfoot .back'), '← Back');

      // The approval page again, and the account creation page of the maker's site.
      await page.click('.logincard .again');
      await page.click('.loginfoot .create');
      await waitFor(async () => (await state(host)).opened.length === 2, { what: 'two opened pages' });
      assert.deepEqual((await state(host)).opened, [`${fakes.base}/activate?code=${first}`, `${fakes.base}/register`]);

      // Refused: polling stops at once and the word is shown with a retry.
      await fakes.device('deny', first);
      const polls = await pollsAfter(page, fakes, 2000, 1);
      await page.waitForSelector('.logincard .err:has-text("denied")');
      assert.equal(await page.textContent('.logincard .btn.gr'), 'Try again');
      assert.equal(await page.textContent('.logincard > p.soft'),
        'You sign in by approving a code on the Corvane website. Playing does not need an account.', 'no code on screen to approve');
      assert.equal(await pollsAfter(page, fakes, 10000, polls), polls, 'no polls after the refusal');

      // Each retry asks for a new code; the service expires this one.
      await page.click('.logincard .btn.gr');
      const second = await code(page);
      assert.notEqual(second, first);
      assert.equal(await count(fakes, DEVICE), 2);
      await fakes.device('expire', second);
      await pollsAfter(page, fakes, 2000, polls + 1);
      await page.waitForSelector('.logincard .err:has-text("expired")');

      // Approved: signed in, greeted, back on Home.
      await page.click('.logincard .btn.gr');
      const third = await code(page);
      await fakes.device('approve', third);
      await page.clock.runFor(2000);
      await page.waitForSelector('.content.home', { timeout: 10000 });
      assert.equal(await page.evaluate(() => location.hash), '#/home');
      await page.waitForSelector('.sbar .toastfloat:has-text("👋 Alexandra")');
      await page.waitForSelector('.tbar .acct:has-text("corvane: alexandra")');
      assert.equal(await page.textContent('.tbar .acct .av'), 'A');

      await closeClean({ page, errors, violations });
    } finally {
      await host.stop();
      await fakes.clear();
    }
  });

  test('the poll period follows "interval" but not below 1.5 s; failed polls go on until the deadline', async () => {
    const host = await startProgram(fakes);
    try {
      await scriptedDevice(fakes, { interval: 5, expires_in: 600 });
      const { page, errors, violations } = await openLogin(browser, host);
      assert.equal(await code(page), 'QRST-VWXZ');
      // The scripted code is unknown to the service: every poll answers "error" and polling goes on.
      assert.equal(await pollsAfter(page, fakes, 4900, 0), 0);
      assert.equal(await pollsAfter(page, fakes, 100, 1), 1);
      assert.equal(await pollsAfter(page, fakes, 5000, 2), 2);

      // Leaving the page stops the polls.
      await page.click('.loginfoot .back');
      await page.waitForSelector('.content.home');
      assert.equal(await pollsAfter(page, fakes, 30000, 2), 2);

      // Back again: a new flow. "interval" 0 polls every 1.5 s; the service
      // is unreachable for the polls, which still count as pending.
      await fakes.clear();
      await scriptedDevice(fakes, { interval: 0, expires_in: 4 });
      await fakes.script({ method: 'POST', path: TOKEN, status: 502, text: 'bad gateway', times: -1 });
      await page.evaluate(() => (location.hash = '/login'));
      await settle(page);
      assert.equal(await code(page), 'QRST-VWXZ');
      assert.equal(await count(fakes, DEVICE), 1);
      assert.equal(await pollsAfter(page, fakes, 1500, 1), 1);
      assert.equal(await pollsAfter(page, fakes, 1500, 2), 2);
      assert.equal(await page.$('.logincard .err'), null, 'still waiting');
      // 4.5 s: the deadline has passed, the code is dropped without another poll.
      assert.equal(await pollsAfter(page, fakes, 1500, 2), 2);
      await page.waitForSelector('.logincard .err:has-text("expired")');
      assert.equal(await page.$('.logincard .devcode'), null);
      assert.equal(await pollsAfter(page, fakes, 6000, 2), 2);

      await closeClean({ page, errors, violations });
    } finally {
      await host.stop();
      await fakes.clear();
    }
  });

  test('an "interval" too long for a timer polls at most once, at the code\'s expiry', async () => {
    const host = await startProgram(fakes);
    try {
      // 2,200,000 s does not fit a timer: unclamped it would fire at once, over and over.
      await scriptedDevice(fakes, { interval: 2200000, expires_in: 600 });
      const { page, errors, violations } = await openLogin(browser, host);
      assert.equal(await code(page), 'QRST-VWXZ');
      assert.equal(await pollsAfter(page, fakes, 5000, 0), 0);
      assert.equal(await pollsAfter(page, fakes, 594000, 0), 0);
      assert.equal(await page.$('.logincard .err'), null, 'still waiting');
      // 600 s: the period ends with the code, which has expired.
      assert.equal(await pollsAfter(page, fakes, 1000, 0), 0);
      await page.waitForSelector('.logincard .err:has-text("expired")');
      await closeClean({ page, errors, violations });
    } finally {
      await host.stop();
      await fakes.clear();
    }
  });

  test('a start that fails shows the back end\'s text and a retry', async () => {
    const host = await startProgram(fakes);
    try {
      // Not JSON: the command fails. A JSON error body: the command answers it, the page shows its error.
      await fakes.script({ method: 'POST', path: DEVICE, status: 503, text: 'maintenance', times: 1 });
      const { page, errors, violations } = await openLogin(browser, host);
      await page.waitForSelector('.logincard .err', { timeout: 15000 });
      assert.notEqual(await page.textContent('.logincard .err'), '');
      assert.equal(await page.$('.logincard .devcode'), null);
      // No code came: the page claims no code to approve and no page opened for it.
      const lead = () => page.textContent('.logincard > p.soft');
      assert.equal(await lead(), "Sign-in couldn't start, so there is no code to approve. Playing does not need an account.");

      await fakes.script({ method: 'POST', path: DEVICE, status: 500, body: { error: 'server_error' }, times: 1 });
      await page.click('.logincard .btn.gr');
      await page.waitForSelector('.logincard .err:has-text("server_error")');
      assert.equal(await pollsAfter(page, fakes, 5000, 0), 0, 'nothing to poll');

      await page.click('.logincard .btn.gr');
      assert.match(await code(page), /^[A-Z]{4}-[A-Z]{4}$/);
      assert.equal(await count(fakes, DEVICE), 3);
      assert.equal(await lead(), 'Approve this code on the Corvane website, which has just opened in your browser. Playing does not need an account.');

      await closeClean({ page, errors, violations });
    } finally {
      await host.stop();
      await fakes.clear();
    }
  });

  test('a token that no request could carry ends the sign-in with the reason; still signed out', async () => {
    const host = await startProgram(fakes);
    try {
      await scriptedDevice(fakes, { interval: 2, expires_in: 600 });
      await fakes.script({
        method: 'POST', path: TOKEN, status: 200, times: -1,
        body: { access_token: 'cvr_two words', user: { username: 'alexandra', displayName: 'Alexandra' } },
      });
      const { page, errors, violations } = await openLogin(browser, host);
      assert.equal(await code(page), 'QRST-VWXZ');
      const polls = await pollsAfter(page, fakes, 2000, 1);
      await page.waitForSelector('.logincard .err', { timeout: 10000 });
      assert.equal(await page.textContent('.logincard .err'),
        "The sign-in didn't go through: The sign-in service handed out a token that can't be used " +
        '(it must start with "cvr_" and be at most 4096 visible ASCII characters). Try again.');
      assert.equal(await page.textContent('.logincard .btn.gr'), 'Try again');
      assert.equal(await pollsAfter(page, fakes, 10000, polls), polls, 'no polls after it');
      assert.equal((await invoke(host, 'auth_me')).json, null);
      assert.match(await page.textContent('.tbar .acct'), /Sign in to Corvane/);
      await closeClean({ page, errors, violations });
    } finally {
      await host.stop();
      await fakes.clear();
    }
  });

  test('a sign-out that leaves the token file behind names it', async (t) => {
    const host = await startProgram(fakes);
    let undo = null;
    try {
      await signIn(host, fakes);
      const { page, errors, violations } = await openPage(browser.context, `${host.origin}/?key=${host.key}#/settings`);
      await page.waitForSelector('[data-act="signout"]', { timeout: 15000 });
      undo = readOnly(host.dataDir);
      if (!undo) {
        t.skip('cannot make a folder read-only here');
        return;
      }
      await page.click('[data-act="signout"]');
      const file = escapeRe(join(host.dataDir, 'token'));
      await page.waitForFunction((src) => new RegExp(src).test(document.querySelector('.sbar .toastfloat')?.textContent ?? ''),
        `^The sign-out couldn't be completed: Can't remove ${file}: .+ \\(os error \\d+\\)\\. ` +
        'You are signed out until the next start, which signs you in again\\.$');
      await page.waitForSelector('[data-row="account"]:has-text("Not signed in")');
      await closeClean({ page, errors, violations });
    } finally {
      undo?.();
      await host.stop();
      await fakes.clear();
    }
  });

  test('a sign-in that could not be saved says so; a stored one no longer accepted is told once', async () => {
    const host = await startProgram(fakes);
    try {
      // The token's place in the data folder is taken by a folder: no write can land there.
      mkdirSync(join(host.dataDir, 'token'));
      const { page, errors, violations } = await openLogin(browser, host);
      await fakes.device('approve', await code(page));
      await page.clock.runFor(2000);
      await page.waitForSelector('.logincard .unsaved', { timeout: 10000 });
      const tokenPath = escapeRe(join(host.dataDir, 'token'));
      assert.match(await page.textContent('.logincard .unsaved'), new RegExp(
        `^You're signed in for now, but the sign-in couldn't be saved \\(Can't write ${tokenPath}: .+ \\(os error \\d+\\)\\)\\. ` +
        'The next start will ask you to sign in again\\.$'));
      // It holds for this run.
      await page.waitForSelector('.tbar .acct:has-text("corvane: alexandra")');
      await page.click('.logincard .btn.gr:has-text("Continue")');
      await page.waitForSelector('.content.home');
      await closeClean({ page, errors, violations });

      // The service stops accepting the sign-in: the next start of the page
      // says so with the way back in, and only that once.
      await fakes.script({ method: 'GET', path: '/api/launcher/me', status: 401, times: 1, body: { error: 'revoked' } });
      const again = await openPage(browser.context, `${host.origin}/?key=${host.key}`);
      await again.page.waitForSelector('.toast.err:has-text("You were signed out")', { timeout: 15000 });
      assert.match(await again.page.textContent('.toast.err'), /no longer accepted/);
      assert.match(await again.page.textContent('.tbar .acct'), /Sign in to Corvane/);
      await again.page.click('.toast.err .btn:has-text("Sign in to Corvane")');
      await again.page.waitForSelector('.logincard');
      assert.equal((await invoke(host, 'auth_me')).json, null);
      await closeClean(again);
    } finally {
      await host.stop();
      await fakes.clear();
    }
  });
});
