// Friends, chat and the account poll in Chromium against the program on the
// browser host and the fake account services: what the poll announces and
// when, the Friends page's list, its actions and the chat with its timer.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { invoke, openBrowser, openPage, waitFor, closeClean } from './lib/host.mjs';
import { programSkip, signIn, startFakes, startProgram } from './lib/program.mjs';

const skip = programSkip();
const POLL_ENV = { CORVANE_TEST_POLL_MS: '300' };

const sent = async (fakes, method, path) =>
  (await fakes.requests()).filter((r) => r.method === method && r.path === path);
const count = async (fakes, method, path) => (await sent(fakes, method, path)).length;

// Waits until the poll has run `n` more times (counted at the fakes).
async function morePolls(fakes, n = 3) {
  const start = await count(fakes, 'GET', '/api/launcher/notifications');
  await waitFor(async () => (await count(fakes, 'GET', '/api/launcher/notifications')) >= start + n, { what: `${n} polls` });
}

const waitBadge = (page, text) =>
  page.waitForFunction((t) => (document.querySelector('.side a[href="#/friends"] .pill')?.textContent ?? '') === t, text);
const toastTitles = (page) => page.$$eval('.toast b', (bs) => bs.map((b) => b.textContent));

describe('friends, chat and the account poll', { skip }, () => {
  let browser;
  before(async () => {
    browser = await openBrowser({ locale: 'en-US' });
  });
  after(async () => {
    await browser?.close();
  });

  test('the poll learns first and announces only what arrives later; a 401 signs out', async () => {
    const fakes = await startFakes();
    const host = await startProgram(fakes, { env: POLL_ENV });
    try {
      // No unread chat, three unread friend requests before the program looks.
      const account = await fakes.account();
      await fakes.setAccount({ ...account, unread: {} });
      await fakes.notification('FRIEND_REQUEST', 'u-1006');
      await fakes.notification('FRIEND_REQUEST', 'u-1007');

      // Signed out: the card, whose button opens the sign-in page.
      const { page, errors, violations } = await openPage(browser.context, `${host.origin}/?key=${host.key}#/friends`);
      await page.waitForSelector('.content.frpg.empty h1:has-text("Sign in to see your friends")', { timeout: 15000 });
      assert.equal(await page.textContent('.frpg.empty .lbl.c'), 'Friends');
      await page.click('.frpg.empty .btn.cy');
      assert.equal(await page.evaluate(() => location.hash), '#/login');
      assert.equal(await count(fakes, 'GET', '/api/launcher/notifications'), 0, 'no poll while signed out');

      await signIn(host, fakes);
      await page.evaluate(() => (location.hash = '/home'));
      await page.reload();
      await waitBadge(page, '3');
      await morePolls(fakes);
      assert.deepEqual(await toastTitles(page), [], 'nothing from before the start is announced');

      // A fourth request: one notice, whose action opens the Friends page.
      await fakes.notification('FRIEND_REQUEST', 'u-1004');
      await page.waitForSelector('.toast b:text-is("Bram the Builder")');
      await waitBadge(page, '4');
      await morePolls(fakes);
      assert.deepEqual(await toastTitles(page), ['Bram the Builder'], 'announced once');
      const toast = page.locator('.toast', { has: page.locator('b:text-is("Bram the Builder")') });
      assert.equal(await toast.locator('div.sm').textContent(), 'sent you a friend request');

      // An accepted request: its own text, the "ok" look and no action.
      await fakes.notification('FRIEND_ACCEPTED', 'u-1005');
      const accepted = page.locator('.toast', { has: page.locator('b:text-is("quietfox")') });
      await accepted.waitFor();
      assert.equal(await accepted.locator('div.sm').textContent(), 'accepted your friend request');
      assert.equal(await accepted.getAttribute('class'), 'toast ok');
      assert.equal(await accepted.locator('.btn').count(), 0);

      // A long message: the body is cut to 90 characters and an ellipsis.
      const long = 'abcdefghij'.repeat(9) + 'KLMNO';
      await fakes.message('u-1003', long);
      const msgToast = page.locator('.toast', { has: page.locator('b:text-is("💬 Lunaria")') });
      await msgToast.waitFor();
      assert.equal(await msgToast.locator('div.sm').textContent(), long.slice(0, 90) + '…');
      await waitBadge(page, '6'); // four requests, the accepted one and the message

      // Its action opens that friend's chat.
      await msgToast.locator('button.btn', { hasText: 'Open chat' }).click();
      assert.equal(await page.evaluate(() => location.hash), '#/friends/u-1003');
      await page.waitForSelector('.chat .chathead:has-text("Lunaria")');
      await page.waitForSelector(`.msgs .msg:text-is("${long}")`);

      // A 401 from the service: the sign-out check, then the card and no more polls.
      await fakes.script({ method: 'GET', path: '/api/launcher/notifications', status: 401, body: { error: 'Unauthorized' }, times: 1 });
      await page.waitForSelector('.content.frpg.empty', { timeout: 15000 });
      await page.waitForSelector('.tbar .acct.ghost');
      const polls = await count(fakes, 'GET', '/api/launcher/notifications');
      await page.waitForTimeout(900);
      assert.equal(await count(fakes, 'GET', '/api/launcher/notifications'), polls, 'signed out: the poll does nothing');

      await closeClean({ page, errors, violations });
    } finally {
      await host.stop();
      await fakes.stop();
    }
  });

  test('the Friends page: list, chat with its timer, sending and friend actions', async () => {
    const fakes = await startFakes();
    const host = await startProgram(fakes, { env: POLL_ENV });
    try {
      await signIn(host, fakes);
      const { page, errors, violations } = await openPage(browser.context, `${host.origin}/?key=${host.key}`);
      // One unread chat message and one friend request, learnt by the first poll.
      await waitBadge(page, '2');
      await fakes.clear();

      await page.evaluate(() => (location.hash = '/friends'));
      await page.waitForSelector('.frlist .lbl.c:has-text("Friends · 2 / 3 online")');
      await morePolls(fakes);
      assert.equal(await count(fakes, 'POST', '/api/launcher/notifications'), 1, 'marked read once per load');
      assert.deepEqual((await sent(fakes, 'POST', '/api/launcher/notifications'))[0].body, '{}');
      assert.equal(await count(fakes, 'GET', '/api/launcher/friends'), 1);
      await waitBadge(page, '1');

      const rows = await page.$$eval('.frlist a.fr', (as) => as.map((a) => [a.getAttribute('href'), a.innerText.replace(/\s+/g, ' ').trim()]));
      assert.deepEqual(rows, [
        ['#/friends/u-1002', 'F Ferrox ▶ Corvane Survival 1'],
        ['#/friends/u-1003', 'L Lunaria online'],
        ['#/friends/u-1004', 'B Bram the Builder offline'],
      ]);
      assert.deepEqual(await page.$$eval('.frlist a.fr .dot', (ds) => ds.map((d) => d.className)), ['dot on', 'dot on', 'dot']);
      assert.deepEqual(await page.$eval('a.fr[href="#/friends/u-1002"] .av', (a) => [getComputedStyle(a).backgroundColor, getComputedStyle(a).color]),
        ['rgb(224, 160, 48)', 'rgb(3, 19, 22)']);
      assert.equal(await page.textContent('.frlist .lbl.mt >> nth=0'), 'Friend requests (1)');
      assert.match(await page.innerText('.fr.req:has-text("quietfox")'), /@quietfox/);
      assert.match(await page.innerText('.fr.req:has-text("Mossy")'), /Cancel/);
      assert.equal(await page.textContent('.frchat .frhint'), '1 unread message – pick a friend on the left.');

      // The chat: history, marked own messages, the unread count cleared.
      await page.click('a.fr[href="#/friends/u-1002"]');
      await page.waitForSelector('a.fr.on[href="#/friends/u-1002"]');
      await page.waitForSelector('.chat .msgs .msg >> nth=2');
      assert.equal(await page.textContent('.chathead'), 'FFerrox@ferrox · online');
      assert.deepEqual(await page.$$eval('.msgs .msg', (ms) => ms.map((m) => [m.className, m.textContent, m.title !== ''])), [
        ['msg', 'are you on tonight?', true], ['msg me', 'yes, after dinner', true], ['msg', 'meet at the spawn market', true],
      ]);
      await waitBadge(page, '');
      // The list's count beside the friend goes with the side badge.
      await page.waitForSelector('a.fr[href="#/friends/u-1002"] .pill', { state: 'detached' });

      // A toast that comes meanwhile stays clear of the message box and its button.
      await fakes.message('u-1003', 'are you around?');
      const toast = await page.waitForSelector('.toasts .toast', { timeout: 15000 });
      const [t, form] = [await toast.boundingBox(), await page.locator('.chatin').boundingBox()];
      assert.ok(t.y + t.height <= form.y || t.y >= form.y + form.height || t.x + t.width <= form.x,
        `the toast ${JSON.stringify(t)} covers the message box ${JSON.stringify(form)}`);

      // The timer asks for what came after the last message and appends it once.
      await fakes.message('u-1002', 'see you there');
      await page.waitForSelector('.msg:text-is("see you there")', { timeout: 10000 });
      const asked = await sent(fakes, 'GET', '/api/launcher/chat/u-1002');
      assert.ok(asked.some((r) => r.query === 'after=2025-01-14T18%3A04%3A05.000Z'), JSON.stringify(asked.map((r) => r.query)));
      const ticks = asked.length;
      await waitFor(async () => (await count(fakes, 'GET', '/api/launcher/chat/u-1002')) >= ticks + 1, { what: 'another chat tick' });
      await page.waitForTimeout(200);
      assert.equal(await page.locator('.msg', { hasText: 'see you there' }).count(), 1);

      // The input takes 1,000 characters and refuses the next one.
      const input = page.locator('.chatin input');
      assert.equal(await input.getAttribute('placeholder'), 'Write a message…');
      await input.fill('y'.repeat(1000));
      await input.press('End');
      await input.press('z');
      assert.equal((await input.inputValue()).length, 1000);
      assert.ok(!(await input.inputValue()).includes('z'));

      // A failed send keeps the text: the service's error, else the status it
      // answered with; a refusal is not "offline".
      await fakes.script({ method: 'POST', path: '/api/launcher/chat/u-1002', status: 403, body: { error: 'You are muted' }, times: 1 });
      await page.click('.chatin button');
      await page.waitForSelector('.chat .warn:text-is("You are muted")');
      for (const [status, answer] of [[500, { body: {} }], [503, { text: '' }]]) {
        await fakes.script({ method: 'POST', path: '/api/launcher/chat/u-1002', status, ...answer, times: 1 });
        await page.click('.chatin button');
        await page.waitForSelector(`.chat .msgs + .warn:text-is("HTTP ${status}")`);
      }
      assert.equal((await input.inputValue()).length, 1000, 'the typed text stays');
      // No answer at all: the offline text.
      const offlineSend = (route) => {
        const a = JSON.parse(route.request().postData() || '{}');
        if (a.method !== 'POST' || a.path !== '/api/launcher/chat/u-1002') return route.continue();
        return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ status: 0, data: null, offline: true }) });
      };
      await page.route('**/ipc/api', offlineSend);
      await page.click('.chatin button');
      await page.waitForSelector('.chat .msgs + .warn:text-is("offline")');
      await page.unroute('**/ipc/api', offlineSend);

      // A good send: shown once (the timer does not repeat it), the input
      // emptied, the error gone.
      await input.fill('  on my way  ');
      await input.press('Enter');
      await page.waitForSelector('.msg.me:text-is("on my way")');
      assert.equal(await input.inputValue(), '');
      assert.equal(await page.$('.chat .warn'), null);
      const tick = await count(fakes, 'GET', '/api/launcher/chat/u-1002');
      await waitFor(async () => (await count(fakes, 'GET', '/api/launcher/chat/u-1002')) >= tick + 1, { what: 'a chat tick' });
      await page.waitForTimeout(200);
      assert.equal(await page.locator('.msg', { hasText: 'on my way' }).count(), 1);

      // A slow answer: a second Enter and a click meanwhile send nothing more;
      // the text stays in view until the answer empties the box. The answer
      // is held here until both have been tried.
      const before = await count(fakes, 'POST', '/api/launcher/chat/u-1002');
      let release;
      const held = new Promise((r) => (release = r));
      let sends = 0;
      const hold = async (route) => {
        const a = JSON.parse(route.request().postData() || '{}');
        if (a.method !== 'POST' || a.path !== '/api/launcher/chat/u-1002') return route.continue();
        sends += 1;
        await held;
        return route.continue();
      };
      await page.route('**/ipc/api', hold);
      await input.fill('just once');
      await input.press('Enter');
      await waitFor(() => sends > 0, { what: 'the send' });
      await input.press('Enter');
      await page.locator('.chatin button').click({ force: true });
      await page.locator('.chatin').evaluate((f) => f.requestSubmit());
      assert.equal(await input.inputValue(), 'just once', 'the message stays visible while it is sent');
      release();
      await page.waitForSelector('.msg.me:text-is("just once")');
      await page.unroute('**/ipc/api', hold);
      assert.equal(await input.inputValue(), '');
      assert.equal(sends, 1, 'one send');
      assert.equal(await count(fakes, 'POST', '/api/launcher/chat/u-1002'), before + 1, 'one request');

      // The user's own message elsewhere: no notice, but the open page reloads.
      const loads = await count(fakes, 'GET', '/api/launcher/friends');
      const own = await invoke(host, 'api', { method: 'POST', path: '/api/launcher/chat/u-1004', body: { body: 'hello bram' } });
      assert.equal(own.json.status, 200, own.text);
      await waitFor(async () => (await count(fakes, 'GET', '/api/launcher/friends')) > loads, { what: 'a reload' });
      await morePolls(fakes);
      assert.ok(!(await toastTitles(page)).includes('💬 Bram the Builder'));

      // An empty text sends nothing.
      const posts = await count(fakes, 'POST', '/api/launcher/chat/u-1002');
      await input.fill('   ');
      await input.press('Enter');
      await page.waitForTimeout(300);
      assert.equal(await count(fakes, 'POST', '/api/launcher/chat/u-1002'), posts);

      // Friend actions: an unknown username shows the service's text.
      await page.fill('.fradd input', 'nobody-here');
      await page.click('.fradd button');
      await page.waitForSelector('.fradd + .warn:text-is("No player with that username")');
      await morePolls(fakes, 2);
      assert.equal(await page.textContent('.fradd + .warn'), 'No player with that username', 'the reload keeps the answer');
      assert.equal(await page.inputValue('.fradd input'), 'nobody-here');

      await page.fill('.fradd input', ' voidwalker ');
      await page.click('.fradd button');
      await page.waitForSelector('.fr.req:has-text("Voidwalker")');
      assert.equal(await page.$('.frlist .warn'), null);
      assert.equal(await page.inputValue('.fradd input'), '');

      await page.click('.fr.req:has-text("quietfox") .btn.gr');
      await page.waitForSelector('.frlist .lbl.c:has-text("Friends · 2 / 4 online")');
      assert.equal(await page.$('.lbl:has-text("Friend requests")'), null);

      // A failing reload after an action shows its status.
      await fakes.script({ method: 'GET', path: '/api/launcher/friends', status: 500, body: {}, times: 1 });
      await page.click('.fr.req:has-text("Mossy") .btn.ol');
      await page.waitForSelector('.frlist > .warn:text-is("HTTP 500")');

      // An action that gets no answer at all shows the offline text and keeps the name.
      const offlineAdd = (route) => {
        const a = JSON.parse(route.request().postData() || '{}');
        if (a.method !== 'POST' || a.path !== '/api/launcher/friends') return route.continue();
        return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ status: 0, data: null, offline: true }) });
      };
      await page.route('**/ipc/api', offlineAdd);
      await page.fill('.fradd input', 'steve');
      await page.click('.fradd button');
      await page.waitForSelector('.fradd + .warn:text-is("offline")');
      assert.equal(await page.inputValue('.fradd input'), 'steve');
      await page.unroute('**/ipc/api', offlineAdd);

      const bodies = (await sent(fakes, 'POST', '/api/launcher/friends')).map((r) => JSON.parse(r.body));
      assert.deepEqual(bodies, [
        { action: 'add', username: 'nobody-here' },
        { action: 'add', username: 'voidwalker' },
        { action: 'accept', userId: 'u-1005' },
        { action: 'cancel', userId: 'u-1006' },
      ]);

      await closeClean({ page, errors, violations });
    } finally {
      await host.stop();
      await fakes.stop();
    }
  });

  test('with the service gone: the friends could not be loaded, and Add friend says why by its field', async () => {
    const fakes = await startFakes();
    const host = await startProgram(fakes);
    try {
      await signIn(host, fakes);
      const { page, errors, violations } = await openPage(browser.context, `${host.origin}/?key=${host.key}`);
      // The first poll learnt one unread message; then the service goes away.
      await waitBadge(page, '2');
      await fakes.stop();
      await page.evaluate(() => (location.hash = '/friends'));
      await page.waitForSelector('.frlist > .warn:text-is("Your friends couldn\'t be loaded (offline).")');
      assert.equal(await page.$('.frlist .lbl.mt'), null, 'no empty list heading');
      assert.equal(await page.textContent('.frchat .frhint'), 'Chat opens once your friends have loaded.');

      await page.fill('.fradd input', 'steve');
      await page.click('.fradd button');
      await page.waitForSelector('.fradd + .warn:text-is("offline")');
      const [form, warn] = [await page.locator('.fradd').boundingBox(), await page.locator('.fradd + .warn').boundingBox()];
      assert.ok(warn.y >= form.y + form.height && warn.y - (form.y + form.height) < 20, `the error ${JSON.stringify(warn)} is by the field ${JSON.stringify(form)}`);
      assert.equal(await page.inputValue('.fradd input'), 'steve');
      await closeClean({ page, errors, violations });
    } finally {
      await host.stop();
      await fakes.stop();
    }
  });

  test('entries that are not records in the friends and chat answers are passed over', async () => {
    const fakes = await startFakes();
    const host = await startProgram(fakes);
    try {
      await signIn(host, fakes);
      const user = (id, name, extra = {}) => ({ id, username: name.toLowerCase(), displayName: name, ...extra });
      await fakes.script({
        method: 'GET', path: '/api/launcher/friends', status: 200, times: -1,
        body: {
          friends: [null, user('u-1', 'Ferrox', { online: true }), 7, 'u-2', [], user('u-3', 'Lunaria')],
          incoming: [null, user('u-4', 'Quietfox'), false],
          outgoing: [[], user('u-5', 'Mossy'), 'x'],
        },
      });
      await fakes.script({
        method: 'GET', path: '/api/launcher/chat/u-1', status: 200, times: -1,
        body: { messages: [null, { id: 'm-1', body: 'hello', at: '2025-01-14T18:00:00.000Z', mine: false }, 3] },
      });
      const { page, errors, violations } = await openPage(browser.context, `${host.origin}/?key=${host.key}#/friends/u-1`);
      await page.waitForSelector('.frlist h1:has-text("Friends · 1 / 2 online")', { timeout: 15000 });
      assert.deepEqual(await page.$$eval('.frlist a.fr .frn > div:first-child', (ds) => ds.map((d) => d.textContent)), ['Ferrox', 'Lunaria']);
      assert.deepEqual(await page.$$eval('.fr.req .frn > div:first-child', (ds) => ds.map((d) => d.textContent)), ['Quietfox', 'Mossy']);
      await page.waitForSelector('.msgs .msg:text-is("hello")');
      assert.equal(await page.locator('.msgs .msg').count(), 1);
      await closeClean({ page, errors, violations });
    } finally {
      await host.stop();
      await fakes.stop();
    }
  });
});
