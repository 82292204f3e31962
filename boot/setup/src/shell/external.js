// Opens a web address in the user's browser, through the shell when it is there.
import { hasShellBridge } from './bridge.js';
import { isMobileApp } from './platform.js';
import { isUrlAllowed } from './link_allowlist.js';

function failureMessage(error) {
  if (typeof error === 'string') return error;
  if (error && error.message) return error.message;
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}

// The page's own fallback keeps to the shell's allowlist, so a refused address stays refused.
function openInNewContext(url) {
  if (!isUrlAllowed(url)) throw new Error(`url not in allowlist: ${url}`);
  window.open(url, '_blank', 'noopener');
}

async function openOnMobile(invoke, url) {
  const failures = [];
  for (const command of ['open_external', 'plugin:opener|open_url']) {
    try {
      await invoke(command, { url });
      return;
    } catch (error) {
      failures.push(`${command}: ${failureMessage(error)}`);
    }
  }
  throw new Error(failures.join(' | '));
}

export async function openExternal(url) {
  if (hasShellBridge()) {
    const invoke = (cmd, args) => window.__TOVANE_SHELL__.core.invoke(cmd, args);
    if (isMobileApp) return openOnMobile(invoke, url);
    try {
      await invoke('open_external', { url });
      return;
    } catch (error) {
      console.warn('[surface] invoke open_external failed:', error);
    }
  }
  openInNewContext(url);
}
