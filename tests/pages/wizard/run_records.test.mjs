// The run's records and figures as plain functions: the setup-state fallback matrix, the saved
// record and its restore (with the app version carried over an update), the pull error classes
// and the progress figures.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildInstallRecord, buildSetupSummary, isSavedRun, readSetupState, restoredRun, writeSetupState,
} from '../../../boot/setup/src/state/setup_state.js';
import { classifyPullError } from '../../../boot/setup/src/run/pull.js';
import {
  estimateMinutes, newRunState, overallPercent, remainingBytes, runModel, sumLayers,
  withLogLine, withModel, withPercent,
} from '../../../boot/setup/src/run/run_state.js';
import { createRunStore } from '../../../boot/setup/src/run/run_store.js';

// A shell bridge answering from a table: command → value, or an Error to reject with.
function with_shell(answers, body) {
  const calls = [];
  globalThis.window = {
    __TOVANE_SHELL__: {
      core: {
        invoke: async (command, args) => {
          calls.push([command, args]);
          const answer = answers[command];
          if (answer instanceof Error || answer === undefined) throw answer ?? new Error('unscripted ' + command);
          return answer;
        },
      },
    },
  };
  return body(calls).finally(() => delete globalThis.window);
}

const record = { flow: 'installer-v3', kind: 'install' };
const config = { engine_url: 'http://localhost:8765', setup_progress: record, installed_bundle: null };
const refused = new Error('not a state file: x');
const quiet = console.warn;

test('readSetupState: the file, else the configuration field, else null', async () => {
  console.warn = () => {};
  const rows = [
    ['the file', { setup_state_read: record }, 'install.json', record],
    ['a missing file is null, not the fallback', { setup_state_read: null, get_config: config }, 'install.json', null],
    ['a failed read falls back', { setup_state_read: refused, get_config: config }, 'install.json', record],
    ['an empty field is null', { setup_state_read: refused, get_config: config }, 'state.json', null],
    ['no configuration either', { setup_state_read: refused, get_config: refused }, 'install.json', null],
    ['no fallback field for the name', { setup_state_read: refused, get_config: config }, 'routing.json', null],
  ];
  for (const [name, answers, file, expected] of rows) {
    await with_shell(answers, async () => assert.deepEqual(await readSetupState(file), expected, name));
  }
  assert.equal(await readSetupState('install.json'), null, 'without the bridge');
  console.warn = quiet;
});

test('writeSetupState: the file, else the whole configuration with one field replaced, never a throw', async () => {
  console.warn = () => {};
  const value = { flow: 'installer-v3', kind: 'install', selection: ['a'] };
  const rows = [
    ['the file', { setup_state_write: null }, 'install.json', { ok: true, via: 'file' }, null],
    ['the configuration', { setup_state_write: refused, get_config: config, set_config: null }, 'install.json', { ok: true, via: 'config' }, 'setup_progress'],
    ['the summary\'s field', { setup_state_write: refused, get_config: config, set_config: null }, 'state.json', { ok: true, via: 'config' }, 'installed_bundle'],
    ['both fail', { setup_state_write: refused, get_config: config, set_config: new Error('disk') }, 'install.json', { ok: false, via: null }, 'setup_progress'],
    ['no configuration to write into', { setup_state_write: refused, get_config: null }, 'install.json', { ok: false, via: null }, null],
    ['no fallback field for the name', { setup_state_write: refused, get_config: config, set_config: null }, 'routing.json', { ok: false, via: null }, null],
  ];
  for (const [name, answers, file, expected, field] of rows) {
    await with_shell(answers, async (calls) => {
      assert.deepEqual(await writeSetupState(file, value), expected, name);
      const set = calls.find(([c]) => c === 'set_config');
      if (field && set) {
        // every other setting goes back unchanged
        assert.deepEqual(set[1].cfg, { ...config, [field]: value }, name);
      }
    });
  }
  assert.deepEqual(await writeSetupState('install.json', value), { ok: false, via: null }, 'without the bridge');
  console.warn = quiet;
});

