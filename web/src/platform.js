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
// With the page's event stream open, the answer is taken only once the events
// sent before it have been delivered, as the gtk host's one loop does.
async function browserInvoke(name, args) {
  const headers = { 'Content-Type': 'application/json', 'X-Window-Label': windowLabel() };
  if (source?.readyState === EventSource.OPEN) headers['X-Event-Stream'] = streamName;
  let res;
  try {
    res = await fetch('/ipc/' + encodeURIComponent(name), {
      method: 'POST',
      credentials: 'same-origin',
      headers,
      body: JSON.stringify(args),
    });
  } catch (e) {
    throw errorText(e);
  }
  const mark = Number(res.headers.get('X-Event-Mark'));
  if (mark > 0) await markReached(mark);
  const text = await res.text();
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
let source = null;
let opened = null;
let streamName = '';
let marked = 0; // the last mark the stream delivered
const markWaits = new Set(); // {mark, resolve}

function settleMarks(all) {
  for (const w of [...markWaits]) {
    if (all || w.mark <= marked) {
      markWaits.delete(w);
      w.resolve();
    }
  }
}

// Resolves once the stream delivered `mark`, or once it broke: events lost
// with a broken stream are not waited for.
function markReached(mark) {
  if (mark <= marked || source?.readyState !== EventSource.OPEN) return Promise.resolve();
  return new Promise((resolve) => markWaits.add({ mark, resolve }));
}

function browserStream() {
  if (!source) {
    streamName = [...crypto.getRandomValues(new Uint8Array(16))].map((b) => b.toString(16).padStart(2, '0')).join('');
    source = new EventSource(`/events?label=${encodeURIComponent(windowLabel())}&stream=${streamName}`);
    source.addEventListener('__answered', (ev) => {
      marked = Math.max(marked, Number(ev.data) || 0);
      settleMarks(false);
    });
    source.addEventListener('error', () => settleMarks(true));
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
      deliver(name, payload);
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
