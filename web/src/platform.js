// The front-end's one door to the back end: commands and events, with one
// transport per host. Pages use invoke() and listen() only.

const gtkBridge = () => window.webkit?.messageHandlers?.corvane;

// The window this page belongs to, as the host told it; "main" otherwise.
export const windowLabel = () => window.__CORVANE_WINDOW_LABEL__ || 'main';

const errorText = (e) => (typeof e === 'string' ? e : e && typeof e.message === 'string' ? e.message : String(e));

// gtk host: a script message handler that answers each message. The host
// resolves with the JSON answer or rejects with the error string.
function gtkInvoke(name, args) {
  return gtkBridge()
    .postMessage({ cmd: name, args, key: window.__CORVANE_INVOKE_KEY__ || '' })
    .catch((e) => {
      throw errorText(e);
    });
}

// browser host: POST /ipc/{name}; 200 carries the answer, 400 the error string.
// With the page's event stream open, the page sees answers and events in the
// order the host sent them, as the gtk host's one loop gives it: the answer is
// taken once the events sent before it have been delivered, and the events
// sent after it wait until the caller has gone on with it.
async function browserInvoke(name, args) {
  const headers = { 'Content-Type': 'application/json', 'X-Window-Label': windowLabel() };
  const named = streamOpen();
  if (named) {
    headers['X-Event-Stream'] = streamName;
    inFlight++;
  }
  let res;
  let text;
  try {
    res = await fetch('/ipc/' + encodeURIComponent(name), {
      method: 'POST',
      credentials: 'same-origin',
      headers,
      body: JSON.stringify(args),
    });
    text = await res.text();
  } catch (e) {
    if (named) answerRead();
    throw errorText(e);
  }
  const mark = Number(res.headers.get('X-Event-Mark'));
  // Claim the mark before counting the answer read: otherwise its hold
  // could be let go as one that no call is waiting for.
  const reached = mark > 0 ? markReached(mark) : null;
  if (named) answerRead();
  if (reached) await reached;
  let body = null;
  if (text !== '') {
    try {
      body = JSON.parse(text);
    } catch {
      body = text;
    }
  }
  if (res.ok) return body;
  throw typeof body === 'string' ? body : `HTTP ${res.status}`;
}

/** Calls a back-end command; resolves with its JSON answer, rejects with its error string. */
export function invoke(name, args = {}) {
  const a = args ?? {};
  return gtkBridge() ? gtkInvoke(name, a) : browserInvoke(name, a);
}

// Event name -> set of handlers; both hosts deliver into it.
const handlers = new Map();

function deliver(name, payload) {
  const set = handlers.get(name);
  if (!set) return;
  for (const h of [...set]) {
    try {
      h(payload);
    } catch (e) {
      console.error(e);
    }
  }
}

// gtk host: the host evaluates window.__corvane_emit(name, payload).
window.__corvane_emit = deliver;

// browser host: one server-sent event stream per page, opened on first use.
// Its name lets the host put a mark behind the events that precede an answer.
// What the stream brings is queued and delivered in order; at a mark, the rest
// waits until the call answered there has gone on.
let source = null;
let opened = null;
let streamName = '';
let passed = 0; // the last mark the queue passed
let inFlight = 0; // calls naming the stream whose answers are not read yet
let holding = 0; // the mark whose call the queue waits for; -1: until the next task
const claims = new Map(); // mark -> resolve of the call waiting at it
const queue = []; // {mark} or {name, payload}

const streamOpen = () => source?.readyState === EventSource.OPEN;

// The call resumes in this task's microtasks; the queue goes on in a later
// task. A message port, not a timer: a page's timers may be held back.
let resume = null;
function goOn(resolve) {
  if (!resume) {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      holding = 0;
      pump();
    };
    resume = channel.port2;
  }
  resolve();
  holding = -1;
  resume.postMessage(0);
}

function pump() {
  while (queue.length && holding === 0) {
    const item = queue.shift();
    if (item.mark === undefined) {
      deliver(item.name, item.payload);
      continue;
    }
    passed = Math.max(passed, item.mark);
    const claim = claims.get(item.mark);
    if (claim) {
      claims.delete(item.mark);
      goOn(claim);
    } else if (inFlight > 0 && streamOpen()) {
      holding = item.mark; // its answer is still on the way
    }
  }
}

// A call's answer was read, or will never be: with none left on the way, a
// mark no call claimed holds nothing back.
function answerRead() {
  inFlight--;
  if (holding > 0 && inFlight === 0 && !claims.has(holding)) {
    holding = 0;
    pump();
  }
}

// Resolves once the queue reached `mark`, or once the stream broke: events
// lost with a broken stream are not waited for.
function markReached(mark) {
  if (!streamOpen()) return Promise.resolve();
  if (holding === mark) return new Promise((resolve) => goOn(resolve));
  if (mark <= passed) return Promise.resolve();
  return new Promise((resolve) => claims.set(mark, resolve));
}

function enqueue(item) {
  queue.push(item);
  pump();
}

function browserStream() {
  if (!source) {
    streamName = [...crypto.getRandomValues(new Uint8Array(16))].map((b) => b.toString(16).padStart(2, '0')).join('');
    source = new EventSource(`/events?label=${encodeURIComponent(windowLabel())}&stream=${streamName}`);
    source.addEventListener('__answered', (ev) => enqueue({ mark: Number(ev.data) || 0 }));
    source.addEventListener('error', () => {
      for (const resolve of claims.values()) resolve();
      claims.clear();
      if (holding > 0) holding = 0;
      pump();
    });
    opened = new Promise((resolve) => {
      if (source.readyState === EventSource.OPEN) resolve();
      else source.addEventListener('open', () => resolve(), { once: true });
    });
  }
  return source;
}

const wired = new Set();

function attachBrowser(name) {
  const es = browserStream();
  if (!wired.has(name)) {
    wired.add(name);
    es.addEventListener(name, (ev) => {
      let payload = null;
      try {
        payload = JSON.parse(ev.data);
      } catch {
        payload = ev.data;
      }
      enqueue({ name, payload });
    });
  }
  return opened;
}

/**
 * Calls handler(payload) for every back-end event of that name. Resolves, once
 * the listener is attached, with a function that removes it.
 */
export async function listen(event, handler) {
  let set = handlers.get(event);
  if (!set) {
    set = new Set();
    handlers.set(event, set);
  }
  set.add(handler);
  if (!gtkBridge()) await attachBrowser(event);
  return () => {
    set.delete(handler);
  };
}
