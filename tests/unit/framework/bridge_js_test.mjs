// The page bridge script in a JavaScript engine, against a fake webview message channel.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';
import { readFileSync } from 'node:fs';

const source = readFileSync(new URL('../../../src/framework/bridge.js', import.meta.url), 'utf8')
  .replaceAll('__TOVANE_BRIDGE_TOKEN__', 'tok-1')
  .replaceAll('__TOVANE_BRIDGE_HANDLER__', 'tovane_bridge')
  .replaceAll('__TOVANE_BRIDGE_MAX_BYTES__', '400');

// An element of a small tree: a tag, its attributes and its parent; closest() knows the selector
// forms the bridge uses (tag names and attribute tests).
class FakeElement {
  constructor(tag, attributes = {}, parent = null) {
    this.tag = tag;
    this.attributes = attributes;
    this.parent = parent;
  }
  hasAttribute(name) { return name in this.attributes; }
  matches(selector) {
    const attr = /^\[([\w-]+)(?:="([^"]*)")?\]$/.exec(selector);
    if (!attr) return this.tag === selector;
    return this.hasAttribute(attr[1]) && (attr[2] === undefined || this.attributes[attr[1]] === attr[2]);
  }
  closest(selectors) {
    const list = selectors.split(',').map((s) => s.trim());
    for (let e = this; e; e = e.parent) if (list.some((s) => e.matches(s))) return e;
    return null;
  }
}

function page({ subFrame = false } = {}) {
  const posted = [];
  const domListeners = {};
  const win = {
    webkit: { messageHandlers: { tovane_bridge: { postMessage(text) { posted.push(JSON.parse(text)); } } } },
    document: { addEventListener(type, fn) { domListeners[type] = fn; } },
    Element: FakeElement,
    console,
  };
  win.window = win;
  win.top = subFrame ? {} : win;
  vm.createContext(win);
  vm.runInContext(source, win);
  const reply = (id, ok, value) => win.__TOVANE_SHELL_RECEIVE__({ kind: 'reply', id, ok, value });
  return { win, posted, domListeners, reply, shell: win.__TOVANE_SHELL__ };
}

const tick = () => new Promise((resolve) => setImmediate(resolve));

test('invoke posts one message with the token and settles with the answer', async () => {
  const { shell, posted, reply } = page();
  const ok = shell.core.invoke('get_config');
  const failed = shell.core.invoke('set_config', { cfg: { a: [1] } });
  assert.deepEqual(posted, [
    { token: 'tok-1', id: 1, cmd: 'get_config', args: '{}' },
    { token: 'tok-1', id: 2, cmd: 'set_config', args: '{"cfg":{"a":[1]}}' },
  ]);
  reply(2, false, { kind: 'net', detail: 'x' });
  reply(1, true, { engine_url: 'http://localhost:8765' });
  assert.deepEqual(await ok, { engine_url: 'http://localhost:8765' });
  await assert.rejects(failed, (e) => e.kind === 'net' && e.detail === 'x');
  reply(1, true, 'late'); // an answer for a settled call is ignored
});

test('a call whose message is longer than the shell reads is refused without posting', async () => {
  const max = 400;
  const empty = Buffer.byteLength(JSON.stringify({ token: 'tok-1', id: 1, cmd: 'echo', args: JSON.stringify({ v: '' }) }));
  // Filled with characters of 1 to 4 UTF-8 bytes up to exactly the limit, then one byte more.
  for (const fill of ['a', '\u00e9', '\u20ac', '\u{1F600}']) {
    const per = Buffer.byteLength(fill);
    const count = Math.floor((max - empty) / per);
    const text = fill.repeat(count) + 'a'.repeat(max - empty - count * per);
    const fits = page();
    fits.shell.core.invoke('echo', { v: text });
    assert.equal(fits.posted.length, 1, `filled with ${fill}`);
    const over = page();
    await assert.rejects(over.shell.core.invoke('echo', { v: text + 'a' }),
      (e) => e === `bridge message of ${max + 1} bytes is longer than the ${max} allowed`);
    assert.deepEqual(over.posted, []);
  }
});

