// Pause and resume in each kind of stage, and the network error screen that resumes by itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { artifact_dir, wizard_fixture } from './wizard_page.mjs';
import {
  bridge_calls, bridge_release, bridge_script, install_writes, log_lines, ollama_running, open_run, stage_pills, tech_text,
  wait_for, wait_for_finished_run, wait_for_screen, wait_for_text,
} from './run_page.mjs';

const f = wizard_fixture();

const pause_button = (page) => page.locator('.ins-f .btn.line');

async function expect_paused(page) {
  await wait_for_text(page, '.ins-tot .muted', 'Gepauzeerd');
  assert.equal(await page.innerText('.lead'), 'Gepauzeerd. De volgende keer gaat het verder waar het stopte, ook na een herstart.');
  assert.equal(await pause_button(page).innerText(), 'Hervatten');
  assert.equal(await page.getAttribute('.ins-main', 'data-screen-label'), 'Installer · run');
}

test('pausing a pull aborts it; resuming fetches that model again and skips the finished stages', async () => {
  await f.engine.state({ catalog: [{ id: 'qwen3:4b', role: 'fast', size_gb: 2.5 }] });
  await f.engine.script([{
    method: 'POST', path: '/api/models/pull', times: 1, gated: true,
    stream: [{ type: 'progress', status: 'pulling 0123456789ab', completed: 700_000_000, total: 2_500_000_000 }, { type: 'done' }],
  }]);
  const page = await open_run(f, { shell: { ollama_status: ollama_running } });
  await wait_for_text(page, '.ins-stg-m', '0,7 GB / 2,5 GB');
  await pause_button(page).click();
  await expect_paused(page);
  assert.deepEqual((await stage_pills(page)).slice(0, 2), [['Rekenmotor installeren', 'ok'], ['Modellen ophalen', 'wait']]);
  assert.deepEqual((await bridge_calls(page, 'installer_keep_alive')).map((c) => c.args.on), [true, false]);
  const saved = (await install_writes(page)).at(-1);
  assert.deepEqual(saved.done, ['engine']);
  assert.equal(saved.models['qwen3:4b'].done, 700_000_000);
  assert.equal((await bridge_calls(page, 'ollama_install_cancel')).length, 0);
  await page.screenshot({ path: path.join(artifact_dir(), 'run-paused-light.png') });

  await pause_button(page).click();
  const { log } = await wait_for_finished_run(page);
  assert.equal((await f.engine.requests('/api/models/pull')).length, 2);
  // the engine stage was done and is not run again
  assert.equal((await bridge_calls(page, 'ollama_start')).length, 0, log.join('\n'));
  assert.deepEqual((await bridge_calls(page, 'installer_keep_alive')).map((c) => c.args.on), [true, false, true, false]);
});

test('pausing the Ollama install cancels it; its late answer, "cancelled" or a real failure, changes nothing', async () => {
  for (const late of [{ kind: 'perm', detail: 'cancelled' }, { kind: 'net', detail: 'download: HTTP 404' }]) {
    const page = await open_run(f, { shell: { ollama_install_managed: { hang: true } } });
    await wait_for(page, async (p) => (await bridge_calls(p, 'ollama_install_managed')).length === 1, 'the install call');
    await pause_button(page).click();
    await expect_paused(page);
    assert.equal((await bridge_calls(page, 'ollama_install_cancel')).length, 1);
    assert.equal(await bridge_release(page, 'ollama_install_managed', { err: late }), true);
    await page.waitForTimeout(200);
    await expect_paused(page);
    assert.deepEqual((await stage_pills(page))[0], ['Rekenmotor installeren', 'wait'], late.detail);
    assert.deepEqual((await bridge_calls(page, 'installer_keep_alive')).map((c) => c.args.on), [true, false], late.detail);
    assert.ok(!(await log_lines(page)).includes(late.detail), late.detail);

    await bridge_script(page, 'ollama_install_managed', { ok: null });
    await pause_button(page).click();
    await wait_for_finished_run(page);
    assert.equal((await bridge_calls(page, 'ollama_install_managed')).length, 2);
    await page.context().close();
  }
});

