// The boot page's hand-off to the engine's interface.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  boot_fixture, call_count, text_of, visible_panels, wait_for, wait_for_calls, wait_for_panel,
} from './lib/boot_page.mjs';
import { bridge_calls, bridge_release, bridge_script } from './lib/fake_bridge.mjs';

const f = boot_fixture();

test('the hand-off calls navigate_to_engine once, without arguments, and the page changes nothing more', async () => {
  const page = await f.open();
  await wait_for_calls(page, 'navigate_to_engine');
  await page.clock.runFor(60_000);
  const calls = await bridge_calls(page);
  assert.deepEqual(calls.map((c) => c.command), ['engine_status', 'engine_url', 'ollama_status', 'navigate_to_engine']);
  assert.deepEqual(calls[3].args, {});
  assert.deepEqual(await visible_panels(page), ['state-checking']);
  assert.equal(await text_of(page, 'handoff-err'), '');
});

test('a rejected hand-off shows its text to the user', async () => {
  for (const [error, text] of [
    ['main window missing', 'main window missing'],
    [{ kind: 'nav', detail: 'bad engine url: relative URL without a base' }, 'bad engine url: relative URL without a base'],
  ]) {
    const page = await f.open({ shell: { navigate_to_engine: { err: error } } });
    await wait_for(page, async (p) => (await text_of(p, 'handoff-err')) !== '', 'hand-off error');
    assert.equal(await text_of(page, 'handoff-err'), 'Kon niet naar de app navigeren: ' + text);
    assert.equal(await page.isVisible('#handoff-err'), true);
    assert.deepEqual(await visible_panels(page), ['state-checking']);
  }
});

test('one hand-off runs at a time: the skip link is ignored while a hand-off is pending', async () => {
  const ollama = (installed, running) => ({ ok: { installed, running, managed: false, supported: true, os_version: '', path: null } });
  for (const [what, ollama_status, by_skip] of [
    // Ollama starts on the first check: the flow hands off while the Ollama panel still shows
    ['the flow\'s own hand-off', [{ ...ollama(true, false), times: 1 }, ollama(true, true)], false],
    ['a double click on the skip link', ollama(false, false), true],
  ]) {
    const page = await f.open({ shell: { ollama_status, navigate_to_engine: { hang: true } } });
    await wait_for_panel(page, 'state-ollama');
    if (!by_skip) await wait_for_calls(page, 'navigate_to_engine');
    await page.dblclick('#ollama-skip');
    await page.click('#ollama-skip');
    await wait_for_calls(page, 'navigate_to_engine');
    await page.clock.runFor(30_000);
    assert.equal(await call_count(page, 'navigate_to_engine'), 1, what);

    // once the pending one failed, the link hands off again and the old text goes
    assert.equal(await bridge_release(page, 'navigate_to_engine', { err: 'main window missing' }), true, what);
    await wait_for(page, async (p) => (await text_of(p, 'handoff-err')) !== '', 'hand-off error');
    assert.equal(await text_of(page, 'handoff-err'), 'Kon niet naar de app navigeren: main window missing', what);
    await bridge_script(page, 'navigate_to_engine', { ok: null });
    await page.click('#ollama-skip');
    await wait_for_calls(page, 'navigate_to_engine', 2);
    await page.clock.runFor(1_000);
    assert.equal(await call_count(page, 'navigate_to_engine'), 2, what);
    assert.equal(await text_of(page, 'handoff-err'), '', what);
  }
});

test('a rejected engine_url keeps the default engine address', async () => {
  const page = await f.open({ shell: { engine_url: { err: 'boom' } } });
  // whatever answers at the default address, the fake engine at the scripted one is never asked
  await wait_for(page, async (p) => (await call_count(p, 'navigate_to_engine')) > 0 ||
    (await visible_panels(p)).includes('state-models'), 'the model gate');
  assert.equal(await call_count(page, 'engine_url'), 1);
  assert.equal((await f.engine.requests()).length, 0);
});
