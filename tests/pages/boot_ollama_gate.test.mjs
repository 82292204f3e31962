// The boot page's Ollama gate: running, started by the page, not installed, and skipped.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  boot_fixture, call_count, text_of, visible_panels, wait_for, wait_for_calls, wait_for_panel,
} from './lib/boot_page.mjs';
import { bridge_calls, bridge_release, bridge_script } from './lib/fake_bridge.mjs';

const f = boot_fixture();
const ollama = (installed, running) => ({ ok: { installed, running, managed: false, supported: true, os_version: '', path: null } });

function action_labels(page) {
  return page.$$eval('#ollama-actions button', (bs) => bs.map((b) => [b.textContent, b.classList.contains('primary')]));
}

test('a running Ollama passes the gate without showing its panel', async () => {
  const page = await f.open();
  await wait_for_calls(page, 'navigate_to_engine');
  assert.equal(await call_count(page, 'ollama_status'), 1);
  assert.equal(await call_count(page, 'ollama_start'), 0);
  assert.deepEqual(await visible_panels(page), ['state-checking']);
  assert.equal((await f.engine.requests('/api/onboarding/recommended-models')).length, 1);
});

test('an installed Ollama is started and the gate passes once it runs', async () => {
  const page = await f.open({ shell: { ollama_status: [{ ...ollama(true, false), times: 3 }, ollama(true, true)], ollama_start: { hang: true } } });
  await wait_for_panel(page, 'state-ollama');
  assert.equal(await text_of(page, 'ollama-msg'), 'Ollama wordt gestart…');
  assert.equal(await page.locator('#ollama-actions .spinner').count(), 1);
  // the checks wait for ollama_start, whatever it answers
  await page.clock.runFor(5_000);
  assert.equal(await call_count(page, 'ollama_status'), 1);
  await bridge_release(page, 'ollama_start', { err: 'ollama serve started but daemon did not answer in time' });
  await wait_for_calls(page, 'ollama_status', 2);
  await page.clock.runFor(2_000);
  await wait_for_calls(page, 'navigate_to_engine');
  assert.equal(await call_count(page, 'ollama_status'), 4);
  assert.equal(await text_of(page, 'ollama-msg'), 'Ollama wordt gestart…');
});

test('an Ollama that does not run after 20 checks offers to try again, which starts the flow over', async () => {
  const page = await f.open({ shell: { ollama_status: [{ ...ollama(true, false), times: 1 }, { err: 'boom', times: 10 }, ollama(true, false)] } });
  await wait_for_panel(page, 'state-ollama');
  await wait_for_calls(page, 'ollama_status', 2);
  await page.clock.runFor(19_000);
  assert.equal(await call_count(page, 'ollama_status'), 21);
  assert.equal(await text_of(page, 'ollama-msg'), 'Ollama wordt gestart…');
  await page.clock.runFor(1_000);
  await wait_for(page, async (p) => (await text_of(p, 'ollama-msg')).startsWith('Ollama kon'), 'failure message');
  assert.equal(await text_of(page, 'ollama-msg'), 'Ollama kon niet automatisch starten. Start het handmatig en probeer opnieuw.');
  assert.deepEqual(await action_labels(page), [['Opnieuw proberen', true]]);
  assert.equal(await call_count(page, 'navigate_to_engine'), 0);

  await bridge_script(page, 'ollama_status', ollama(true, true));
  await page.click('#ollama-actions button');
  await wait_for_calls(page, 'navigate_to_engine');
  assert.equal(await call_count(page, 'engine_status'), 2);
  assert.equal(await call_count(page, 'ollama_start'), 1);
});

test('without Ollama the page offers its install and waits for the user', async () => {
  const page = await f.open({ shell: { ollama_status: ollama(false, false), ollama_install: { err: 'url not in allowlist: x' } } });
  await wait_for_panel(page, 'state-ollama');
  assert.equal(await text_of(page, 'ollama-msg'),
    'Installeer Ollama (gratis) om modellen lokaal te draaien. Daarna gaat Tovane automatisch verder.');
  assert.deepEqual(await action_labels(page), [['Installeer Ollama', true], ['Ik heb het geïnstalleerd', false]]);

  await page.getByRole('button', { name: 'Installeer Ollama', exact: true }).click();
  await wait_for_calls(page, 'ollama_install');
  await page.clock.runFor(60_000);
  assert.deepEqual(await visible_panels(page), ['state-ollama']);
  assert.equal(await call_count(page, 'ollama_status'), 1);
  assert.equal(await call_count(page, 'ollama_start'), 0);

  await bridge_script(page, 'ollama_status', ollama(true, true));
  await page.getByRole('button', { name: 'Ik heb het geïnstalleerd', exact: true }).click();
  await wait_for_calls(page, 'navigate_to_engine');
  assert.equal(await call_count(page, 'engine_status'), 2);
});

test('a rejected ollama_status counts as neither installed nor running', async () => {
  const page = await f.open({ shell: { ollama_status: { err: 'boom' } } });
  await wait_for_panel(page, 'state-ollama');
  assert.deepEqual(await action_labels(page), [['Installeer Ollama', true], ['Ik heb het geïnstalleerd', false]]);
});

