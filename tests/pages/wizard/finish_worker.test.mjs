// The assistant screen: the assistant found or created on arrival, the rename and the rights request,
// and which outcomes count as saved.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { host_answer, screen_label, wait_for, wait_for_text } from './wizard_page.mjs';
import { end_fixture, engine_calls } from './end_page.mjs';

const f = end_fixture();
const documents = host_answer.documents;

async function open_worker(seed = {}, options) {
  const page = await f.open_at({ screen: 'worker', route: 'local', ...seed }, options);
  await page.waitForSelector('.first input');
  return page;
}

const name_field = (page) => page.locator('.first input');
const press_continue = (page) => page.locator('.ins-f .btn.primary').click();

describe('assistant screen', () => {
  test('creates Karu when none exists, then renames it and sends the rights, in that order', async () => {
    const page = await open_worker();
    await wait_for(f.engine, async () => (await engine_calls(f, 'POST', '/api/agents')).length === 1, 'the assistant created');
    const [created] = await engine_calls(f, 'POST', '/api/agents');
    assert.equal(created.json.name, 'Karu');
    assert.equal(created.json.role, 'general');
    assert.equal(await name_field(page).inputValue(), 'Karu');

    await name_field(page).fill('  Juno  ');
    await wait_for_text(page, '.set-l', 'Wat Juno mag');
    await press_continue(page);
    await wait_for(page, async (p) => (await screen_label(p)) === 'Installer · prompt', 'the first-question screen');

    const patches = (await f.engine.requests()).filter((r) => r.method === 'PATCH');
    assert.deepEqual(patches.map((r) => [r.path, r.json]), [
      ['/api/agents/agent-1', { name: 'Juno' }],
      ['/api/v1/agents/agent-1/worker', { permissions: { connectors: {}, fs_roots: [documents], web_search: false } }],
    ]);
    assert.equal(patches[0].headers['content-type'], 'application/json');
    // the kept record took the new name: the chat shows it
    await page.locator('.sugg button').first().click();
    await wait_for_text(page, '.ins-chat .who', 'Juno');
  });

  test('reuses an existing assistant by name; an unchanged or blank name sends only the rights', async () => {
    for (const [typed, docs] of [[null, true], ['   ', false]]) {
      await f.engine.reset();
      await f.engine.state({ agents: [{ id: 'a 7', name: 'Assistent' }] });
      const page = await open_worker();
      await wait_for(page, async (p) => (await name_field(p).inputValue()) === 'Assistent', 'the found name');
      if (typed !== null) await name_field(page).fill(typed);
      if (!docs) await page.locator('[data-right="docs"] [role="switch"]').click();
      assert.equal(await page.locator('[data-right="mail"] [role="switch"]').isDisabled(), true);
      await press_continue(page);
      await wait_for(page, async (p) => (await screen_label(p)) === 'Installer · prompt', 'the first-question screen');
      assert.equal((await engine_calls(f, 'POST', '/api/agents')).length, 0, 'no second assistant');
      const patches = (await f.engine.requests()).filter((r) => r.method === 'PATCH');
      assert.deepEqual(patches.map((r) => r.path), ['/api/v1/agents/a%207/worker']);
      assert.deepEqual(patches[0].json.permissions.fs_roots, docs ? [documents] : []);
      await page.context().close();
    }
  });

  test('docs on without a known Documents folder sends no folder', async () => {
    const page = await open_worker({ assistant: { id: 'k1', name: 'Karu' } }, {
      shell: { host_info: { ok: { ...host_answer, documents: undefined } } },
    });
    await f.engine.state({ agents: [{ id: 'k1', name: 'Karu' }] });
    await press_continue(page);
    await wait_for(page, async (p) => (await screen_label(p)) === 'Installer · prompt', 'the first-question screen');
    const [rights] = await engine_calls(f, 'PATCH', '/api/v1/agents/k1/worker');
    assert.deepEqual(rights.json.permissions.fs_roots, []);
  });

  test('what counts as saved: a missing rights endpoint does, a failed rename or no answer does not', async () => {
    const rows = [
      { name: 'rights 404, rename ok', routes: [{ method: 'PATCH', path: '/api/v1/agents/k1/worker', status: 404, body: {} }], saved: true },
      { name: 'rights unreachable, rename ok', routes: [{ method: 'PATCH', path: '/api/v1/agents/k1/worker', close: 'before_head' }], saved: false },
      { name: 'rights 500', routes: [{ method: 'PATCH', path: '/api/v1/agents/k1/worker', status: 500, body: {} }], saved: false },
      { name: 'rename 409', routes: [{ method: 'PATCH', path: '/api/agents/k1', status: 409, body: {} }], saved: false },
    ];
    for (const row of rows) {
      await f.engine.reset();
      await f.engine.state({ agents: [{ id: 'k1', name: 'Karu' }] });
      await f.engine.script(row.routes);
      const page = await open_worker({ assistant: { id: 'k1', name: 'Karu' } });
      await name_field(page).fill('Mira');
      await press_continue(page);
      if (row.saved) {
        await wait_for(page, async (p) => (await screen_label(p)) === 'Installer · prompt', `${row.name}: moved on`);
        await page.locator('.sugg button').first().click();
        await wait_for_text(page, '.ins-chat .who', 'Mira');
      } else {
        await wait_for_text(page, '.ins-note', 'Dit kon niet worden opgeslagen. Je kunt het later onder Team aanpassen.');
        assert.equal(await screen_label(page), 'Installer · worker', row.name);
        assert.equal(await page.locator('.ins-f .btn.primary').count(), 1, `${row.name}: can try again`);
      }
      await page.context().close();
    }
  });

  test('on the cloud route the assistant requests go to the cloud service with the stored token', async () => {
    const seed = { route: 'cloud', cloudOrigin: f.engine.url, session: { tovane_bearer_token: 'tok-123' } };
    const page = await open_worker(seed);
    await wait_for(f.engine, async () => (await engine_calls(f, 'POST', '/api/agents')).length === 1, 'created at the cloud');
    await wait_for_text(page, '.ins-worker-note', 'Vragen gaan naar de Tovane-cloud in Eindhoven.');
    await press_continue(page);
    await wait_for(page, async (p) => (await screen_label(p)) === 'Installer · prompt', 'the first-question screen');
    const assistant_requests = (await f.engine.requests()).filter((r) => r.path.includes('agent') || r.path.includes('workers'));
    assert.ok(assistant_requests.length >= 3);
    for (const r of assistant_requests) assert.equal(r.headers.authorization, 'Bearer tok-123', r.path);
  });

  test('back and skip follow the route; skip saves nothing', async () => {
    for (const [route, back] of [['local', 'run'], ['cloud', 'cloud'], ['server', 'server']]) {
      const page = await open_worker({ route, assistant: { id: 'k1', name: 'Karu' } });
      await page.locator('.ins-f .btn.ghost', { hasText: 'Overslaan' }).click();
      await wait_for(page, async (p) => (await screen_label(p)) === 'Installer · prompt', 'skipped');
      await page.locator('.ins-f .btn.ghost', { hasText: 'Terug' }).click();
      await wait_for(page, async (p) => (await screen_label(p)) === 'Installer · worker', 'back on the worker screen');
      await page.locator('.ins-f .btn.ghost', { hasText: 'Terug' }).click();
      await wait_for(page, async (p) => (await screen_label(p)) === `Installer · ${back}`, `${route}: back to ${back}`);
      await page.context().close();
    }
    assert.equal((await f.engine.requests()).filter((r) => r.method === 'PATCH').length, 0);
  });
});
