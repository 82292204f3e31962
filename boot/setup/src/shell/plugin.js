// Calls of the shell's plug-in commands with their errors turned into {message, code}; loaded on demand.

export function pluginErrorMessage(value) {
  if (value === null || value === undefined) return '';
  if (typeof value === 'string') return value;
  if (value instanceof Error) return value.message || value.name || 'Error';
  if (typeof value === 'object') {
    for (const key of ['message', 'error', 'reason', 'code']) {
      const member = value[key];
      if (typeof member === 'string' && member !== '') return member;
      if (member && typeof member === 'object' && typeof member.message === 'string' && member.message !== '') {
        return member.message;
      }
    }
    let json;
    try {
      json = JSON.stringify(value);
    } catch {
      json = undefined;
    }
    return json && json !== '{}' ? json : 'plugin_error';
  }
  return String(value);
}

export function pluginErrorCode(value) {
  const match = /^([a-z][a-z0-9_]*)\s*(?::|$)/.exec(pluginErrorMessage(value));
  return match ? match[1] : '';
}

export async function invokePlugin(prefix, command, args) {
  try {
    return await window.__TOVANE_SHELL__.core.invoke(prefix + command, args ?? {});
  } catch (failure) {
    const error = new Error(pluginErrorMessage(failure));
    error.code = pluginErrorCode(failure);
    throw error;
  }
}