test('"Verder zonder lokale modellen" hands off at once, without the model gate', async () => {
  for (const status of [ollama(false, false), ollama(true, false)]) {
    await f.engine.state({ installed: [] });
    const page = await f.open({ shell: { ollama_status: status } });
    await wait_for_panel(page, 'state-ollama');
    await page.click('#ollama-skip');
    await wait_for_calls(page, 'navigate_to_engine');
    await page.clock.runFor(30_000);
    assert.equal(await call_count(page, 'navigate_to_engine'), 1);
    assert.deepEqual(await visible_panels(page), ['state-ollama']);
    assert.equal((await f.engine.requests('/api/onboarding/recommended-models')).length, 0);
  }
});

test('after the skip link the Ollama checks go on, and the pass stops before the model gate', async () => {
  // the hand-off of the skip link fails: the checks end as usual, with the message and "Opnieuw proberen"
  await f.engine.state({ installed: [] });
  let page = await f.open({ shell: { ollama_status: ollama(true, false), navigate_to_engine: { err: 'main window missing' } } });
  await wait_for_panel(page, 'state-ollama');
  await wait_for_calls(page, 'ollama_status', 2);
  await page.click('#ollama-skip');
  await wait_for(page, async (p) => (await text_of(p, 'handoff-err')) !== '', 'hand-off error');
  await page.clock.runFor(20_000);
  await wait_for(page, async (p) => (await text_of(p, 'ollama-msg')).startsWith('Ollama kon'), 'failure message');
  assert.equal(await call_count(page, 'ollama_status'), 21);
  assert.deepEqual(await action_labels(page), [['Opnieuw proberen', true]]);
  assert.equal(await page.locator('#ollama-actions .spinner').count(), 0);
  assert.equal(await call_count(page, 'navigate_to_engine'), 1);

  // Ollama runs at the third check after a skip whose hand-off is pending: no model gate, no second hand-off
  page = await f.open({ shell: { ollama_status: [{ ...ollama(true, false), times: 3 }, ollama(true, true)], navigate_to_engine: { hang: true } } });
  await wait_for_panel(page, 'state-ollama');
  await wait_for_calls(page, 'ollama_status', 2);
  await page.click('#ollama-skip');
  await wait_for_calls(page, 'navigate_to_engine');
  await page.clock.runFor(30_000);
  assert.equal(await call_count(page, 'ollama_status'), 4);
  assert.equal(await call_count(page, 'navigate_to_engine'), 1);
  assert.deepEqual(await visible_panels(page), ['state-ollama']);
  assert.equal((await f.engine.requests('/api/onboarding/recommended-models')).length, 0);
});

test('an old hand-off error goes when the flow starts over or the engine is started', async () => {
  const failed_skip = { ollama_status: ollama(false, false), navigate_to_engine: { err: 'main window missing' } };
  async function skip_fails(page) {
    await wait_for_panel(page, 'state-ollama');
    await page.click('#ollama-skip');
    await wait_for(page, async (p) => (await text_of(p, 'handoff-err')) !== '', 'hand-off error');
  }
  // the new flow is held in its engine wait, before any hand-off of its own
  for (const label of ['Ik heb het geïnstalleerd', 'Opnieuw proberen']) {
    const shell = label === 'Opnieuw proberen' ? { ...failed_skip, ollama_status: ollama(true, false) } : failed_skip;
    const page = await f.open({ shell });
    await skip_fails(page);
    if (label === 'Opnieuw proberen') {
      await page.clock.runFor(20_000);
      await wait_for(page, async (p) => (await action_labels(p)).length === 1 && (await action_labels(p))[0][0] === label, label);
    }
    await bridge_script(page, 'engine_status', { hang: true });
    await page.getByRole('button', { name: label, exact: true }).click();
    await wait_for_panel(page, 'state-checking');
    assert.equal(await text_of(page, 'handoff-err'), '', label);
  }

  // a hand-off that fails only once the next flow has reached the stopped panel; "Start engine" clears it
  const page = await f.open({ shell: { ...failed_skip, navigate_to_engine: { hang: true }, engine_start: { hang: true } } });
  await wait_for_panel(page, 'state-ollama');
  await page.click('#ollama-skip');
  await wait_for_calls(page, 'navigate_to_engine');
  await bridge_script(page, 'engine_status', { ok: { up: false, engine_status: null } });
  await page.getByRole('button', { name: 'Ik heb het geïnstalleerd', exact: true }).click();
  await page.clock.runFor(180_000);
  await wait_for_panel(page, 'state-down');
  await bridge_release(page, 'navigate_to_engine', { err: 'main window missing' });
  await wait_for(page, async (p) => (await text_of(p, 'handoff-err')) !== '', 'hand-off error');
  await page.click('#btn-start');
  await wait_for_panel(page, 'state-starting');
  assert.equal(await text_of(page, 'handoff-err'), '');
});

test('the engine address from engine_url is where the page sends its engine requests', async () => {
  const page = await f.open({ shell: { engine_url: { ok: f.engine.url + '/' } } });
  await wait_for_calls(page, 'navigate_to_engine');
  const [request] = await f.engine.requests('/api/onboarding/recommended-models');
  assert.equal(request.method, 'GET');
  assert.deepEqual((await bridge_calls(page, 'engine_url'))[0].args, {});
});
