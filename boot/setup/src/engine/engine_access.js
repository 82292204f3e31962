// How every wizard screen reaches the engine: its base address and the request forms.
import { hasShellBridge, invokeShellSoft } from '../shell/bridge.js';

let cachedBase = null;
let joined = false;

const withoutTrailingSlash = (url) => url.replace(/\/+$/, '');

export async function engineBaseUrl() {
  if (cachedBase) return cachedBase;
  let url = joined ? await invokeShellSoft('engine_url') : await invokeShellSoft('engine_url_local');
  if (!joined && !url) url = await invokeShellSoft('engine_url');
  if (typeof url === 'string' && url !== '') {
    cachedBase = withoutTrailingSlash(url);
    return cachedBase;
  }
  // not cached: the next request asks the shell again
  return hasShellBridge() ? 'http://localhost:8765' : '';
}

// After a join to a team server every later request goes through the effective address.
export function preferEffectiveEngineUrl() {
  joined = true;
  cachedBase = null;
}

export async function engineFetch(path, options) {
  return fetch((await engineBaseUrl()) + path, options);
}

function timeoutSignal(milliseconds) {
  if (typeof AbortSignal !== 'undefined' && typeof AbortSignal.timeout === 'function') {
    return AbortSignal.timeout(milliseconds);
  }
  if (typeof AbortController !== 'undefined') {
    const controller = new AbortController();
    setTimeout(() => controller.abort(), milliseconds);
    return controller.signal;
  }
  return undefined;
}

export async function engineGetJson(path) {
  try {
    const response = await engineFetch(path, { method: 'GET', signal: timeoutSignal(30000) });
    if (!response.ok) return null;
    return JSON.parse(await response.text());
  } catch {
    return null;
  }
}

export async function engineRequest(method, path, body, base, token) {
  const url = (base ?? (await engineBaseUrl())) + path;
  const headers = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  try {
    const response = await fetch(url, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    let data = null;
    try {
      data = JSON.parse(await response.text());
    } catch {
      data = null;
    }
    return { ok: response.ok, status: response.status, data };
  } catch (error) {
    return { ok: false, status: 0, data: null, error: error?.message ?? String(error) };
  }
}

export async function engineHealthy() {
  return !!(await engineGetJson('/api/health'));
}
