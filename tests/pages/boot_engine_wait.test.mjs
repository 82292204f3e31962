// The boot page's engine wait: 180 attempts one second apart, the hint, and the stopped state.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  boot_fixture, call_count, is_hidden, sample_config, text_of, visible_panels, wait_for, wait_for_calls, wait_for_panel,
} from './lib/boot_page.mjs';

const f = boot_fixture();
const down = { ok: { up: false, engine_status: null } };
const up = { ok: { up: true, engine_status: 'ok' } };

test('an engine that answers at the first attempt leaves the wait untouched and hands off', async () => {
  const page = await f.open();
  await wait_for_calls(page, 'navigate_to_engine');
  assert.equal(await call_count(page, 'engine_status'), 1);
  assert.equal(await text_of(page, 'checking-msg'), 'Tovane engine starten…');
  assert.equal(await is_hidden(page, 'checking-alt'), true);
  assert.deepEqual(await visible_panels(page), ['state-checking']);
});

test('the hint and the server button show from the ninth failed attempt on, not before', async () => {
  const page = await f.open({ shell: { engine_status: down } });
  await wait_for_calls(page, 'engine_status', 1);
  assert.equal(await text_of(page, 'checking-msg'), 'Tovane engine starten… (1s)');
  await page.clock.runFor(7_000);
  assert.equal(await call_count(page, 'engine_status'), 8);
  assert.equal(await text_of(page, 'checking-msg'), 'Tovane engine starten… (8s)');
  assert.equal(await is_hidden(page, 'checking-alt'), true);
  await page.clock.runFor(1_000);
  assert.equal(await call_count(page, 'engine_status'), 9);
  assert.equal(await text_of(page, 'checking-msg'), 'Tovane engine starten… (9s)');
  assert.equal(await is_hidden(page, 'checking-alt'), false);
  assert.equal(await page.isVisible('#btn-server-wait'), true);
});

test('an engine that comes up during the wait ends it at that attempt', async () => {
  const page = await f.open({ shell: { engine_status: [{ ...down, times: 4 }, up] } });
  await page.clock.runFor(10_000);
  await wait_for_calls(page, 'navigate_to_engine');
  assert.equal(await call_count(page, 'engine_status'), 5);
  assert.equal(await text_of(page, 'checking-msg'), 'Tovane engine starten… (4s)');
  assert.equal(await call_count(page, 'engine_url'), 1);
});

test('180 failed attempts show the stopped engine with the configured address', async () => {
  const page = await f.open({
    shell: { engine_status: down, get_config: { ok: { ...sample_config, engine_url: 'http://127.0.0.1:9911' } } },
  });
  await page.clock.runFor(179_000);
  assert.equal(await call_count(page, 'engine_status'), 180);
  assert.deepEqual(await visible_panels(page), ['state-checking']);
  await page.clock.runFor(1_000);
  await wait_for_panel(page, 'state-down');
  assert.equal(await call_count(page, 'engine_status'), 180);
  assert.equal(await text_of(page, 'checking-msg'), 'Tovane engine starten… (180s)');
  assert.equal(await page.inputValue('#engine-url'), 'http://127.0.0.1:9911');
  assert.equal(await text_of(page, 'err'), '');
  assert.equal(await call_count(page, 'engine_url'), 0);
});

test('the address field falls back to the default address, or keeps its text when get_config fails', async () => {
  for (const [what, get_config, expected] of [
    ['empty address', { ok: { ...sample_config, engine_url: '' } }, 'http://localhost:8765'],
    ['no address', { ok: { servers: [] } }, 'http://localhost:8765'],
    ['get_config rejected', { err: 'no config dir' }, ''],
  ]) {
    const page = await f.open({ shell: { engine_status: down, get_config } });
    await page.clock.runFor(180_000);
    await wait_for_panel(page, 'state-down');
    assert.equal(await page.inputValue('#engine-url'), expected, what);
  }
});

test('without the shell bridge the page makes its 180 attempts and shows an empty address field', async () => {
  const page = await f.open({ bridge: false });
  await wait_for(page, async (p) => (await text_of(p, 'checking-msg')) === 'Tovane engine starten… (1s)', 'first attempt');
  await page.clock.runFor(179_000);
  assert.equal(await text_of(page, 'checking-msg'), 'Tovane engine starten… (180s)');
  assert.deepEqual(await visible_panels(page), ['state-checking']);
  await page.clock.runFor(1_000);
  await wait_for_panel(page, 'state-down');
  assert.equal(await page.inputValue('#engine-url'), '');
});

test('the server buttons open the wizard on its server screen', async () => {
  for (const button of ['#btn-server-wait', '#btn-server']) {
    const page = await f.open({ shell: { engine_status: down } });
    await page.clock.runFor(button === '#btn-server' ? 180_000 : 9_000);
    await page.click(button);
    await page.waitForURL(/\/setup\/index\.html#server$/);
    assert.equal(new URL(page.url()).pathname, '/setup/index.html', button);
  }
});