test('the saved record: key order, done stages in the order they began, bytes per model', () => {
  const run = newRunState();
  run.pr = { engine: 100, models: 40 };
  run.models = [
    { id: 'a', role: 'Code', gb: 2.5, done: 7e8, total: 2.5e9, state: null, layers: { x: { c: 1, t: 2 } } },
    { id: 'b', role: 'Algemene vragen', gb: 1, done: 0, total: 0, state: 'done', have: true, layers: {} },
  ];
  const saved = buildInstallRecord(run, new Date('2026-06-01T10:00:00.123Z'));
  assert.deepEqual(saved, {
    flow: 'installer-v3', kind: 'install', route: 'local', selection: ['a', 'b'], done: ['engine'],
    models: {
      a: { done: 7e8, total: 2.5e9, state: null, role: 'Code', gb: 2.5, same: false },
      b: { done: 0, total: 0, state: 'done', role: 'Algemene vragen', gb: 1, same: false },
    },
    update: null, updated_at: '2026-06-01T10:00:00.123Z',
  });
  assert.deepEqual(Object.keys(saved), ['flow', 'kind', 'route', 'selection', 'done', 'models', 'update', 'updated_at']);
  assert.deepEqual(buildSetupSummary({ version: '2.1.15', mode: 'cloud', models: ['a'], assistant: { id: 7 } }, new Date(0)),
    { version: '2.1.15', installedAt: '1970-01-01T00:00:00.000Z', mode: 'cloud', models: [], assistant: 7 });
});

test('restore: models from the record, else the catalogue, else defaults; done stages at 100', () => {
  const saved = {
    flow: 'installer-v3', kind: 'install', route: 'local', selection: ['a', 'b', 'c'], done: ['engine'],
    models: { a: { done: 5, total: 9, state: null, role: 'Code', gb: 2, same: false } },
  };
  const catalog = [{ id: 'b', role: 'Vertalen', gb: 4 }];
  const run = restoredRun(saved, { catalog, appVersion: '2.1.15' });
  assert.equal(run.isUpdate, false);
  assert.deepEqual(run.stages.map((s) => s.key), ['engine', 'models', 'verify', 'measure', 'warm', 'worker']);
  assert.deepEqual(run.pr, { engine: 100, models: 0, verify: 0, measure: 0, warm: 0, worker: 0 });
  assert.deepEqual(run.models.map((m) => [m.id, m.role, m.gb, m.done, m.total, m.state]), [
    ['a', 'Code', 2, 5, 9, null], ['b', 'Vertalen', 4, 0, 0, null], ['c', 'Algemene vragen', 0, 0, 0, null],
  ]);
  assert.deepEqual(run.selection, ['a', 'b', 'c']);
});

test('restore across an app update: the app stage is done once its version is no longer newer', () => {
  const update = (pending_app, done = []) => ({
    flow: 'installer-v3', kind: 'update', route: 'local', selection: [], done,
    models: {}, update: { app: '2.1.16', from: '2.1.15', models: [], roles: {}, ...(pending_app === undefined ? {} : { pending_app }) },
  });
  const rows = [
    ['installed and restarted', update('2.1.16'), '2.1.16', 100],
    ['an older pending version', update('2.1.15'), '2.1.16', 100],
    ['the installation never happened', update('2.1.16'), '2.1.15', 0],
    ['a failed installation', update(null), '2.1.16', 0],
    ['a failed installation, app listed as done', update(null, ['app']), '2.1.16', 100],
    ['no pending version yet', update(undefined), '2.1.16', 0],
    ['no running version known', update('2.1.16'), undefined, 100],
  ];
  for (const [name, saved, appVersion, app] of rows) {
    const run = restoredRun(saved, { appVersion });
    assert.equal(run.isUpdate, true, name);
    assert.deepEqual(run.stages.map((s) => s.key), ['app', 'models', 'verify', 'measure', 'warm'], name);
    assert.equal(run.pr.app, app, name);
    assert.equal(run.update.app, '2.1.16', name);
  }
});

test('a saved run is an object of this flow; an update run only with its plan as an object', () => {
  const base = { flow: 'installer-v3', kind: 'install', selection: [], done: [], models: {}, update: null };
  const plan = { app: '2.1.16', from: '2.1.15', models: [], roles: {} };
  const rows = [
    ['an install run', base, true],
    ['an install run without an update member', { ...base, update: undefined }, true],
    ['an update run with its plan', { ...base, kind: 'update', update: plan }, true],
    ['an update run with a null plan', { ...base, kind: 'update' }, false],
    ['an update run without a plan', { ...base, kind: 'update', update: undefined }, false],
    ['an update run with a text plan', { ...base, kind: 'update', update: '2.1.16' }, false],
    ['an update run with a list plan', { ...base, kind: 'update', update: [plan] }, false],
    ['another flow', { ...base, flow: 'installer-v2' }, false],
    ['a list', ['installer-v3'], false],
    ['a text', 'installer-v3', false],
    ['null', null, false],
  ];
  for (const [name, record, expected] of rows) assert.equal(isSavedRun(record), expected, name);
});

