import '../styles/login.css';
import { useEffect, useRef, useState } from 'preact/hooks';
import {
  platformState, tr, navigateTo, flashMessage, invokeCommand, refreshAccount, errText,
} from '../state.js';

const MIN_POLL_MS = 1500;
// The longest delay a timer holds; a longer one fires at once, again and again.
const MAX_TIMER_MS = 2 ** 31 - 1;

// Seconds from the service; anything that is not a number counts as none.
const seconds = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

// The service's interval, but never faster than 1.5 s, never longer than a
// timer holds and never past the code's expiry (whose tick ends the flow).
function pollPeriodMs(interval, expiresIn) {
  let ms = Math.min((seconds(interval) ?? 0) * 1000, MAX_TIMER_MS);
  const expires = seconds(expiresIn);
  if (expires !== null) ms = Math.min(ms, expires * 1000);
  return Math.max(MIN_POLL_MS, ms);
}

const openOutside = (url) => invokeCommand('plugin:opener|open_url', { url }).catch(() => {});

// A device-code answer the page can work with; the service answers its own
// errors as JSON too, and those must not pass for a code to show.
function startProblem(answer) {
  if (answer && typeof answer === 'object' && typeof answer.device_code === 'string' && answer.device_code) return '';
  if (answer && typeof answer === 'object') {
    for (const key of ['error', 'message']) if (typeof answer[key] === 'string' && answer[key]) return answer[key];
  }
  return 'error';
}

export function LoginPage() {
  const [answer, setAnswer] = useState(null);
  const [error, setError] = useState('');
  // The error is that the sign-in could not start: no code came, nothing to approve.
  const [startFailed, setStartFailed] = useState(false);
  // Signed in, but the sign-in could not be stored: why, until the user goes on.
  const [unsaved, setUnsaved] = useState('');
  // Each flow has its own number; answers of an abandoned flow go nowhere.
  const flow = useRef(0);
  const timer = useRef(null);

  const stop = () => {
    clearInterval(timer.current);
    timer.current = null;
    flow.current += 1;
  };

  const poll = (a, id) => {
    // Without an "expires_in" only the service's own answer ends the flow.
    const expires = seconds(a.expires_in);
    const deadline = expires === null ? Infinity : Date.now() + expires * 1000;
    const fail = (word) => {
      stop();
      setAnswer(null);
      setError(word);
    };
    const tick = async () => {
      if (id !== flow.current) return;
      if (Date.now() >= deadline) {
        fail('expired');
        return;
      }
      let r;
      try {
        r = await invokeCommand('auth_poll', { deviceCode: a.device_code });
      } catch {
        r = { status: 'pending' }; // a short network loss must not end the sign-in
      }
      if (id !== flow.current) return;
      const status = r && r.status;
      if (status === 'ok') {
        stop();
        refreshAccount();
        flashMessage('👋 ' + (r.user?.displayName ?? ''));
        if (typeof r.saveError === 'string' && r.saveError) {
          setAnswer(null);
          setUnsaved(r.saveError);
          return;
        }
        navigateTo('/home');
      } else if (status === 'denied' || status === 'expired') {
        fail(status);
      } else if (status === 'error' && typeof r.error === 'string' && r.error) {
        fail(tr('signInRefused', { e: r.error })); // the service's answer can't become a sign-in
      }
    };
    timer.current = setInterval(tick, pollPeriodMs(a.interval, a.expires_in));
  };

  const start = async () => {
    stop();
    const id = flow.current;
    setError('');
    setStartFailed(false);
    setUnsaved('');
    setAnswer(null);
    let a;
    try {
      a = await invokeCommand('auth_start');
    } catch (e) {
      if (id === flow.current) {
        setStartFailed(true);
        setError(errText(e));
      }
      return;
    }
    if (id !== flow.current) return;
    const problem = startProblem(a);
    if (problem) {
      setStartFailed(true);
      setError(problem);
      return;
    }
    setAnswer(a);
    poll(a, id);
  };

  useEffect(() => {
    start();
    return stop; // leaving the page abandons the sign-in
  }, []);

  const register = String(platformState.value.apiBase || '').replace(/\/+$/, '') + '/register';

  let body;
  if (unsaved) {
    body = (
      <>
        <div class="err unsaved">{tr('signInUnsaved', { e: unsaved })}</div>
        <button class="btn gr" onClick={() => navigateTo('/home')}>{tr('continue')}</button>
      </>
    );
  } else if (answer) {
    body = (
      <>
        <div class="devcode">{String(answer.user_code ?? '')}</div>
        <div class="waiting">
          <span class="spin" />
          <span>{tr('waiting')}</span>
        </div>
        <button
          class="btn ol sm again"
          onClick={() => typeof answer.verification_uri_complete === 'string' && openOutside(answer.verification_uri_complete)}
        >
          {tr('openAgain')} ↗
        </button>
      </>
    );
  } else if (error) {
    body = (
      <>
        <div class="err">{error}</div>
        <button class="btn gr" onClick={start}>{tr('retry')}</button>
      </>
    );
  } else {
    body = <div class="devcode skel">····-····</div>;
  }

  return (
    <div class="content center">
      <div class="logincard">
        <img class="loginlogo" src="/icon.svg" alt="" width="44" height="44" />
        <div class="lbl c">{tr('account')}</div>
        <h1>{tr('loginTitle')}</h1>
        {/* Only with a code on screen is there a code to approve and a page opened for it. */}
        <p class="soft">{tr(answer ? 'loginLead' : error && startFailed ? 'loginStartFailed' : 'loginLeadNoCode')}</p>
        {body}
        <div class="loginfoot">
          <div>
            <span class="mu">{tr('noAccount')}</span>{' '}
            <button class="linkbtn create" onClick={() => openOutside(register)}>{tr('createAccount')} ↗</button>
          </div>
          <button class="linkbtn back" onClick={() => navigateTo('/home')}>{tr('back')}</button>
        </div>
      </div>
    </div>
  );
}
