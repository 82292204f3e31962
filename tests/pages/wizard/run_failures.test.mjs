// Each way a stage can fail, and the screen it leads to: the space check before the start, the
// Ollama install and start, the pulls with their retries, and the check after the pulls.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { artifact_dir, host_answer, wizard_fixture } from './wizard_page.mjs';
import {
  bridge_calls, install_writes, log_lines, ollama_running, ollama_stopped, open_run, stage_pills, tech_text,
  wait_for, wait_for_finished_run, wait_for_screen, wait_for_text,
} from './run_page.mjs';

const f = wizard_fixture();

const one_model = [{ id: 'qwen3:4b', role: 'fast', size_gb: 2.5 }];
const footer = (page) => page.locator('.ins-f .btn').allInnerTexts();
const rows = (page) => page.$$eval('.ins-err-rows .kv', (kvs) => kvs.map((kv) => [
  kv.querySelector('.st').className.replace('st st-', ''), kv.querySelector('.st').textContent, kv.querySelector('b').textContent,
]));

test('too little free space stops before anything starts; the recheck starts the run once there is room', async () => {
  for (const [free, opens] of [[9.0, 'err-space'], [9.2, 'run']]) {
    await f.engine.reset();
    await f.engine.state({ catalog: [{ id: 'big:7b', role: 'reasoning', size_gb: 7.2 }] });
    // the page clock stands still, so the toast read below cannot have left already
    const page = await open_run(f, { clock: true, shell: { ollama_status: ollama_running, host_info: { ok: { ...host_answer, free_gb: free } } }, engine_bundle: false });
    await wait_for_screen(page, opens);
    if (opens === 'run') continue;
    assert.equal(await page.innerText('h1'), 'Er is te weinig schijfruimte');
    assert.equal(await page.innerText('.lead'), 'Voor de gekozen set is 9,2 GB nodig. Er is nog 9,0 GB vrij, dus er moet 0,2 GB bij. Er is nog niets geïnstalleerd.');
    assert.deepEqual(await rows(page), [['idle', 'Rekenmotor', 'Niet geïnstalleerd'], ['idle', 'Grondig nadenken, langzamer', 'Nog niet opgehaald']]);
    assert.equal(await tech_text(page), 'vrij: 9,0 GB · nodig: 7,2 GB + 2 GB buffer\nstatfs: 9,0 GB free · need 7,2 GB + 2 GB buffer');
    assert.deepEqual(await footer(page), ['Kleinere set kiezen', 'Ruimte bekijken', 'Opnieuw controleren']);
    assert.equal((await bridge_calls(page, 'installer_keep_alive')).length, 0);
    assert.deepEqual(await install_writes(page), []);
    await page.screenshot({ path: path.join(artifact_dir(), 'err-space-light.png') });
    await page.click('text=Ruimte bekijken');
    await wait_for_text(page, '.toast', 'Opslag-instellingen van Windows geopend');
    assert.equal((await bridge_calls(page, 'open_storage_settings')).length, 1);
    // the engine's fresh fit record reports 200 GB free: the run goes on
    await page.click('text=Opnieuw controleren');
    await wait_for_screen(page, 'run');
    await wait_for_finished_run(page);
  }
});

test('two quick presses of "Opnieuw controleren" start one run: one pull open at a time', async () => {
  await f.engine.state({ catalog: [{ id: 'big:7b', role: 'reasoning', size_gb: 7.2 }] });
  const page = await open_run(f, { shell: { ollama_status: ollama_running, host_info: { ok: { ...host_answer, free_gb: 9.0 } } }, engine_bundle: false });
  await wait_for_screen(page, 'err-space');
  // a second check's recommendations come late, when a run started by the first one already pulls
  const rec = await (await fetch(f.engine.url + '/api/setup/recommendations')).json();
  await f.engine.script([
    { method: 'GET', path: '/api/setup/recommendations', times: 1, body: rec },
    { method: 'GET', path: '/api/setup/recommendations', times: 1, delay_ms: 800, body: rec },
    { method: 'POST', path: '/api/models/pull', gated: true, stream: [{ type: 'progress', status: 'pulling manifest' }, { type: 'done' }] },
  ]);
  await page.locator('.ins-f .btn.primary', { hasText: 'Opnieuw controleren' }).evaluate((button) => {
    button.click();
    button.click();
  });
  await wait_for_screen(page, 'run');
  await wait_for(f.engine, async (e) => (await e.requests('/api/models/pull')).length === 1, 'the pull');
  await page.waitForTimeout(1200);
  const pulls = await f.engine.requests('/api/models/pull');
  assert.deepEqual(pulls.map((r) => r.open), [true]);
  await f.engine.state({ installed: ['big:7b'] });
  await f.engine.step();
  await wait_for_finished_run(page);
  assert.equal((await f.engine.requests('/api/models/pull')).length, 1);
  assert.deepEqual((await bridge_calls(page, 'installer_keep_alive')).map((c) => c.args.on), [true, false]);
});

