import '../styles/friends.css';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import {
  tr, navigateTo, signedIn, apiCall, apiGet, conversationsChanged, unreadChats, openChatUser,
} from '../state.js';
import { pollAccountFeed } from '../friends.js';

const CHAT_PERIOD_MS = 4000;
const MESSAGE_MAX = 1000;

// A command that fails outright counts as no answer.
const call = (p) => p.catch(() => ({ status: 0, data: null, offline: true }));

// Entries that are not records are passed over: one odd element must not take
// the whole list down.
const isRecord = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);
const records = (v) => (Array.isArray(v) ? v.filter(isRecord) : []);

const serviceError = (r) => (typeof r?.data?.error === 'string' ? r.data.error : '');
const statusText = (r) => 'HTTP ' + r.status;
// A refused request, told as it is: the service's own words, else no answer
// at all ("offline"), else the status it answered with.
const failureText = (r) => serviceError(r) || (r.offline ? tr('offline') : statusText(r));

function Avatar({ user }) {
  const style = user?.avatarColor ? { background: user.avatarColor, color: '#031316' } : undefined;
  // The first character, not half of one (names may begin with an emoji).
  const letter = (Array.from((user && (user.displayName || user.username)) || '?')[0] || '?').toUpperCase();
  return (
    <span class="av" style={style}>
      {user?.avatarUrl ? <img src={user.avatarUrl} alt="" /> : letter}
    </span>
  );
}

const onlineText = (u) => tr(u?.online ? 'online' : 'offline');

function SignInCard() {
  return (
    <div class="content frpg empty">
      <div class="lbl c">{tr('friendsTitle')}</div>
      <h1>{tr('friendsSignIn')}</h1>
      <p class="soft">{tr('friendsSignInP')}</p>
      <button class="btn cy" onClick={() => navigateTo('/login')}>{tr('signIn')}</button>
    </div>
  );
}

// A friend request, incoming or sent, with its buttons.
function RequestRow({ user, children }) {
  return (
    <div class="fr req">
      <Avatar user={user} />
      <div class="frn">
        <div>{user.displayName}</div>
        <div class="mu sm">@{user.username}</div>
      </div>
      <span class="fra">{children}</span>
    </div>
  );
}

export function FriendsPage({ sub }) {
  return signedIn.value ? <FriendsView friendId={routeId(sub)} /> : <SignInCard />;
}

function routeId(sub) {
  try {
    return sub ? decodeURIComponent(sub) : '';
  } catch {
    return sub;
  }
}

