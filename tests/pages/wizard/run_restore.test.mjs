// A saved run taken up at the next start: paused at the stage it stopped in, with its bytes; the
// records' fallback to the configuration; an update run that continues by itself after a restart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { wizard_fixture } from './wizard_page.mjs';
import {
  bridge_calls, bridge_release, bundle_with_installer, ollama_running, open_run, run_shell, stage_pills, wait_for,
  wait_for_finished_run, wait_for_screen, wait_for_text, watch_finished_run,
} from './run_page.mjs';
import { catalogue_loaded } from './wizard_page.mjs';

const f = wizard_fixture();

const saved = (done, models = {}) => ({
  flow: 'installer-v3', kind: 'install', route: 'local', selection: ['qwen3:4b', 'gemma3:4b'], done,
  models: {
    'qwen3:4b': { done: 0, total: 0, state: null, role: 'Snelle, korte vragen', gb: 2.5, same: false },
    'gemma3:4b': { done: 0, total: 0, state: null, role: 'Algemene vragen', gb: 3.34, same: false },
    ...models,
  },
  update: null, updated_at: '2026-06-01T09:00:00.000Z',
});

const fetched = { 'qwen3:4b': { done: 700_000_000, total: 2_500_000_000, state: null, role: 'Snelle, korte vragen', gb: 2.5, same: false } };
const both_in = {
  'qwen3:4b': { done: 2_500_000_000, total: 2_500_000_000, state: 'done', role: 'Snelle, korte vragen', gb: 2.5, same: false },
  'gemma3:4b': { done: 3_340_000_000, total: 3_340_000_000, state: 'done', role: 'Algemene vragen', gb: 3.34, same: false },
};

async function open_saved(shell, options = {}) {
  await f.engine.script([{ method: 'GET', path: '/api/setup/bundle-manifest', body: bundle_with_installer }]);
  const page = await f.open({ shell: { ...run_shell, ...shell }, ...options });
  await catalogue_loaded(f);
  await watch_finished_run(page);
  return page;
}

test('a run interrupted in each stage is shown paused there and goes on from it after "Hervatten"', async () => {
  const rows = [
    { name: 'engine', record: saved([]), pills: ['wait', 'idle', 'idle', 'idle', 'idle', 'idle'], installs: 1, pulls: 2 },
    { name: 'models', record: saved(['engine'], fetched), pills: ['ok', 'wait', 'idle', 'idle', 'idle', 'idle'], installs: 0, pulls: 2,
      bytes: ['0,7 GB / 2,5 GB', '0,0 GB / 3,3 GB'] },
    { name: 'verify', record: saved(['engine', 'models'], both_in), pills: ['ok', 'ok', 'wait', 'idle', 'idle', 'idle'], installs: 0, pulls: 0 },
    { name: 'warm', record: saved(['engine', 'models', 'verify', 'measure'], both_in), pills: ['ok', 'ok', 'ok', 'ok', 'wait', 'idle'], installs: 0, pulls: 0, measures: 0 },
  ];
  for (const row of rows) {
    await f.engine.reset();
    await f.engine.state({ installed: row.pulls ? [] : ['qwen3:4b', 'gemma3:4b'] });
    const page = await open_saved({ setup_state_read: { ok: row.record } });
    await wait_for_screen(page, 'run');
    await wait_for_text(page, '.ins-tot .muted', 'Gepauzeerd');
    assert.deepEqual((await stage_pills(page)).map(([, kind]) => kind), row.pills, row.name);
    if (row.bytes) assert.deepEqual(await page.locator('.ins-stg-m .bytes').allInnerTexts(), row.bytes);
    assert.equal(await page.innerText('.ins-f .btn.line'), 'Hervatten');
    // nothing runs before the click
    assert.equal((await bridge_calls(page, 'installer_keep_alive')).length, 0, row.name);
    await page.click('text=Hervatten');
    await wait_for_finished_run(page);
    assert.equal((await bridge_calls(page, 'ollama_install_managed')).length, row.installs, row.name);
    assert.equal((await f.engine.requests('/api/models/pull')).length, row.pulls, row.name);
    if (row.measures !== undefined) assert.equal((await f.engine.requests('/api/benchmark/run')).length, row.measures, row.name);
    await page.context().close();
  }
});

