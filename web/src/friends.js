// The account poll: keeps the unread counters and announces new friend
// notifications and chat messages. The first successful poll only learns what
// already exists, so nothing from before the start is announced.
import {
  signedIn, apiGet, refreshAccount, unreadFriendNotices, unreadChats, conversationsChanged, setAccountPoll,
  tr, navigateTo,
} from './state.js';
import { deliverNotice } from './notices.jsx';

// Poll memory for the page's life; it outlives a sign-out so that signing in
// again does not announce old items once more.
const seenNotices = new Set();
const lastAtSeen = new Map();
const unreadSeen = new Map();
let firstNoticesPoll = true;
let firstChatPoll = true;

const BODY_MAX = 90;

/** The first 90 characters of a message, with "…" when there was more. */
export function noticeBody(text) {
  const chars = Array.from(String(text ?? ''));
  return chars.length > BODY_MAX ? chars.slice(0, BODY_MAX).join('') + '…' : chars.join('');
}

// A rejected command counts as no answer, like the api command's own offline.
const get = (path) => apiGet(path).catch(() => ({ status: 0, data: null, offline: true }));

const announce = (notice) => {
  deliverNotice(notice).catch((e) => console.error(e));
};

function readNotifications(data) {
  const list = Array.isArray(data?.notifications) ? data.notifications : [];
  unreadFriendNotices.value = list.filter(
    (n) => n && !n.read && (n.type === 'FRIEND_REQUEST' || n.type === 'FRIEND_ACCEPTED'),
  ).length;
  for (const n of list) {
    if (!n || seenNotices.has(n.id)) continue;
    seenNotices.add(n.id);
    if (firstNoticesPoll || n.read) continue;
    const title = n.actor?.displayName ?? '';
    if (n.type === 'FRIEND_REQUEST') {
      announce({
        kind: 'friendRequest', title, body: tr('nFriendReq', { n: title }),
        action: { label: tr('friends'), run: () => navigateTo('/friends') },
      });
    } else if (n.type === 'FRIEND_ACCEPTED') {
      announce({ kind: 'friendAccepted', title, body: tr('nFriendAcc', { n: title }) });
    }
  }
  firstNoticesPoll = false;
}

function readChat(data) {
  unreadChats.value = Number(data?.unread) || 0;
  const list = Array.isArray(data?.conversations) ? data.conversations : [];
  let changed = false;
  for (const c of list) {
    if (!c) continue;
    // A chat read elsewhere changes its count, not its last message: the
    // list's badge must follow it too.
    const unread = Number(c.unread) || 0;
    if (unreadSeen.get(c.id) !== unread) changed = true;
    unreadSeen.set(c.id, unread);
    if (lastAtSeen.get(c.id) === c.lastAt) continue;
    lastAtSeen.set(c.id, c.lastAt);
    changed = true;
    if (firstChatPoll || c.lastMine || !c.unread) continue;
    const partner = c.user || {};
    announce({
      kind: 'message', group: partner.id, title: '💬 ' + (partner.displayName ?? ''), body: noticeBody(c.last),
      action: { label: tr('openChat'), run: () => navigateTo('/friends/' + partner.id) },
    });
  }
  if (changed) conversationsChanged.value += 1;
  firstChatPoll = false;
}

/** One account poll; does nothing while signed out. */
export async function pollAccountFeed() {
  if (!signedIn.value) return;
  const [notes, chat] = await Promise.all([get('/api/launcher/notifications'), get('/api/launcher/chat')]);
  // Signed out while the answers were on their way: they belong to the old session.
  if (!signedIn.value) return;
  if (notes.status === 401 || chat.status === 401) {
    // The back end has dropped the token already; auth_me tells the page.
    await refreshAccount();
    return;
  }
  if (notes.status === 200) readNotifications(notes.data);
  if (chat.status === 200) readChat(chat.data);
}

setAccountPoll(pollAccountFeed);
