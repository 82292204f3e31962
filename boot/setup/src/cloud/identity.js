// Who signed in: read from the token's payload, or asked of the local engine with the token.
import { engineBaseUrl } from '../engine/engine_access.js';
import { isLoopbackUrl } from '../engine/loopback.js';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const firstText = (...values) => values.find((v) => typeof v === 'string' && v !== '');

// `CloudIdentity` from a user profile; null for anything that is not an object.
export function identityFromProfile(profile) {
  if (!isObject(profile)) return null;
  const email = typeof profile.email === 'string' ? profile.email : '';
  const mailbox = email ? email.split('@')[0] : '';
  return {
    displayName: firstText(profile.display_name, profile.name, mailbox) ?? 'Nuvaro',
    email,
    plan: typeof profile.plan === 'string' ? profile.plan : '',
  };
}

function decodeBase64url(text) {
  if (!/^[A-Za-z0-9_-]*$/.test(text)) throw new Error('not base64url');
  const padded = text.replace(/-/g, '+').replace(/_/g, '/') + '='.repeat((4 - (text.length % 4)) % 4);
  return Uint8Array.from(atob(padded), (c) => c.charCodeAt(0));
}

export function tokenIdentity(token) {
  try {
    const parts = String(token).split('.');
    if (parts.length < 2) return null;
    const json = new TextDecoder('utf-8', { fatal: true }).decode(decodeBase64url(parts[1]));
    return identityFromProfile(JSON.parse(json));
  } catch {
    return null;
  }
}

// The engine's view of the token's owner, with the organisation. The token only ever goes to an
// engine on this computer: a configured remote engine gets no lookup.
export async function lookupCloudIdentity(token) {
  try {
    const base = await engineBaseUrl();
    if (!isLoopbackUrl(base)) return null;
    const response = await fetch(base + '/api/auth/nuvaro/proxy/me', {
      method: 'GET',
      headers: { Authorization: `Bearer ${token}` },
    });
    if (!response.ok) return null;
    const body = JSON.parse(await response.text());
    const profile = isObject(body) ? (body.user ?? body.data ?? body) : body;
    const identity = identityFromProfile(profile);
    if (!identity) return null;
    const tenant = isObject(profile.tenant) ? profile.tenant.name : undefined;
    return { ...identity, org: firstText(profile.tenant_name, tenant, profile.organization, profile.company) ?? '' };
  } catch {
    return null;
  }
}