test('the record falls back to the configuration: read, write, both, or neither', async () => {
  const cfg = { engine_url: 'http://localhost:8765', managed_engine: true };
  // reads fail: the run kept in setup_progress is taken up
  const from_config = await open_saved({ setup_state_read: { err: 'install.json: EIO' }, get_config: { ok: { ...cfg, setup_progress: saved(['engine']) } } });
  await wait_for_screen(from_config, 'run');
  await wait_for_text(from_config, '.ins-tot .muted', 'Gepauzeerd');

  // only writes fail: the file reads as missing, so a run in setup_progress is not taken up ...
  const writes_fail = { setup_state_read: { ok: null }, setup_state_write: { err: 'install.json: EACCES' }, get_config: { ok: { ...cfg, setup_progress: saved(['engine']) } }, set_config: { ok: null } };
  const missing = await open_saved(writes_fail);
  await wait_for(missing, async (p) => (await bridge_calls(p, 'setup_state_read')).length >= 1, 'the read of the record');
  await missing.waitForTimeout(300);
  assert.equal(await missing.getAttribute('.ins-main', 'data-screen-label'), 'Installer · menu');
  // ... and a new run keeps its record in that field, ending with null
  await missing.click('.ins-f .btn.primary');
  await missing.waitForSelector('.ins-eng');
  await missing.click('.ins-f .btn.primary');
  await wait_for_finished_run(missing);
  const kept = (await bridge_calls(missing, 'set_config')).map((c) => c.args.cfg);
  assert.ok(kept.length >= 2);
  assert.equal(kept[0].setup_progress.flow, 'installer-v3');
  assert.equal(kept[0].engine_url, 'http://localhost:8765');
  assert.equal(kept.at(-1).setup_progress, null);

  // both fail: the run goes on without a record and says nothing about it
  const both = await open_saved({ ...writes_fail, set_config: { err: 'config.json: EROFS' } });
  await both.click('.ins-f .btn.primary');
  await both.waitForSelector('.ins-eng');
  await both.click('.ins-f .btn.primary');
  await wait_for_finished_run(both);
  assert.equal(await both.locator('.toast').count(), 0);
});

test('records that are not a saved run are left alone', async () => {
  const update_without_plan = [null, '2.1.15', ['2.1.15'], 7, undefined].map((update) => ({ ...saved(['engine']), kind: 'update', update }));
  for (const record of [null, { flow: 'installer-v2', kind: 'install' }, ['installer-v3'], 'installer-v3', ...update_without_plan]) {
    const page = await open_saved({ setup_state_read: { ok: record } });
    await wait_for(page, async (p) => (await bridge_calls(p, 'setup_state_read')).length >= 1, 'the read of the record');
    await page.waitForTimeout(300);
    assert.equal(await page.getAttribute('.ins-main', 'data-screen-label'), 'Installer · menu', JSON.stringify(record));
    assert.equal((await bridge_calls(page, 'setup_state_write')).length, 0);
    await page.context().close();
  }
});

test('an update run saved before the app\'s restart continues at once with the app stage done', async () => {
  const record = {
    ...saved([]), kind: 'update', selection: ['qwen3:4b'],
    models: { 'qwen3:4b': { done: 0, total: 0, state: null, role: 'Snelle, korte vragen', gb: 2.5, same: false } },
    update: { app: '2.1.15', from: '2.1.14', models: [{ id: 'qwen3:4b' }], roles: {}, pending_app: '2.1.15' },
  };
  await f.engine.script([{ method: 'POST', path: '/api/models/pull', gated: true, stream: [{ type: 'progress', status: 'pulling manifest' }, { type: 'done' }] }]);
  const page = await open_saved({ setup_state_read: { ok: record }, ollama_status: ollama_running }, { mode: 'update' });
  await wait_for_screen(page, 'update-run');
  await wait_for(f.engine, async (e) => (await e.requests('/api/models/pull')).length === 1, 'the pull, without a click');
  assert.equal(await page.innerText('h1'), 'Tovane wordt bijgewerkt');
  assert.deepEqual((await stage_pills(page)).slice(0, 2), [['Tovane bijwerken', 'ok'], ['Nieuwe modelversie ophalen', 'run']]);
  await f.engine.state({ installed: ['qwen3:4b'] });
  await f.engine.step();
  await wait_for_finished_run(page);
  const writes = (await bridge_calls(page, 'setup_state_write')).map((c) => c.args.value);
  assert.equal(writes.filter(Boolean)[0].update.pending_app, '2.1.15');
  assert.equal(writes.at(-1), null);
});