function FriendsView({ friendId }) {
  const [friends, setFriends] = useState(null);
  const [convs, setConvs] = useState([]);
  // The page error, and whether a load set it: a reload clears its own
  // error but leaves the answer to a friend action readable.
  const [error, setError] = useState({ text: '', fromLoad: false });
  const [addText, setAddText] = useState('');
  // What an add answered, shown by the field it came from.
  const [addError, setAddError] = useState('');
  const alive = useRef(true);
  useEffect(() => () => {
    alive.current = false;
  }, []);

  const load = async () => {
    const [f, c] = await Promise.all([call(apiGet('/api/launcher/friends')), call(apiGet('/api/launcher/chat'))]);
    if (!alive.current) return;
    if (f.status === 200) {
      setFriends(f.data || {});
      setError((e) => (e.fromLoad ? { text: '', fromLoad: false } : e));
    } else {
      setError({ text: f.offline ? tr('offline') : statusText(f), fromLoad: true });
    }
    if (c.status === 200) setConvs(records(c.data?.conversations));
    await call(apiCall('POST', '/api/launcher/notifications', {}));
    if (!alive.current) return;
    await pollAccountFeed();
  };

  const changed = conversationsChanged.value;
  useEffect(() => {
    load().catch((e) => console.error(e));
  }, [changed]);

  const act = async (body) => {
    const r = await call(apiCall('POST', '/api/launcher/friends', body));
    if (!alive.current) return;
    const adding = body.action === 'add';
    if (r.status === 200) {
      if (adding) {
        setAddError('');
        setAddText('');
      } else setError({ text: '', fromLoad: false });
    } else {
      const text = failureText(r);
      if (adding) setAddError(text);
      else setError({ text, fromLoad: false });
    }
    await load();
  };
  const run = (body) => act(body).catch((e) => console.error(e));

  const onAdd = (e) => {
    e.preventDefault();
    const username = addText.trim();
    if (username) run({ action: 'add', username });
  };

  const list = (k) => records(friends?.[k]);
  const all = list('friends');
  const incoming = list('incoming');
  const outgoing = list('outgoing');
  const unreadOf = (id) => {
    const c = convs.find((x) => x.user?.id === id);
    return Number(c?.unread) || 0;
  };
  const chatFriend = friendId ? all.find((u) => String(u.id) === friendId) : null;
  // No list has come yet and the last load failed: nothing to show or pick.
  const unloaded = !friends && error.fromLoad;

  return (
    <div class="content frpg">
      <div class="panel frlist">
        <h1 class="lbl c">
          {tr('friendsTitle')}
          {friends ? ` · ${all.filter((u) => u.online).length} / ${all.length} ${tr('online')}` : ''}
        </h1>
        {error.text ? <div class="warn sm">{unloaded ? tr('friendsLoadFail', { e: error.text }) : error.text}</div> : null}
        {incoming.length > 0 ? (
          <>
            <div class="lbl mt">{tr('friendReqs')} ({incoming.length})</div>
            {incoming.map((u) => (
              <RequestRow key={u.id} user={u}>
                <button class="btn gr sm" onClick={() => run({ action: 'accept', userId: u.id })}>{tr('accept')}</button>
                <button class="btn ol sm" onClick={() => run({ action: 'decline', userId: u.id })}>{tr('decline')}</button>
              </RequestRow>
            ))}
          </>
        ) : null}
        {unloaded ? null : <div class="lbl mt">{tr('friendsAll')}</div>}
        {friends && all.length === 0 ? <div class="soft sm">{tr('friendsNone')}</div> : null}
        {all.map((u) => {
          const unread = unreadOf(u.id);
          return (
            <a key={u.id} href={'#/friends/' + encodeURIComponent(u.id)} class={'fr' + (String(u.id) === friendId ? ' on' : '')}>
              <Avatar user={u} />
              <span class={'dot' + (u.online ? ' on' : '')} />
              <div class="frn">
                <div>{u.displayName}</div>
                <div class="mu sm">{u.nowPlaying?.title ? '▶ ' + u.nowPlaying.title : onlineText(u)}</div>
              </div>
              {unread > 0 ? <span class="pill on xs">{unread}</span> : null}
            </a>
          );
        })}
        {outgoing.length > 0 ? (
          <>
            <div class="lbl mt">{tr('friendsSent')}</div>
            {outgoing.map((u) => (
              <RequestRow key={u.id} user={u}>
                <button class="btn ol sm" onClick={() => run({ action: 'cancel', userId: u.id })}>{tr('cancel')}</button>
              </RequestRow>
            ))}
          </>
        ) : null}
        <form class="fradd" onSubmit={onAdd}>
          <input type="text" value={addText} placeholder={tr('friendAddPh')} onInput={(e) => setAddText(e.currentTarget.value)} />
          <button class="btn cy sm" type="submit">{tr('friendAdd')}</button>
        </form>
        {addError ? <div class="warn sm fradderr" role="alert">{addError}</div> : null}
      </div>
      <div class="panel frchat">
        {chatFriend ? (
          <Chat key={chatFriend.id} user={chatFriend} />
        ) : (
          <>
            <div class="lbl c">{tr('chat')}</div>
            <div class="frhint soft">
              {unloaded ? tr('chatNoFriends') : unreadChats.value > 0 ? tr('chatUnread', { n: unreadChats.value }) : tr('chatPick')}
            </div>
          </>
        )}
      </div>
    </div>
  );
}

