// The boot page's hand-off to the engine's interface.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { boot_fixture, call_count, text_of, visible_panels, wait_for, wait_for_calls } from './lib/boot_page.mjs';
import { bridge_calls } from './lib/fake_bridge.mjs';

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

test('a rejected engine_url keeps the default engine address', async () => {
  const page = await f.open({ shell: { engine_url: { err: 'boom' } } });
  // whatever answers at the default address, the fake engine at the scripted one is never asked
  await wait_for(page, async (p) => (await call_count(p, 'navigate_to_engine')) > 0 ||
    (await visible_panels(p)).includes('state-models'), 'the model gate');
  assert.equal(await call_count(page, 'engine_url'), 1);
  assert.equal((await f.engine.requests()).length, 0);
});