test('pull errors by class, first match wins', () => {
  const rows = [
    ['write: no space left on device', 'space'],
    ['ENOSPC', 'space'],
    ['Disk full while already being pulled', 'space'],
    ['model is already being pulled', 'busy'],
    ['this model requires a newer version of Ollama', 'outdated'],
    ['Requires Ollama 0.5', 'outdated'],
    ['pull model manifest: 412', 'outdated'],
    ['http_412', 'net'],
    ['open: permission denied', 'perm'],
    ['EACCES', 'perm'],
    ['cancelled by user', 'perm'],
    ['error -128', 'perm'],
    ['offline', 'net'],
    ['stream_interrupted', 'net'],
    ['', 'net'],
  ];
  for (const [text, expected] of rows) assert.equal(classifyPullError(text), expected, text);
});

test('figures: weighted total, layers, estimate, and the log that replaces by prefix', () => {
  const run = newRunState();
  run.pr = { engine: 100, models: 50 };
  assert.equal(overallPercent(run), 38);
  run.pr = { engine: 250, models: -5 };
  assert.equal(overallPercent(run), 4);
  assert.equal(overallPercent({ stages: [], pr: {} }), 0);

  assert.deepEqual(sumLayers({}, 2.5e9), { done: 0, total: 2.5e9 });
  assert.deepEqual(sumLayers({ a: { c: 1e9, t: 2e9 }, b: { c: 5e8, t: 1.5e9 } }, 2.5e9), { done: 1.5e9, total: 3.5e9 });

  // 50 MB/s and 3 GB to go: one minute
  const now = 100_000;
  assert.equal(estimateMinutes([{ t: now - 4000, bytes: 0 }, { t: now, bytes: 200e6 }], 3e9, now), 1);
  // the floor of one minute, the 20 s window, the 3 s span, a standstill
  assert.equal(estimateMinutes([{ t: now - 4000, bytes: 0 }, { t: now, bytes: 4e9 }], 1e6, now), 1);
  assert.equal(estimateMinutes([{ t: now - 30_000, bytes: 0 }, { t: now - 1000, bytes: 1e6 }, { t: now, bytes: 2e6 }], 3e9, now), null);
  assert.equal(estimateMinutes([{ t: now - 2000, bytes: 0 }, { t: now, bytes: 1e9 }], 3e9, now), null);
  assert.equal(estimateMinutes([{ t: now - 5000, bytes: 1e9 }, { t: now, bytes: 1e9 }], 3e9, now), null);
  // an installed model counts all its bytes as remaining
  assert.equal(remainingBytes([{ total: 0, gb: 2, done: 0, state: 'done' }, { total: 3e9, gb: 2, done: 1e9 }]), 4e9);

  let logged = run;
  const lines = [['a'], ['a'], ['pulling 1 · 10%', 'pulling 1'], ['pulling 1 · 20%', 'pulling 1'], ['']];
  for (const [text, prefix] of lines) logged = withLogLine(logged, text, prefix);
  assert.deepEqual(logged.log, ['a', 'pulling 1 · 20%']);
  for (let i = 0; i < 50; i++) logged = withLogLine(logged, `line ${i}`);
  assert.equal(logged.log.length, 40);
  assert.equal(logged.log[0], 'line 10');
  assert.deepEqual(run.log, [], 'the record the lines were added to is unchanged');
});

test('the run store: each change is a new record and leaves the one before it as it was', () => {
  const store = createRunStore({ ...newRunState(), models: [runModel('a', { gb: 1 }), runModel('b', { gb: 2 })] });
  const first = store.get();
  let published = 0;
  const stop = store.subscribe(() => published++);

  store.update((run) => withModel(withPercent(run, 'models', 40), 'a', () => ({ done: 5e8, state: 'pull' })));
  const second = store.get();
  assert.notEqual(second, first);
  assert.deepEqual([first.pr, first.models[0].done, first.models[0].state], [{}, 0, null]);
  assert.deepEqual([second.pr, second.models[0].done, second.models[0].state], [{ models: 40 }, 5e8, 'pull']);
  assert.equal(second.models[1], first.models[1], 'a model that did not change is shared');
  assert.equal(published, 1);

  // the same record back changes nothing and tells nobody
  store.update((run) => run);
  assert.deepEqual([store.get(), published], [second, 1]);

  // a new run counts as another run; changes keep the count
  const serial = store.serial();
  store.update((run) => ({ ...run, running: true }));
  assert.equal(store.serial(), serial);
  store.set(newRunState());
  assert.deepEqual([store.serial(), published, store.get().models], [serial + 1, 3, []]);

  stop();
  store.update((run) => ({ ...run, running: true }));
  assert.equal(published, 3);
});
