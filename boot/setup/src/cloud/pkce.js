// The PKCE pair of the cloud sign-in: a verifier and a state kept in local storage for ten minutes.

export const pkceKey = 'tovane_pkce';
export const pkceLifetimeMs = 600_000;

function base64url(bytes) {
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function randomText(length) {
  const bytes = new Uint8Array(length);
  crypto.getRandomValues(bytes);
  return base64url(bytes);
}

// The S256 challenge: SHA-256 of the verifier's UTF-8 bytes, base64url without padding.
export async function codeChallenge(verifier) {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier));
  return base64url(new Uint8Array(digest));
}

export function readPkce() {
  try {
    const record = JSON.parse(window.localStorage.getItem(pkceKey));
    return record && typeof record === 'object' ? record : null;
  } catch {
    return null;
  }
}

export function removePkce() {
  try {
    window.localStorage.removeItem(pkceKey);
  } catch {
    // nothing kept, nothing to remove
  }
}

// The stored pair while it is younger than ten minutes (its time is never renewed), else a new one.
export function currentPkce(now = Date.now()) {
  const kept = readPkce();
  if (kept && typeof kept.verifier === 'string' && kept.verifier && typeof kept.state === 'string' && kept.state) {
    const at = Number(kept.at) || 0;
    if (now - at < pkceLifetimeMs) return { verifier: kept.verifier, state: kept.state };
  }
  const fresh = { verifier: randomText(32), state: randomText(16), at: now };
  try {
    window.localStorage.setItem(pkceKey, JSON.stringify(fresh));
  } catch {
    // the sign-in can still start; its return then finds no pair and goes back to the form
  }
  return { verifier: fresh.verifier, state: fresh.state };
}