test('a run with nothing to measure or warm shows sound figures, never NaN', async () => {
  const record = {
    ...saved(['engine', 'models', 'verify']), selection: ['nomic-embed-text'],
    models: { 'nomic-embed-text': { done: 0, total: 0, state: 'done', role: 'Algemene vragen', gb: 0, same: false } },
  };
  await f.engine.state({ installed: ['nomic-embed-text'] });
  const page = await open_saved({ setup_state_read: { ok: record } });
  await wait_for_text(page, '.ins-tot .muted', 'Gepauzeerd');
  await page.click('text=Hervatten');
  const finished = await wait_for_finished_run(page);
  assert.equal(finished.total, '100%');
  assert.equal((await f.engine.requests('/api/benchmark/run')).length, 0);
  assert.equal((await f.engine.requests('/api/setup/warmup')).length, 0);
  assert.equal(finished.disk, 'Schijf gebruikt 0,0 GB');
  assert.ok(finished.bars.every((v) => /^\d+$/.test(v)), finished.bars.join(','));
  assert.ok(!finished.main.includes('NaN'));
});

test('in update mode an update record without its plan is no saved run: the update check runs instead', async () => {
  const update_shell = {
    team_status: { ok: { mode: 'local', server: null, own: false, proxy_url: null, on_backup: false } },
    get_config: { ok: { engine_url: 'http://127.0.0.1:8765' } },
    check_update: { ok: { status: 'none' } },
    pending_update: { ok: null },
    mark_setup_complete: { hang: true },
  };
  for (const update of [null, '2.1.15', ['2.1.15'], undefined]) {
    const record = { ...saved(['engine']), kind: 'update', update };
    const page = await open_saved({ ...update_shell, setup_state_read: { ok: record } }, { mode: 'update' });
    await wait_for(page, async (p) => (await bridge_calls(p, 'mark_setup_complete')).length === 1, 'the finish');
    assert.equal((await bridge_calls(page, 'check_update')).length, 1, JSON.stringify(update));
    assert.equal(await page.getAttribute('.ins-main', 'data-screen-label'), 'Installer · checking', JSON.stringify(update));
    assert.equal((await bridge_calls(page, 'installer_keep_alive')).length, 0, JSON.stringify(update));
    assert.equal((await f.engine.requests('/api/models/pull')).length, 0, JSON.stringify(update));
    await page.context().close();
  }
});

test('a saved run read only after this page started its own run leaves that run alone', async () => {
  await f.engine.state({ catalog: [{ id: 'qwen3:4b', role: 'fast', size_gb: 2.5 }] });
  await f.engine.script([{
    method: 'POST', path: '/api/models/pull', times: 1, gated: true, stream: [{ type: 'progress', status: 'pulling manifest' }, { type: 'done' }],
  }]);
  const page = await open_run(f, { shell: { ollama_status: ollama_running, setup_state_read: { hang: true } } });
  await wait_for(f.engine, async (e) => (await e.requests('/api/models/pull')).length === 1, 'the pull');
  await wait_for(page, async (p) => (await bridge_calls(p, 'setup_state_read')).length === 1, 'the read of the record');
  assert.equal(await bridge_release(page, 'setup_state_read', { ok: saved(['engine'], fetched) }), true);
  await page.waitForTimeout(300);
  assert.equal(await page.innerText('.ins-f .btn.line'), 'Pauzeren');
  assert.equal(await page.innerText('.lead'), 'Je kunt dit venster sluiten. Het installeren gaat door, en je krijgt een melding als het klaar is.');
  assert.deepEqual((await bridge_calls(page, 'installer_keep_alive')).map((c) => c.args.on), [true]);

  await f.engine.state({ installed: ['qwen3:4b'] });
  await f.engine.step();
  await wait_for_finished_run(page);
  assert.deepEqual((await f.engine.requests('/api/models/pull')).map((r) => r.json.name), ['qwen3:4b']);
  assert.deepEqual((await bridge_calls(page, 'installer_keep_alive')).map((c) => c.args.on), [true, false]);
});