test('"Hervatten" while the cancelled install still runs waits for it, then installs only when Ollama is still missing', async () => {
  // the shell refuses a second install while the first one runs
  const refused = { err: { kind: 'perm', detail: 'another Ollama install is already running' } };
  const rows = [
    { name: 'cancelled', late: { err: { kind: 'perm', detail: 'cancelled' } }, installs: 2 },
    { name: 'installed after all', late: { ok: null }, ollama: ollama_running, installs: 1 },
  ];
  for (const row of rows) {
    const page = await open_run(f, { shell: { ollama_install_managed: [{ hang: true }, refused] } });
    await wait_for(page, async (p) => (await bridge_calls(p, 'ollama_install_managed')).length === 1, 'the install call');
    await pause_button(page).click();
    await expect_paused(page);
    await pause_button(page).click();
    await wait_for(page, async (p) => (await pause_button(p).innerText()) === 'Pauzeren', `${row.name}: the run going on`);
    assert.equal(await page.getAttribute('.ins-main', 'data-screen-label'), 'Installer · run', row.name);
    assert.equal((await bridge_calls(page, 'ollama_install_managed')).length, 1, row.name);
    assert.deepEqual((await stage_pills(page))[0], ['Rekenmotor installeren', 'run'], row.name);

    await bridge_script(page, 'ollama_install_managed', { ok: null });
    if (row.ollama) await bridge_script(page, 'ollama_status', row.ollama);
    assert.equal(await bridge_release(page, 'ollama_install_managed', row.late), true);
    await wait_for_finished_run(page);
    assert.equal((await bridge_calls(page, 'ollama_install_managed')).length, row.installs, row.name);
    assert.deepEqual((await bridge_calls(page, 'installer_keep_alive')).map((c) => c.args.on), [true, false, true, false], row.name);
    await page.context().close();
  }
});

test('pausing the measurement stops it in the engine; resuming measures every model again', async () => {
  await f.engine.state({ installed: ['qwen3:4b', 'gemma3:4b'] });
  await f.engine.script([{
    method: 'POST', path: '/api/benchmark/run', times: 1, gated: true,
    stream: [{ type: 'model_done', model: 'qwen3:4b', overall: 0.8 }, { type: 'complete' }],
  }]);
  const page = await open_run(f, { shell: { ollama_status: ollama_running }, engine_bundle: false });
  await wait_for(page, async (p) => (await stage_pills(p))[3]?.[1] === 'run', 'the measure stage');
  await wait_for(page, async (p) => (await p.getAttribute('.ins-stg-r[data-stage="measure"] .bar', 'aria-valuenow')) === '50', 'one of two measured');
  await pause_button(page).click();
  await expect_paused(page);
  await wait_for(f.engine, async (e) => (await e.requests('/api/benchmark/stop')).length === 1, 'the stop request');
  assert.deepEqual((await f.engine.requests('/api/benchmark/stop'))[0].json, {});
  await pause_button(page).click();
  await wait_for_finished_run(page);
  const runs = (await f.engine.requests('/api/benchmark/run')).map((r) => r.json.models);
  assert.deepEqual(runs, [['qwen3:4b', 'gemma3:4b'], ['qwen3:4b', 'gemma3:4b']]);
});

test('a measurement paused and run again is counted once on the done screen', async () => {
  await f.engine.state({ installed: ['qwen3:4b', 'gemma3:4b'] });
  const done = (category, model, confidence) => ({ type: 'category_done', category, model, confidence, score: 0.8 });
  await f.engine.script([
    { method: 'POST', path: '/api/benchmark/run', times: 1, gated: true, stream: [done('writing', 'qwen3:4b', 5), { type: 'complete' }] },
    { method: 'POST', path: '/api/benchmark/run', times: 1, stream: [done('writing', 'qwen3:4b', 5), done('code', 'gemma3:4b', 3), { type: 'complete' }] },
  ]);
  const page = await open_run(f, { shell: { ollama_status: ollama_running }, engine_bundle: false });
  await wait_for(page, async (p) => (await log_lines(p)).some((l) => l.startsWith('writing · qwen3:4b')), 'the first category');
  await pause_button(page).click();
  await expect_paused(page);
  await pause_button(page).click();
  await wait_for_finished_run(page);
  await wait_for_screen(page, 'worker');
  await page.locator('.ins-f .btn.ghost', { hasText: 'Overslaan' }).click();
  await wait_for_screen(page, 'prompt');
  await page.locator('.ins-f .btn.primary', { hasText: 'Overslaan' }).click();
  await wait_for_screen(page, 'done');
  const rows = await page.$$eval('.ins-sum .kv', (kvs) => kvs.map((r) => [r.children[0].textContent, r.children[1].textContent]));
  assert.deepEqual(rows.find(([label]) => label === 'Gemeten'), ['Gemeten', '2 soorten werk, 8 vragen']);
});

