// A stand-in for the shell's page bridge `window.__TOVANE_SHELL__`, injected before the page's
// scripts. It records every call and answers from a per-test script:
//   script = { command: answer | [answer, ...] }
//   answer = { ok: value } resolves, { err: value } rejects, { hang: true } never settles,
//            plus optional delay_ms (on the page's clock) and times (how often a list entry is used,
//            once by default; the last entry of a list is used for ever).
// The page handle window.__fakeBridge lets a test change the script, emit events and settle held calls.
// A command without a script rejects with "unscripted command: NAME", so unexpected calls show up.

export const default_desktop_globals = {
  __TOVANE_DESKTOP__: { surface: 'desktop-win', os: 'win', shortcut: 'Alt+Space', appVersion: '2.1.15' },
  __TOVANE_SETUP_MODE: 'none',
};

// Runs inside the page at document start.
function install_fake_bridge({ script, globals }) {
  if (window.top !== window) return; // the shell's bridge lives in the top frame only
  for (const [name, value] of Object.entries(globals || {})) window[name] = value;

  const answers = new Map(Object.entries(script || {}).map(([k, v]) => [k, Array.isArray(v) ? v.map((a) => ({ ...a })) : v]));
  const calls = [];
  const held = [];
  const listeners = [];
  let next_listener = 1;
  let next_event = 1;

  function next_answer(command) {
    const entry = answers.get(command);
    if (!Array.isArray(entry)) return entry;
    const first = entry[0];
    if (entry.length > 1 && (first.times === undefined || --first.times <= 0)) entry.shift();
    return first;
  }

  function settle(answer, resolve, reject) {
    if ('err' in answer) reject(answer.err);
    else resolve(answer.ok === undefined ? null : answer.ok);
  }

  function invoke(command, args = {}) {
    calls.push({ command, args: JSON.parse(JSON.stringify(args ?? {})), at: Date.now() });
    const answer = next_answer(command);
    return new Promise((resolve, reject) => {
      if (!answer) return reject('unscripted command: ' + command);
      if (answer.hang) return held.push({ command, resolve, reject });
      if (answer.delay_ms) setTimeout(() => settle(answer, resolve, reject), answer.delay_ms);
      else settle(answer, resolve, reject);
    });
  }

  function window_call(name, value) {
    return () => {
      calls.push({ command: 'window.' + name, args: {}, at: Date.now() });
      return Promise.resolve(value);
    };
  }

  window.__TOVANE_SHELL__ = {
    core: { invoke },
    event: {
      listen(event, handler) {
        const id = next_listener++;
        listeners.push({ id, event, handler });
        calls.push({ command: 'event.listen', args: { event }, at: Date.now() });
        return Promise.resolve(() => {
          const i = listeners.findIndex((l) => l.id === id);
          if (i >= 0) listeners.splice(i, 1);
        });
      },
    },
    window: {
      minimize: window_call('minimize'),
      toggleMaximize: window_call('toggleMaximize'),
      close: window_call('close'),
      isResizable: window_call('isResizable', true),
      isMaximizable: window_call('isMaximizable', true),
    },
  };

  // The test's handle on the fake; not part of the bridge.
  Object.defineProperty(window, '__fakeBridge', {
    value: {
      calls,
      script(command, answer) {
        answers.set(command, Array.isArray(answer) ? answer.map((a) => ({ ...a })) : answer);
      },
      emit(event, payload) {
        const id = next_event++;
        for (const l of listeners.filter((x) => x.event === event)) l.handler({ event, id, payload });
      },
      // Settles the oldest held call of a command with an answer; false when none is held.
      release(command, answer) {
        const i = held.findIndex((h) => h.command === command);
        if (i < 0) return false;
        const [h] = held.splice(i, 1);
        settle(answer, h.resolve, h.reject);
        return true;
      },
      listening(event) {
        return listeners.filter((l) => l.event === event).length;
      },
    },
  });
}

// Installs the fake bridge into every page of a browser context before the page's scripts run.
export async function install_bridge(context, script = {}, globals = default_desktop_globals) {
  await context.addInitScript(install_fake_bridge, { script, globals });
}

// The calls the page made so far, optionally only those of one command.
export async function bridge_calls(page, command) {
  const calls = await page.evaluate(() => window.__fakeBridge.calls);
  return command ? calls.filter((c) => c.command === command) : calls;
}

export function bridge_script(page, command, answer) {
  return page.evaluate(([c, a]) => window.__fakeBridge.script(c, a), [command, answer]);
}

export function bridge_emit(page, event, payload) {
  return page.evaluate(([e, p]) => window.__fakeBridge.emit(e, p), [event, payload]);
}

export function bridge_release(page, command, answer) {
  return page.evaluate(([c, a]) => window.__fakeBridge.release(c, a), [command, answer]);
}