test('the Ollama install\'s failures: space, permission (cleaned up), checksum and network, a bare text', async () => {
  const cases = [
    { err: { kind: 'space', detail: 'write staging: os error 112' }, screen: 'err-space', cancel: 0 },
    { err: { kind: 'perm', detail: 'tar failed: exit 2' }, screen: 'err-perm', cancel: 1 },
    { err: { kind: 'verify', detail: 'checksum mismatch: got ' + 'ab'.repeat(32) }, screen: 'err-net', cancel: 0 },
    { err: { kind: 'net', detail: 'download: HTTP 404' }, screen: 'err-net', cancel: 0 },
    { err: { kind: 'unsupported', detail: 'not here' }, screen: 'err-perm', cancel: 1 },
    { err: 'shell went away', screen: 'err-perm', cancel: 1 },
  ];
  for (const c of cases) {
    const page = await open_run(f, { shell: { ollama_install_managed: { err: c.err } } });
    await wait_for_screen(page, c.screen);
    const detail = typeof c.err === 'string' ? c.err : c.err.detail;
    assert.ok((await tech_text(page)).includes(detail), c.screen + ' ' + detail);
    // a permission failure asks the shell to remove what the install left
    assert.equal((await bridge_calls(page, 'ollama_install_cancel')).length, c.cancel === 1 && c.err.kind !== 'unsupported' ? 1 : 0, detail);
    assert.deepEqual((await bridge_calls(page, 'installer_keep_alive')).map((x) => x.args.on), [true, false]);
    const record = (await install_writes(page)).at(-1);
    assert.deepEqual(record.done, []);
    assert.equal((await f.engine.requests('/api/models/pull')).length, 0);
  }
});

test('the permission screen: its rows, its texts and its way back to the engine screen', async () => {
  const page = await open_run(f, { shell: { ollama_install_managed: { err: { kind: 'perm', detail: 'access denied' } } } });
  await wait_for_screen(page, 'err-perm');
  assert.equal(await page.innerText('h1'), 'Tovane kreeg geen toestemming');
  assert.deepEqual(await rows(page), [['idle', 'Rekenmotor', 'Niet geïnstalleerd'], ['idle', 'Modellen', 'Niet opgehaald']]);
  assert.equal(await tech_text(page), 'access denied\nopgeruimd: de tijdelijke map van de installatie');
  assert.deepEqual(await footer(page), ['Andere manier kiezen', 'Opnieuw vragen']);
  await page.screenshot({ path: path.join(artifact_dir(), 'err-perm-light.png') });
  await page.click('text=Opnieuw vragen');
  await wait_for_screen(page, 'engine');
});

test('Ollama installed but stopped: "ollama serve", and a start failure is a permission error', async () => {
  const started = await open_run(f, { shell: { ollama_status: ollama_stopped }, engine_bundle: false });
  assert.deepEqual((await wait_for_finished_run(started)).log.length > 0, true);
  assert.equal((await bridge_calls(started, 'ollama_start')).length, 1);

  const failed = await open_run(f, { shell: { ollama_status: ollama_stopped, ollama_start: { err: 'ollama serve started but daemon did not answer in time' } }, engine_bundle: false });
  await wait_for_screen(failed, 'err-perm');
  assert.match(await tech_text(failed), /^ollama serve started but daemon did not answer in time\n/);
});

test('outside the desktop app a stopped engine cannot be started', async () => {
  const page = await open_run(f, { bridge: false, engine_bundle: false });
  await wait_for_screen(page, 'err-perm');
  assert.match(await tech_text(page), /^de rekenmotor draait niet en dit venster kan hem niet starten \(geen desktop-app\)/);
});

// One model, Ollama running; `pull` is the scripted answer of the first pull.
async function failed_pull(pull, { shell = {}, clock = false } = {}) {
  await f.engine.state({ catalog: one_model });
  await f.engine.script([{ method: 'POST', path: '/api/models/pull', times: 1, ...pull }]);
  return open_run(f, { shell: { ollama_status: ollama_running, ...shell }, clock });
}

