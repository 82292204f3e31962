// The fake page bridge itself, as page tests rely on it: scripted answers, events, held calls, top frame only.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launch_browser } from './lib/browser.mjs';
import { start_fake_engine } from './lib/fake_engine.mjs';
import { bridge_calls, bridge_emit, bridge_release, install_bridge } from './lib/fake_bridge.mjs';

let engine;
let browser;
before(async () => {
  engine = await start_fake_engine();
  browser = await launch_browser();
});
after(async () => {
  await browser?.close();
  await engine?.stop();
});

async function open(script, globals) {
  const context = await browser.newContext();
  await install_bridge(context, script, globals);
  const page = await context.newPage();
  await page.goto(engine.url + '/');
  return page;
}

test('answers follow the script in order, rejections carry their value, unscripted commands reject', async () => {
  const page = await open({ engine_status: [{ ok: { up: false }, times: 2 }, { ok: { up: true } }], ollama_install: { err: { kind: 'net', detail: 'x' } } });
  const outcome = await page.evaluate(async () => {
    const shell = window.__TOVANE_SHELL__;
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
    return [
      await settle(shell.core.invoke('engine_status')),
      await settle(shell.core.invoke('engine_status')),
      await settle(shell.core.invoke('engine_status')),
      await settle(shell.core.invoke('engine_status')),
      await settle(shell.core.invoke('ollama_install', { a: 1 })),
      await settle(shell.core.invoke('get_config')),
      window.__TOVANE_DESKTOP__.surface,
      window.__TOVANE_SETUP_MODE,
    ];
  });
  assert.deepEqual(outcome, [
    { ok: { up: false } }, { ok: { up: false } }, { ok: { up: true } }, { ok: { up: true } },
    { err: { kind: 'net', detail: 'x' } }, { err: 'unscripted command: get_config' }, 'desktop-win', 'none',
  ]);
  const calls = await bridge_calls(page, 'ollama_install');
  assert.deepEqual(calls.map((c) => c.args), [{ a: 1 }]);
});

test('events reach their listeners until they unlisten; window calls are recorded', async () => {
  const page = await open({}, { __TOVANE_SETUP_MODE: 'fresh' });
  await page.evaluate(async () => {
    window.got = [];
    window.stop = await window.__TOVANE_SHELL__.event.listen('tovane://engine-status', (e) => window.got.push(e));
    await window.__TOVANE_SHELL__.window.minimize();
    window.resizable = await window.__TOVANE_SHELL__.window.isResizable();
  });
  await bridge_emit(page, 'tovane://engine-status', { up: true, engine_status: 'ok' });
  await bridge_emit(page, 'tovane://other', {});
  await page.evaluate(() => window.stop());
  await bridge_emit(page, 'tovane://engine-status', { up: false, engine_status: null });
  const got = await page.evaluate(() => window.got);
  assert.deepEqual(got, [{ event: 'tovane://engine-status', id: 1, payload: { up: true, engine_status: 'ok' } }]);
  assert.equal(await page.evaluate(() => window.resizable), true);
  assert.equal(await page.evaluate(() => window.__TOVANE_SETUP_MODE), 'fresh');
  assert.deepEqual((await bridge_calls(page)).map((c) => c.command), ['event.listen', 'window.minimize', 'window.isResizable']);
});

test('a held call settles when the test releases it', async () => {
  const page = await open({ ollama_start: { hang: true } });
  await page.evaluate(() => {
    window.outcome = 'pending';
    window.__TOVANE_SHELL__.core.invoke('ollama_start').then(() => { window.outcome = 'resolved'; }, (e) => { window.outcome = e; });
  });
  assert.equal(await page.evaluate(() => window.outcome), 'pending');
  assert.equal(await bridge_release(page, 'ollama_start', { err: 'ollama not installed' }), true);
  assert.equal(await page.evaluate(() => window.outcome), 'ollama not installed');
  assert.equal(await bridge_release(page, 'ollama_start', { ok: null }), false);
});

test('only the top frame gets the bridge', async () => {
  const page = await open({});
  const framed = await page.evaluate(() => new Promise((resolve) => {
    const frame = document.createElement('iframe');
    frame.src = location.origin + '/';
    frame.onload = () => resolve(typeof frame.contentWindow.__TOVANE_SHELL__);
    document.body.append(frame);
  }));
  assert.equal(framed, 'undefined');
  assert.equal(await page.evaluate(() => typeof window.__TOVANE_SHELL__), 'object');
});
