// The cloud sign-in: the login page in the system browser, the return through "tovane://auth",
// the code exchange at the web site, and the watch for return addresses.
import { hasShellBridge, invokeShellSoft, listenShell } from '../shell/bridge.js';
import { isIOS } from '../shell/platform.js';
import { openSignIn } from './open_sign_in.js';
import { cloudOrigin, siteOrigin } from './origins.js';
import { codeChallenge, currentPkce, readPkce, removePkce } from './pkce.js';
import { tokenIdentity } from './identity.js';

export const returnPrefix = 'tovane://auth';
export const bearerKey = 'tovane_bearer_token';
export const identityKey = 'tovane_nuvaro_identity';
const linkKey = 'tovane_link';

// The start button's rule: empty, or some text, "@", some text, "." and some text.
export const hasEmailShape = (value) => value === '' || /^.+@.+\..+$/.test(value);

// Only a plain single-mailbox address goes to the login page as a hint.
const isHint = (value) => /^[^@\s]+@[^@\s]+$/.test(value);

export function loginUrl({ state, challenge, hint }) {
  const params = [
    ['redirect', returnPrefix],
    ['state', state],
    ['code_challenge', challenge],
    ['code_challenge_method', 'S256'],
  ];
  if (isHint(hint ?? '')) params.push(['login_hint', hint]);
  return `${siteOrigin}/login/?${params.map(([k, v]) => `${k}=${encodeURIComponent(v)}`).join('&')}`;
}

function store(storage, key, value) {
  try {
    window[storage].setItem(key, value);
  } catch {
    // a value that cannot be kept leaves the sign-in working for this screen
  }
}

export function storedBearerToken() {
  try {
    return window.sessionStorage.getItem(bearerKey);
  } catch {
    return null;
  }
}

export async function startCloudLogin(hint) {
  const { verifier, state } = currentPkce();
  const url = loginUrl({ state, challenge: await codeChallenge(verifier), hint });
  if (!(isIOS && hasShellBridge())) {
    await openSignIn(url);
    return;
  }
  let answer;
  try {
    answer = await openSignIn(url);
  } catch (error) {
    removePkce();
    throw error;
  }
  if (await completeCloudLogin(answer?.url)) {
    window.location.reload();
    return;
  }
  const incomplete = new Error('login_incomplete');
  incomplete.code = 'incomplete';
  throw incomplete;
}

// True when the return address completed a sign-in; never throws.
export async function completeCloudLogin(returnUrl) {
  try {
    const parsed = new URL(returnUrl);
    const code = parsed.searchParams.get('code');
    if (!code) return false;
    const kept = readPkce();
    if (!kept || typeof kept.state !== 'string' || !kept.state || kept.state !== parsed.searchParams.get('state')) return false;
    // removed before the request, so one code is exchanged at most once
    removePkce();
    const response = await fetch(`${siteOrigin}/app-auth.php?a=exchange`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ code, code_verifier: kept.verifier }),
    });
    if (!response.ok) return false;
    const token = JSON.parse(await response.text())?.token;
    if (typeof token !== 'string' || token === '') return false;
    store('sessionStorage', bearerKey, token);
    store('localStorage', linkKey, JSON.stringify({ kind: 'cloud', at: new Date().toISOString(), n: '', chosen: true }));
    const identity = tokenIdentity(token);
    if (identity) store('localStorage', identityKey, JSON.stringify(identity));
    return true;
  } catch {
    return false;
  }
}

const firstUrl = (value) => {
  const url = Array.isArray(value) ? value[0] : value;
  return typeof url === 'string' && url !== '' ? url : null;
};

// Whether a return address carries the state of the stored PKCE pair.
export function hasStoredState(returnUrl) {
  try {
    const kept = readPkce();
    const state = new URL(returnUrl).searchParams.get('state');
    return typeof kept?.state === 'string' && kept.state !== '' && kept.state === state;
  } catch {
    return false;
  }
}

// Hands every return address, from the deep-link event and the current-link query, to the callback;
// its second argument tells {current: true} for the query's answer.
export function watchDeepLinks(callback) {
  let watching = true;
  const unlisten = listenShell('deep-link://new-url', (event) => {
    const url = firstUrl(event?.payload ?? event);
    if (watching && url) callback(url, { current: false });
  });
  invokeShellSoft('plugin:deep-link|get_current').then((answer) => {
    const url = firstUrl(answer);
    if (watching && url) callback(url, { current: true });
  });
  return () => {
    watching = false;
    unlisten();
  };
}

export function keepIdentity(identity) {
  store('localStorage', identityKey, JSON.stringify(identity));
}

// Any answer of the cloud service within the time counts, whatever its status; the answer itself
// is not read, so the check needs no cross-origin permission.
export async function cloudReachable(timeoutMs = 6000) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    await fetch(`${cloudOrigin}/api/health`, { mode: 'no-cors', cache: 'no-store', signal: controller.signal });
    return true;
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
}
