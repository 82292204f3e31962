// The boot page's model gate: what it offers, the pull stream it reads, failures and the retry.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  boot_fixture, call_count, is_hidden, text_of, visible_panels, wait_for, wait_for_calls, wait_for_panel,
} from './lib/boot_page.mjs';

const f = boot_fixture();
const pull = '/api/models/pull';
const recommended = '/api/onboarding/recommended-models';

function rows(page) {
  return page.$$eval('#models-list li', (lis) => lis.map((li) => ({
    id: li.querySelector('.id').textContent,
    role: li.querySelector('.role').textContent,
    state: li.querySelector('.state').textContent,
    ok: li.classList.contains('ok'),
    fill: li.querySelector('.fill').style.width,
  })));
}

function download_button(page) {
  return page.getByRole('button', { name: 'Download modellen', exact: true });
}

// Opens the page with an engine that recommends `catalog` and has none of it installed.
async function open_with_models(catalog = [{ id: 'qwen3:4b', role: 'fast' }, { id: 'gemma3:4b', role: 'general' }], shell = {}) {
  await f.engine.state({ catalog, installed: [] });
  const page = await f.open({ shell });
  await wait_for_panel(page, 'state-models');
  return page;
}

// Waits until the gate ended its round of downloads: a hand-off, or the error line.
async function downloads_end(page) {
  await wait_for(page, async (p) => (await call_count(p, 'navigate_to_engine')) > 0 || (await text_of(p, 'models-err')) !== '',
    'end of the downloads');
}

test('nothing to fetch: the gate passes and the page hands off from the checking panel', async () => {
  const cases = [
    ['any_installed', { body: { any_installed: true, models: [{ id: 'a', role: 'r', installed: false }] } }],
    ['every model installed', { body: { any_installed: false, models: [{ id: 'a', role: 'r', installed: true }] } }],
    ['no model list', { body: { hardware_tier: 'laag' } }],
    ['error status with a JSON body', { status: 500, body: { detail: 'Internal Server Error' } }],
    ['a body that is no JSON', { body: 'Bad Gateway', status: 502 }],
    ['no answer', { close: 'before_head' }],
  ];
  for (const [what, reply] of cases) {
    await f.engine.reset();
    await f.engine.script([{ method: 'GET', path: recommended, ...reply }]);
    const page = await f.open();
    await wait_for_calls(page, 'navigate_to_engine');
    assert.deepEqual(await visible_panels(page), ['state-checking'], what);
    assert.equal((await f.engine.requests(pull)).length, 0, what);
  }
});

test('the panel lists the models to fetch as text, with the hardware tier in its message', async () => {
  await f.engine.script([{
    method: 'GET', path: recommended, body: {
      any_installed: false, hardware_tier: 'midden', models: [
        { id: 'have:1b', role: 'fast', installed: true },
        { id: '<img src=x onerror="window.__injected=1">', role: '<b>chat</b>', installed: false },
        { id: 'gemma3:4b', role: 'general' },
      ],
    },
  }]);
  const page = await f.open();
  await wait_for_panel(page, 'state-models');
  assert.equal(await text_of(page, 'models-msg'), 'We halen 2 lokale modellen op voor je midden systeem. Eenmalige download.');
  assert.deepEqual(await rows(page), [
    { id: '<img src=x onerror="window.__injected=1">', role: '<b>chat</b>', state: 'wacht…', ok: false, fill: '' },
    { id: 'gemma3:4b', role: 'general', state: 'wacht…', ok: false, fill: '' },
  ]);
  assert.equal(await page.locator('#models-list img, #models-list b').count(), 0);
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  assert.equal(await is_hidden(page, 'models-skip'), false);
  assert.equal(await text_of(page, 'models-err'), '');
  assert.equal(await call_count(page, 'navigate_to_engine'), 0);
});

test('a reply without hardware_tier leaves two spaces in the message', async () => {
  await f.engine.script([{ method: 'GET', path: recommended, body: { models: [{ id: 'a', role: 'r' }] } }]);
  const page = await f.open();
  await wait_for_panel(page, 'state-models');
  assert.equal(await text_of(page, 'models-msg'), 'We halen 1 lokale modellen op voor je  systeem. Eenmalige download.');
});

test('downloads run one after the other, each posting its id, and hand off when all are done', async () => {
  const page = await open_with_models();
  await download_button(page).click();
  await downloads_end(page);
  assert.deepEqual((await rows(page)).map((r) => [r.id, r.state, r.ok]), [['qwen3:4b', 'klaar', true], ['gemma3:4b', 'klaar', true]]);
  const requests = await f.engine.requests(pull);
  assert.deepEqual(requests.map((r) => r.json), [{ name: 'qwen3:4b' }, { name: 'gemma3:4b' }]);
  assert.equal(requests[0].headers['content-type'], 'application/json');
  assert.deepEqual(await visible_panels(page), ['state-models']);
  assert.equal(await call_count(page, 'navigate_to_engine'), 1);
});

test('one failed model of two: the other is still fetched, then the error, and a retry fetches both', async () => {
  const page = await open_with_models();
  await f.engine.script([{ method: 'POST', path: pull, times: 1, stream: [{ type: 'error', message: 'pull failed' }] }]);
  await download_button(page).click();
  await downloads_end(page);
  assert.deepEqual((await rows(page)).map((r) => [r.state, r.ok]), [['fout: pull failed', false], ['klaar', true]]);
  assert.equal(await text_of(page, 'models-err'), 'Sommige modellen konden niet worden gedownload. Je kunt later verder in de app.');
  assert.equal(await download_button(page).isDisabled(), false);
  assert.equal(await is_hidden(page, 'models-skip'), false);
  assert.equal(await call_count(page, 'navigate_to_engine'), 0);

  await download_button(page).click();
  await wait_for_calls(page, 'navigate_to_engine');
  assert.deepEqual((await f.engine.requests(pull)).map((r) => r.json.name), ['qwen3:4b', 'gemma3:4b', 'qwen3:4b', 'gemma3:4b']);
  assert.deepEqual((await rows(page)).map((r) => [r.state, r.ok]), [['klaar', true], ['klaar', true]]);
  assert.equal(await text_of(page, 'models-err'), '');
});

test('"Overslaan — later downloaden" passes the gate without a download, also after a failure', async () => {
  const page = await open_with_models();
  await page.click('#models-skip');
  await wait_for_calls(page, 'navigate_to_engine');
  assert.equal((await f.engine.requests(pull)).length, 0);

  await f.engine.reset();
  const again = await open_with_models([{ id: 'qwen3:4b', role: 'fast' }]);
  await f.engine.script([{ method: 'POST', path: pull, status: 500, body: { detail: 'x' } }]);
  await download_button(again).click();
  await downloads_end(again);
  await again.click('#models-skip');
  await wait_for_calls(again, 'navigate_to_engine');
  assert.deepEqual(await visible_panels(again), ['state-models']);
});
