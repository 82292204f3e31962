// The stopped-engine panel: starting the engine, installing it, and saving another address.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  boot_fixture, call_count, sample_config, text_of, visible_panels, wait_for, wait_for_calls, wait_for_panel,
} from './lib/boot_page.mjs';
import { bridge_calls, bridge_release, bridge_script } from './lib/fake_bridge.mjs';

const f = boot_fixture();
const down = { ok: { up: false, engine_status: null } };
const up = { ok: { up: true, engine_status: 'ok' } };

// Opens the page with an engine that never answers and waits out the 180 attempts.
async function open_down(shell = {}) {
  const page = await f.open({ shell: { engine_status: down, ...shell } });
  await page.clock.runFor(180_000);
  await wait_for_panel(page, 'state-down');
  return page;
}

test('a rejected engine_start shows its text on the stopped panel', async () => {
  const page = await open_down({ engine_start: { err: 'no bundled engine and no start_cmd configured' } });
  await page.click('#btn-start');
  await wait_for(page, async (p) => (await text_of(p, 'err')) !== '', 'error text');
  assert.deepEqual(await visible_panels(page), ['state-down']);
  assert.equal(await text_of(page, 'err'), 'Start mislukt: no bundled engine and no start_cmd configured');
});

test('after a start the page checks once a second and starts the flow over when the engine answers', async () => {
  const page = await open_down();
  await bridge_script(page, 'engine_status', [{ ...down, times: 2 }, up]);
  await page.click('#btn-start');
  await wait_for_panel(page, 'state-starting');
  await wait_for_calls(page, 'engine_start');
  assert.equal(await text_of(page, 'starting-detail'), '1s…');
  await page.clock.runFor(2_000);
  assert.equal(await text_of(page, 'starting-detail'), '3s…');
  await page.clock.runFor(1_000);
  // the third check answered: the flow starts over and its first attempt passes at once
  await wait_for_calls(page, 'navigate_to_engine');
  assert.equal(await call_count(page, 'engine_status'), 180 + 3 + 1);
  assert.deepEqual(await visible_panels(page), ['state-checking']);
});

test('no answer within the 30 checks after a start shows the time-out text', async () => {
  const page = await open_down();
  await page.click('#btn-start');
  await wait_for_calls(page, 'engine_start');
  await page.clock.runFor(29_000);
  assert.equal(await text_of(page, 'starting-detail'), '30s…');
  assert.deepEqual(await visible_panels(page), ['state-starting']);
  await page.clock.runFor(1_000);
  await wait_for_panel(page, 'state-down');
  assert.equal(await call_count(page, 'engine_status'), 180 + 30);
  assert.equal(await text_of(page, 'err'), 'Engine antwoordt niet binnen 30 s — check de installatie of de logs.');
  // a second start empties the old error first
  await page.click('#btn-start');
  await wait_for_panel(page, 'state-starting');
  assert.equal(await text_of(page, 'err'), '');
});

test('"Installeer de engine" opens the product site and leaves the page as it is', async () => {
  const page = await open_down({ open_external: { err: 'url not in allowlist: x' } });
  await page.click('#btn-install');
  await wait_for_calls(page, 'open_external');
  const [call] = await bridge_calls(page, 'open_external');
  assert.equal(call.args.url, 'https://tovane.ai');
  assert.deepEqual(await visible_panels(page), ['state-down']);
  assert.equal(await text_of(page, 'err'), '');
});

test('saving an address sends the whole configuration back with the trimmed address and starts over', async () => {
  for (const [typed, saved] of [['  http://127.0.0.1:9000  ', 'http://127.0.0.1:9000'], ['   ', '']]) {
    const page = await open_down();
    await page.click('summary');
    await page.fill('#engine-url', typed);
    await bridge_script(page, 'engine_status', up);
    await page.click('#btn-save-url');
    await wait_for_calls(page, 'navigate_to_engine');
    const [call] = await bridge_calls(page, 'set_config');
    assert.deepEqual(call.args, { cfg: { ...sample_config, engine_url: saved } }, JSON.stringify(typed));
    assert.equal(await text_of(page, 'err'), '');
  }
});

test('a failed save shows its text and stays on the stopped panel', async () => {
  for (const [what, shell, expected, set_calls] of [
    ['get_config rejected', { get_config: [{ ok: sample_config, times: 1 }, { err: 'config.json: permission denied' }] },
      'Opslaan mislukt: config.json: permission denied', 0],
    ['set_config rejected', { set_config: { err: 'no config dir' } }, 'Opslaan mislukt: no config dir', 1],
  ]) {
    const page = await open_down(shell);
    await page.click('summary');
    await page.fill('#engine-url', 'http://127.0.0.1:9000');
    await page.click('#btn-save-url');
    await wait_for(page, async (p) => (await text_of(p, 'err')) !== '', 'error text');
    assert.equal(await text_of(page, 'err'), expected, what);
    assert.equal(await call_count(page, 'set_config'), set_calls, what);
    assert.deepEqual(await visible_panels(page), ['state-down'], what);
    assert.equal(await call_count(page, 'engine_status'), 180, what);
  }
});

test('a save overtaken by "Start engine" leaves the panel and the error line to the start', async () => {
  for (const outcome of [{ ok: null }, { err: 'no config dir' }]) {
    const what = JSON.stringify(outcome);
    const page = await open_down({ set_config: { hang: true }, engine_start: { err: 'no bundled engine' } });
    await page.click('summary');
    await page.fill('#engine-url', 'http://127.0.0.1:9000');
    await page.click('#btn-save-url');
    await wait_for_calls(page, 'set_config');
    await page.click('#btn-start');
    await wait_for(page, async (p) => (await text_of(p, 'err')) !== '', 'start error');
    assert.equal(await bridge_release(page, 'set_config', outcome), true, what);
    await page.clock.runFor(5_000);
    assert.deepEqual(await visible_panels(page), ['state-down'], what);
    assert.equal(await text_of(page, 'err'), 'Start mislukt: no bundled engine', what);
    assert.equal(await call_count(page, 'engine_status'), 180, what);
  }
});
