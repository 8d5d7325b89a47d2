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
async function browserInvoke(name, args) {
  let res;
  try {
    res = await fetch('/ipc/' + encodeURIComponent(name), {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json', 'X-Window-Label': windowLabel() },
      body: JSON.stringify(args),
    });
  } catch (e) {
    throw errorText(e);
  }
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
let source = null;
let opened = null;

function browserStream() {
  if (!source) {
    source = new EventSource('/events?label=' + encodeURIComponent(windowLabel()));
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
