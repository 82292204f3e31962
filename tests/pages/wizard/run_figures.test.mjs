// The run screen's figures: the estimate from the byte rate, the model rows, the gauges, the
// throttled record writes, and a run whose models are all there already.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { artifact_dir, wizard_fixture } from './wizard_page.mjs';
import {
  install_writes, log_lines, ollama_running, open_run, stage_pills, total_text, wait_for, wait_for_finished_run, wait_for_screen,
  wait_for_text,
} from './run_page.mjs';

const f = wizard_fixture();

const layer = (completed) => ({ type: 'progress', status: 'pulling 0123456789abcdef', completed, total: 4_000_000_000 });

test('the estimate needs samples 3 s apart; the model row, the gauges and the record follow the bytes', async () => {
  for (const scheme of ['light', 'dark']) {
    await f.engine.state({ catalog: [{ id: 'qwen3:4b', role: 'fast', size_gb: 2.5 }], memory: { total_model_ram_gb: 2.5 }, installed: [] });
    await f.engine.script([{
      method: 'POST', path: '/api/models/pull', gated: true,
      stream: [layer(500_000_000), layer(520_000_000), layer(600_000_000), { type: 'done' }],
    }]);
    const page = await open_run(f, { clock: true, shell: { ollama_status: ollama_running }, colorScheme: scheme, engine_bundle: false });
    await wait_for_screen(page, 'run');
    await wait_for_text(page, '.ins-stg-m', '0,5 GB / 4,0 GB');
    // one sample: the current stage's label instead of an estimate
    assert.equal(await page.innerText('.ins-tot .muted'), 'Modellen ophalen');
    assert.equal(await page.innerText('.ins-stg-m'), 'Snelle, korte vragen qwen3:4b\n0,5 GB / 4,0 GB');

    await page.clock.runFor(2000);
    await f.engine.step();
    await wait_for_text(page, '.ins-stg-m', '0,5 GB / 4,0 GB');
    await wait_for(page, async () => (await log_lines(page)).length >= 3, 'the second progress line');
    assert.equal(await page.innerText('.ins-tot .muted'), 'Modellen ophalen');

    await page.clock.runFor(8000);
    await f.engine.step();
    await wait_for_text(page, '.ins-stg-m', '0,6 GB / 4,0 GB');
    // 100 MB in 10 s and 3.4 GB to go: 5.7 minutes
    assert.equal(await page.innerText('.ins-tot .muted'), 'Nog ongeveer 6 minuten');
    assert.equal(await total_text(page), '14%');
    await wait_for_text(page, '[data-gauge="memory"]', '2,5 GB / 32 GB');
    assert.equal(await page.innerText('[data-gauge="disk"]'), 'Schijf gebruikt 0,6 GB');
    assert.equal(await page.getAttribute('[data-gauge="disk"] .bar', 'aria-valuenow'), '15');
    assert.deepEqual(await log_lines(page), [
      'ollama 0.33.2 draait op 127.0.0.1:11434', 'pulling manifest · qwen3:4b', 'pulling 0123456789ab · 4,0 GB',
    ]);
    // after the engine stage; the first progress; not the one 2 s later; the one after 10 s
    const during = (await install_writes(page)).filter((r) => r && !r.done.includes('models'));
    assert.deepEqual(during.map((r) => r.models['qwen3:4b'].done), [0, 500_000_000, 600_000_000]);
    assert.deepEqual(during.map((r) => r.done), [['engine'], ['engine'], ['engine']]);
    await page.screenshot({ path: path.join(artifact_dir(), `run-models-${scheme}.png`) });
    await f.engine.state({ installed: ['qwen3:4b'] });
    await f.engine.step();
    await wait_for_finished_run(page);
  }
});

test('models already installed and Ollama running: no download, 72 % once the models stage is done', async () => {
  for (const version of ['0.33.2', '']) {
    await f.engine.reset();
    await f.engine.state({ installed: ['qwen3:4b', 'gemma3:4b'], ollama_version: version });
    // the page clock stands still, so the request's own time limit cannot end the verify stage early
    const page = await open_run(f, { clock: true, shell: { ollama_status: ollama_running }, engine_bundle: false, start: false });
    // the check's list is held until the page is read: the run waits in the verify stage meanwhile
    await f.engine.script([{ method: 'GET', path: '/api/models/installed', gated: true, stream: ['{"models":', '[]}'] }]);
    await page.click('.ins-f .btn.primary');
    await wait_for(page, async (p) => (await stage_pills(p))[2]?.[1] === 'run', 'the verify stage');
    assert.equal(await total_text(page), '72%');
    const log = await log_lines(page);
    assert.equal(log[0], version ? 'ollama 0.33.2 draait op 127.0.0.1:11434' : 'ollama draait op 127.0.0.1:11434');
    assert.ok(!log.some((line) => line.startsWith('pulling')), log.join('\n'));
    assert.equal((await f.engine.requests('/api/models/pull')).length, 0);
    // the late list lacks the models: the check fails as a network fault
    await f.engine.step();
    await wait_for_screen(page, 'err-net');
  }
});