test('pull failures: space, permission, HTTP 412, a cut stream, no engine; texts shown as text', async () => {
  const error = (message) => ({ stream: [{ type: 'progress', status: 'pulling manifest' }, { type: 'error', message }] });
  const cases = [
    [error('write /models: <b>no space</b> left on device'), 'err-space', 'pull qwen3:4b · write /models: <b>no space</b> left on device'],
    [error('open /models/blobs: permission denied'), 'err-net', 'pull qwen3:4b · open /models/blobs: permission denied'],
    [error(''), 'err-net', 'pull qwen3:4b · pull_failed'],
    [{ status: 412, body: { detail: 'precondition' } }, 'err-net', 'pull qwen3:4b · http_412'],
    [{ stream: [{ type: 'progress', status: 'pulling manifest' }] }, 'err-net', 'pull qwen3:4b · stream_interrupted'],
    [{ stream: [{ type: 'progress', status: 'pulling manifest' }, { type: 'done' }], close_after: 1 }, 'err-net', 'pull qwen3:4b · stream_interrupted'],
    // a browser retries a cut request once on a fresh connection: the engine stays away longer
    [{ close: 'before_head', times: 5 }, 'err-net', 'pull qwen3:4b · offline'],
  ];
  for (const [pull, screen, detail] of cases) {
    const page = await failed_pull(pull);
    await wait_for_screen(page, screen).catch((e) => assert.fail(`${detail}: ${e.message}`));
    assert.ok((await tech_text(page)).includes(detail), detail);
    assert.equal(await page.locator('.ins-b b b, .ins-b img').count(), 0);
    // the 412 is not taken for an old Ollama: no install
    assert.equal((await bridge_calls(page, 'ollama_install_managed')).length, 0, detail);
    // its countdown would retry the pull
    await page.context().close();
  }
});

test('an old Ollama is updated once per stage; a second such answer stops the run', async () => {
  const newer = { stream: [{ type: 'error', message: 'pull model manifest: 412: The model requires a newer version of Ollama' }] };
  await f.engine.script([{ method: 'POST', path: '/api/models/pull', times: 1, ...newer }]);
  const once = await failed_pull({ gated: true, stream: [{ type: 'progress', status: 'pulling manifest' }, { type: 'done' }] });
  await wait_for(once, async (p) => (await log_lines(p)).includes('de rekenmotor is te oud voor dit model; hij wordt bijgewerkt'), 'the update line');
  await f.engine.state({ installed: ['qwen3:4b'] });
  await f.engine.step();
  await wait_for_finished_run(once);
  assert.equal((await bridge_calls(once, 'ollama_install_managed')).length, 1);
  assert.ok((await f.engine.requests('/api/models/pull')).length >= 2);
  await once.context().close();

  await f.engine.reset();
  await f.engine.script([{ method: 'POST', path: '/api/models/pull', times: 1, ...newer }]);
  const twice = await failed_pull(newer);
  await wait_for_screen(twice, 'err-net');
  assert.equal((await bridge_calls(twice, 'ollama_install_managed')).length, 1);
  assert.match(await tech_text(twice), /^pull qwen3:4b · pull model manifest: 412: The model requires a newer version of Ollama/);
});

test('"already being pulled" is retried every 2 s, fifteen attempts in all', async () => {
  const busy = { stream: [{ type: 'error', message: 'model is already being pulled' }] };
  await f.engine.state({ catalog: one_model });
  await f.engine.script([{ method: 'POST', path: '/api/models/pull', ...busy }]);
  const page = await open_run(f, { shell: { ollama_status: ollama_running }, clock: true });
  const pulls = async () => (await f.engine.requests('/api/models/pull')).length;
  const label = () => page.getAttribute('.ins-main', 'data-screen-label');
  // the page clock moves in small steps until the run gives up
  await wait_for(page, async (p) => {
    if ((await label()) === 'Installer · err-net') return true;
    await p.clock.runFor(250);
    return false;
  }, 'the run to give up', 60_000);
  assert.equal(await pulls(), 15);
  assert.equal(await page.evaluate(() => Date.now()) - Date.parse('2026-06-01T10:00:01Z') >= 28_000, true);
  assert.match(await tech_text(page), /^pull qwen3:4b · busy/);
  assert.deepEqual((await stage_pills(page)).length, 0);
});

test('a model missing from the list after its pull fails the check', async () => {
  const page = await failed_pull({ stream: [{ type: 'done' }] });
  await wait_for_screen(page, 'err-net');
  assert.match(await tech_text(page), /^qwen3:4b · niet gevonden na het ophalen/);
});

test('measure, warm-up and assistant failures are logged and the run still ends', async () => {
  await f.engine.state({ catalog: one_model, installed: ['qwen3:4b'] });
  await f.engine.script([
    { method: 'POST', path: '/api/benchmark/run', status: 409, body: { detail: 'busy' } },
    { method: 'POST', path: '/api/setup/warmup', status: 500, body: 'boom' },
    { method: 'GET', path: '/api/v1/workers/assistant', status: 500, body: {} },
  ]);
  const page = await open_run(f, { shell: { ollama_status: ollama_running }, engine_bundle: false });
  const { log } = await wait_for_finished_run(page);
  assert.ok(log.includes('er loopt al een meting; deze stap wordt overgeslagen'), log.join('\n'));
  assert.equal(log.at(-1), 'Karu niet klaargezet · http_500');
});