test('pausing while the assistant is being made and resuming makes no second one', async () => {
  await f.engine.state({ installed: ['qwen3:4b', 'gemma3:4b'] });
  // the engine answers the POST only when the test lets it: its JSON in two records, the second on a step
  await f.engine.script([{ method: 'POST', path: '/api/agents', times: 1, gated: true, stream: ['{"id": "agent-9", "name": "Karu"', '}'] }]);
  const page = await open_run(f, { shell: { ollama_status: ollama_running }, engine_bundle: false });
  const posts = async () => (await f.engine.requests('/api/agents')).filter((r) => r.method === 'POST');
  await wait_for(f.engine, async () => (await posts()).length === 1, 'the assistant request');
  await pause_button(page).click();
  await expect_paused(page);
  await pause_button(page).click();
  await wait_for(page, async (p) => (await pause_button(p).innerText()) === 'Pauzeren', 'the run going on');
  await f.engine.step();
  const { log } = await wait_for_finished_run(page);
  assert.equal((await posts()).length, 1);
  assert.equal(log.at(-1), 'Karu klaargezet · agent-9');
});

const rows = (page) => page.$$eval('.ins-err-rows .kv', (kvs) => kvs.map((kv) => [
  kv.querySelector('.st').className.replace('st st-', ''), kv.querySelector('.st').textContent, kv.querySelector('b').textContent,
]));

test('the network error screen: what is in, what is kept, and a retry by itself after 30 s', async () => {
  await f.engine.state({
    catalog: [{ id: 'a:1', role: 'general', size_gb: 2.5 }, { id: 'b:2', role: 'coding', size_gb: 3 }, { id: 'c:3', role: 'fast', size_gb: 1 }],
    installed: ['a:1'],
  });
  await f.engine.script([{
    method: 'POST', path: '/api/models/pull', times: 1,
    stream: [{ type: 'progress', status: 'pulling 0123456789ab', completed: 500_000_000, total: 3_000_000_000 }],
  }]);
  const page = await open_run(f, { clock: true, shell: { ollama_status: ollama_running }, engine_bundle: false });
  await wait_for_screen(page, 'err-net');
  assert.equal(await page.innerText('h1'), 'Geen internetverbinding');
  assert.equal(await page.innerText('.lead'),
    'Het ophalen is gestopt bij 3,0 van 6,5 GB. Zodra je weer verbinding hebt, gaat het vanzelf verder, vanaf waar het was.');
  assert.deepEqual(await rows(page), [
    ['ok', 'Algemene vragen', 'Binnen, je kunt het al gebruiken'],
    ['wait', 'Code', '0,5 van 3,0 GB'],
    ['idle', 'Snelle, korte vragen', 'Nog niet opgehaald'],
  ]);
  assert.equal(await page.innerText('.ins-note'), 'Je kunt Tovane nu al gebruiken met het model dat binnen is. Opnieuw over 30 s.');
  assert.equal(await tech_text(page), 'pull b:2 · stream_interrupted\nresume offset 500000000 bytes bewaard in ~/.tovane/install.json');
  assert.deepEqual(await page.locator('.ins-f .btn').allInnerTexts(), ['Nu al beginnen', 'Opnieuw proberen']);
  await page.screenshot({ path: path.join(artifact_dir(), 'err-net-light.png') });

  await page.clock.runFor(29_000);
  await wait_for_text(page, '.ins-note', 'Opnieuw over 1 s.');
  assert.equal((await f.engine.requests('/api/models/pull')).length, 1);
  await page.clock.runFor(1_000);
  await wait_for_screen(page, 'run');
  await wait_for_finished_run(page);
  assert.deepEqual((await f.engine.requests('/api/models/pull')).map((r) => r.json.name), ['b:2', 'b:2', 'c:3']);
});

test('nothing in yet: the reassurance and only "Opnieuw proberen"; a screen left stops its count', async () => {
  await f.engine.state({ catalog: [{ id: 'qwen3:4b', role: 'fast', size_gb: 2.5 }] });
  await f.engine.script([{ method: 'POST', path: '/api/models/pull', times: 20, close: 'before_head' }]);
  const page = await open_run(f, { clock: true, shell: { ollama_status: ollama_running } });
  await wait_for_screen(page, 'err-net');
  assert.equal(await page.innerText('.ins-note'), 'Wat al binnen is, blijft staan. Er gaat niets verloren. Opnieuw over 30 s.');
  assert.deepEqual(await page.locator('.ins-f .btn').allInnerTexts(), ['Opnieuw proberen']);
  assert.equal(await tech_text(page), 'pull qwen3:4b · offline');
  // a retry 10 s in fails again: the new screen counts from 30, the old count is gone
  await page.clock.runFor(10_000);
  await wait_for_text(page, '.ins-note', 'Opnieuw over 20 s.');
  await page.click('text=Opnieuw proberen');
  await wait_for_text(page, '.ins-note', 'Opnieuw over 30 s.');
  await page.clock.runFor(20_000);
  await wait_for_text(page, '.ins-note', 'Opnieuw over 10 s.');
});
