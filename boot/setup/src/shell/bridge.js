// The page's only way to the shell: calls and events through the injected bridge object.

const bridgeApi = () => (typeof window === 'undefined' ? undefined : window.__TOVANE_SHELL__);

// The error code of a strict call made while the page runs without the shell.
export const missingBridgeCode = 'shell_bridge_missing';

export function hasShellBridge() {
  return !!bridgeApi();
}

// Strict call: rejects without the bridge, passes the command's own error value on unchanged.
export function invokeShell(command, args) {
  const api = bridgeApi();
  if (!api) {
    const error = new Error(missingBridgeCode);
    error.code = missingBridgeCode;
    return Promise.reject(error);
  }
  return api.core.invoke(command, args ?? {});
}

// Soft call: null without the bridge or when the command fails.
export async function invokeShellSoft(command, args) {
  const api = bridgeApi();
  if (!api) return null;
  try {
    return await api.core.invoke(command, args ?? {});
  } catch (error) {
    console.warn(`[surface] invoke ${command} failed:`, error);
    return null;
  }
}

// Subscribes to a shell event; the returned function cancels, also before the shell confirmed.
export function listenShell(eventName, handler) {
  const api = bridgeApi();
  if (!api || !api.event || typeof api.event.listen !== 'function') return () => {};
  let cancelled = false;
  let unlisten = null;
  const callQuietly = (fn) => {
    try {
      const result = fn();
      if (result && typeof result.catch === 'function') result.catch(() => {});
    } catch {
      // a failing unlisten has nothing left to undo
    }
  };
  try {
    Promise.resolve(api.event.listen(eventName, handler)).then(
      (fn) => {
        if (typeof fn !== 'function') return;
        if (cancelled) callQuietly(fn);
        else unlisten = fn;
      },
      () => {},
    );
  } catch {
    // a subscription that cannot be made leaves nothing to cancel
  }
  return () => {
    cancelled = true;
    if (unlisten) {
      const fn = unlisten;
      unlisten = null;
      callQuietly(fn);
    }
  };
}

// The operation's value, or the fallback when it fails or the time runs out first.
export function withTimeCap(operation, milliseconds, fallback) {
  return new Promise((resolve) => {
    let settled = false;
    const settle = (value) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      resolve(value);
    };
    const timer = setTimeout(() => settle(fallback), milliseconds);
    Promise.resolve()
      .then(() => (typeof operation === 'function' ? operation() : operation))
      .then(settle, () => settle(fallback));
  });
}

// A readable text for any error value: a text, an {kind, detail} object or an Error.
export function errorText(value) {
  if (typeof value === 'string') return value;
  if (value !== null && value !== undefined) {
    if (value.detail !== undefined && value.detail !== null) return String(value.detail);
    if (value.message !== undefined && value.message !== null) return String(value.message);
  }
  return String(value);
}

export const sleep = (milliseconds) => new Promise((resolve) => setTimeout(resolve, milliseconds));
