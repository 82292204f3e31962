// The install run from start to done: the engine install with its progress events, the pulls,
// the checks, the measurement, the warm-up and the assistant, with the figures on the way.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { artifact_dir, screen_label, wizard_fixture } from './wizard_page.mjs';
import {
  bridge_calls, bridge_emit, bridge_release, install_writes, log_lines, open_run, stage_pills, total_text,
  wait_for, wait_for_screen, wait_for_text,
} from './run_page.mjs';

const f = wizard_fixture();

const progress = (page, phase, percent, detail) =>
  bridge_emit(page, 'tovane://ollama-install-progress', { phase, percent, detail });

test('a fresh run installs Ollama, fetches both models and ends on the worker screen', async () => {
  const page = await open_run(f, { clock: true, shell: { ollama_install_managed: { hang: true } } });
  await wait_for_screen(page, 'run');
  await wait_for(page, async (p) => (await p.evaluate(() => window.__fakeBridge.listening('tovane://ollama-install-progress'))) === 1, 'the progress subscription');
  const install = await bridge_calls(page, 'ollama_install_managed');
  assert.deepEqual(install.map((c) => c.args), [{
    url: 'https://github.com/ollama/ollama/releases/download/v0.33.2/ollama-windows-amd64.zip', sha256: '0123456789abcdef'.repeat(4),
  }]);
  assert.deepEqual((await bridge_calls(page, 'installer_keep_alive')).map((c) => c.args), [{ on: true }]);
  assert.equal(await page.innerText('h1'), 'Tovane wordt geïnstalleerd');
  assert.equal(await page.innerText('.ins-f .btn.line'), 'Pauzeren');

  // download 50 % of its 0–85 range: the stage at 42.5 %, the total at 4 × 42.5 / 100
  await progress(page, 'download', 50, '697 / 1393 MB');
  await progress(page, 'download', 60, '836 / 1393 MB');
  await wait_for_text(page, '.ins-tot-p', '2%');
  await progress(page, 'verify', 100, 'ok');
  await wait_for(page, async (p) => (await log_lines(p)).at(-1) === 'verify · ok', 'the verify line');
  // a phase's later lines replace its earlier one
  assert.deepEqual(await log_lines(page), ['GET ollama-windows-amd64.zip · 1393 MB', 'download · 836 / 1393 MB', 'verify · ok']);
  assert.deepEqual((await stage_pills(page)).slice(0, 2), [['Rekenmotor installeren', 'run'], ['Modellen ophalen', 'idle']]);
  assert.equal(await page.innerText('.ins-tot .muted'), 'Rekenmotor installeren');

  await bridge_release(page, 'ollama_install_managed', { ok: null });
  await wait_for_text(page, 'h1', 'Klaar');
  assert.equal(await total_text(page), '100%');
  assert.equal(await page.innerText('.ins-tot .muted'), 'Alles staat klaar');
  assert.equal(await page.innerText('.lead'), 'Alles staat klaar');
  assert.ok((await stage_pills(page)).every(([, kind]) => kind === 'ok'));
  assert.equal(await page.locator('.ins-f .btn').count(), 0);

  const pulls = (await f.engine.requests('/api/models/pull')).map((r) => r.json);
  assert.deepEqual(pulls, [{ name: 'qwen3:4b' }, { name: 'gemma3:4b' }]);
  const bench = await f.engine.requests('/api/benchmark/run');
  assert.deepEqual(bench.map((r) => r.json), [{ models: ['qwen3:4b', 'gemma3:4b'], quick: true, only_stale: false }]);
  assert.deepEqual((await f.engine.requests('/api/setup/warmup')).map((r) => r.json), [{ models: ['qwen3:4b'] }]);
  const created = await f.engine.requests('/api/agents');
  assert.deepEqual(created.filter((r) => r.method === 'POST').map((r) => r.json), [{
    name: 'Karu', role: 'general',
    persona: { description: 'Beantwoordt vragen van iedereen en verdeelt grote opdrachten over de rest van het team.', tone: 'friendly', language: 'nl' },
  }]);
  assert.equal((await log_lines(page)).at(-1), 'Karu klaargezet · agent-1');

  // the record: written as stages complete, in stage order, and emptied at the end
  const writes = await install_writes(page);
  assert.equal(writes.at(-1), null);
  const records = writes.filter(Boolean);
  assert.deepEqual(records.at(-1).done, ['engine', 'models', 'verify', 'measure', 'warm', 'worker']);
  assert.deepEqual(Object.keys(records.at(-1)), ['flow', 'kind', 'route', 'selection', 'done', 'models', 'update', 'updated_at']);
  assert.deepEqual(records.at(-1).models['qwen3:4b'], { done: 1_000_000_000, total: 2_500_000_000, state: 'done', role: 'Snelle, korte vragen', gb: 2.5, same: false });
  assert.equal(records.at(-1).updated_at, '2026-06-01T10:00:01.000Z');
  assert.deepEqual((await bridge_calls(page, 'installer_keep_alive')).map((c) => c.args.on), [true, false]);
  assert.equal((await bridge_calls(page, 'installer_attention')).length, 1);

  await page.screenshot({ path: path.join(artifact_dir(), 'run-done-light.png') });
  assert.equal(await screen_label(page), 'Installer · run');
  await page.clock.runFor(900);
  await wait_for_screen(page, 'worker');
});