test('listen subscribes through the shell and unlisten stops the handler', async () => {
  const { win, shell, posted, reply } = page();
  const seen = [];
  const listening = shell.event.listen('tovane://engine-status', (e) => seen.push(e));
  assert.deepEqual(posted[0], { token: 'tok-1', id: 1, cmd: 'plugin:event|listen', args: '{"event":"tovane://engine-status"}' });
  reply(1, true, 7);
  const unlisten = await listening;
  win.__TOVANE_SHELL_RECEIVE__({ kind: 'event', event: 'tovane://engine-status', payload: { up: true } });
  win.__TOVANE_SHELL_RECEIVE__({ kind: 'event', event: 'other', payload: 1 });
  assert.deepEqual(JSON.parse(JSON.stringify(seen)), [{ event: 'tovane://engine-status', id: 7, payload: { up: true } }]);
  const done = unlisten();
  assert.deepEqual(posted[1].cmd, 'plugin:event|unlisten');
  assert.deepEqual(JSON.parse(posted[1].args), { event: 'tovane://engine-status', eventId: 7 });
  reply(2, true, null);
  await done;
  win.__TOVANE_SHELL_RECEIVE__({ kind: 'event', event: 'tovane://engine-status', payload: { up: false } });
  assert.equal(seen.length, 1);
});

test('the window namespace calls the window commands', async () => {
  const { shell, posted } = page();
  shell.window.minimize();
  shell.window.toggleMaximize();
  shell.window.close();
  shell.window.isResizable();
  shell.window.isMaximizable();
  assert.deepEqual(posted.map((m) => m.cmd), [
    'plugin:window|minimize', 'plugin:window|toggle_maximize', 'plugin:window|close',
    'plugin:window|is_resizable', 'plugin:window|is_maximizable',
  ]);
});

test('drag regions move the window on a primary press and toggle maximise on a double press', async () => {
  const { posted, domListeners } = page();
  const press = (target, button, detail) => domListeners.mousedown({ target, button, detail, preventDefault() {} });
  const bar = new FakeElement('div', { 'data-tovane-drag-region': '' });
  const title = new FakeElement('span', {}, bar);
  press(bar, 0, 1);
  press(title, 0, 2);
  press(bar, 2, 1);
  press(new FakeElement('div'), 0, 1);
  assert.deepEqual(posted.map((m) => m.cmd), ['plugin:window|start_dragging', 'plugin:window|internal_toggle_maximize']);
});

test('a press on a control inside a drag region is left to the control', async () => {
  const { posted, domListeners } = page();
  let prevented = 0;
  const press = (target) => domListeners.mousedown({ target, button: 0, detail: 1, preventDefault() { prevented++; } });
  const bar = new FakeElement('div', { 'data-tovane-drag-region': '' });
  const close = new FakeElement('button', {}, bar);
  press(close);
  press(new FakeElement('svg', {}, close));
  press(new FakeElement('a', {}, bar));
  press(new FakeElement('div', { role: 'button' }, bar));
  press(new FakeElement('input', {}, bar));
  assert.deepEqual(posted, []);
  assert.equal(prevented, 0);
  press(new FakeElement('button', { 'data-tovane-drag-region': '' }, bar));
  assert.deepEqual(posted.map((m) => m.cmd), ['plugin:window|start_dragging']);
});

test('the bridge cannot be replaced and a sub-frame gets none', async () => {
  const { win, shell } = page();
  vm.runInContext('try { window.__TOVANE_SHELL__ = {}; } catch (e) {} try { window.__TOVANE_SHELL__.core.invoke = null; } catch (e) {}', win);
  assert.equal(win.__TOVANE_SHELL__, shell);
  assert.equal(typeof shell.core.invoke, 'function');
  const frame = page({ subFrame: true });
  assert.equal(frame.win.__TOVANE_SHELL__, undefined);
  await tick();
});