function Chat({ user }) {
  const id = user.id;
  const path = '/api/launcher/chat/' + encodeURIComponent(id);
  const [messages, setMessages] = useState([]);
  const [error, setError] = useState('');
  const [text, setText] = useState('');
  const lastAt = useRef(null);
  const box = useRef(null);
  const toBottom = useRef(false);

  // Appends what is not shown yet: the timer and a send can both bring the same message.
  const append = (list) =>
    setMessages((shown) => {
      const ids = new Set(shown.map((m) => m.id));
      const fresh = list.filter((m) => !ids.has(m.id));
      return fresh.length ? [...shown, ...fresh] : shown;
    });

  useEffect(() => {
    let open = true;
    openChatUser.value = id;
    lastAt.current = null;
    call(apiGet(path)).then((r) => {
      if (!open) return;
      if (r.status === 200) {
        const list = records(r.data?.messages);
        setMessages(list);
        setError('');
        lastAt.current = list.length ? list[list.length - 1].at : null;
        toBottom.current = true;
        pollAccountFeed().catch((e) => console.error(e));
      } else {
        setError(failureText(r));
      }
    });
    const timer = setInterval(() => {
      if (document.hidden) return;
      const q = lastAt.current ? '?after=' + encodeURIComponent(lastAt.current) : '';
      call(apiGet(path + q)).then((r) => {
        if (!open || r.status !== 200) return;
        const list = records(r.data?.messages);
        if (!list.length) return;
        append(list);
        lastAt.current = list[list.length - 1].at;
        toBottom.current = true;
      });
    }, CHAT_PERIOD_MS);
    return () => {
      open = false;
      clearInterval(timer);
      if (openChatUser.value === id) openChatUser.value = null;
    };
  }, [id]);

  useLayoutEffect(() => {
    if (!toBottom.current || !box.current) return;
    toBottom.current = false;
    box.current.scrollTop = box.current.scrollHeight;
  });

  // One send at a time: a second Enter or click while the first is on its way
  // would post the same message again. The ref holds before the next render.
  const sending = useRef(false);
  const [busy, setBusy] = useState(false);
  const send = async (e) => {
    e.preventDefault();
    const body = text.trim();
    if (!body || sending.current) return;
    sending.current = true;
    setBusy(true);
    let r;
    try {
      r = await call(apiCall('POST', path, { body }));
    } finally {
      sending.current = false;
      setBusy(false);
    }
    if (r.status === 200) {
      const m = r.data?.message;
      setText('');
      setError('');
      if (m) {
        append([m]);
        lastAt.current = m.at;
        toBottom.current = true;
      }
    } else {
      setError(failureText(r));
    }
  };

  return (
    <div class="chat">
      <div class="chathead">
        <Avatar user={user} />
        <div>
          <div>{user.displayName}</div>
          <div class="mu sm">@{user.username} · {onlineText(user)}</div>
        </div>
      </div>
      <div class="msgs" ref={box}>
        {messages.length === 0 ? <div class="soft sm">{tr('chatEmpty')}</div> : null}
        {messages.map((m) => (
          <div key={m.id} class={'msg' + (m.mine ? ' me' : '')} title={localTime(m.at)}>{m.body}</div>
        ))}
      </div>
      {error ? <div class="warn sm">{error}</div> : null}
      <form class="chatin" onSubmit={(e) => send(e).catch((x) => console.error(x))}>
        <input type="text" value={text} maxLength={MESSAGE_MAX} placeholder={tr('chatPh')} readOnly={busy}
          aria-busy={busy ? 'true' : undefined} onInput={(e) => setText(e.currentTarget.value)} />
        <button class="btn cy sm" type="submit" disabled={busy}>{tr('send')}</button>
      </form>
    </div>
  );
}

function localTime(at) {
  const d = new Date(at);
  return Number.isNaN(d.getTime()) ? '' : d.toLocaleString();
}
