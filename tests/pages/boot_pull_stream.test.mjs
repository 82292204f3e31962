// The boot page's reading of the engine's pull stream: progress, the end of a download, its failures.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  boot_fixture, call_count, is_hidden, text_of, wait_for, wait_for_panel,
} from './lib/boot_page.mjs';

const f = boot_fixture();
const pull = '/api/models/pull';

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

test('progress records set the bar and the status line while the download runs', async () => {
  for (const [what, records, state, fill] of [
    ['percent without status', [{ type: 'progress', percent: 42 }], 'downloaden · 42%', '42%'],
    ['percent with status', [{ type: 'progress', status: 'pulling 0123456789ab', percent: 12.5 }], 'pulling 0123456789ab · 12.5%', '12.5%'],
    ['status without percent keeps the bar', [{ type: 'progress', percent: 30 }, { type: 'progress', status: 'verifying sha256 digest' }],
      'verifying sha256 digest', '30%'],
    // the marker at the end shows that every stray block before it was read and passed over
    ['unknown types and stray blocks are passed over', [{ type: 'progress', percent: 5 }, { type: 'kept' }, 'event: x\ndata: {"type":"done"}',
      'data: {"type":"done"}\nextra', 'data: not json', ': comment', { type: 'progress', status: 'after the stray blocks' }],
    'after the stray blocks', '5%'],
  ]) {
    await f.engine.reset();
    const page = await open_with_models([{ id: 'qwen3:4b', role: 'fast' }]);
    await f.engine.script([{ method: 'POST', path: pull, stream: records, hold_open: true }]);
    await download_button(page).click();
    await wait_for(page, async (p) => (await rows(p))[0].state === state, what);
    assert.equal((await rows(page))[0].fill, fill, what);
    assert.equal((await rows(page))[0].ok, false, what);
    assert.equal(await call_count(page, 'navigate_to_engine'), 0, what);
    assert.equal(await download_button(page).isDisabled(), true, what);
    assert.equal(await is_hidden(page, 'models-skip'), true, what);
  }
});

test('a download that does not end in "done" fails, and CR LF framed blocks are read', async () => {
  const progress = { type: 'progress', percent: 50 };
  for (const [what, route, state, ok] of [
    ['error record', { stream: [progress, { type: 'error', message: 'model not found' }, { type: 'done' }] }, 'fout: model not found', false],
    ['error record without message', { stream: [{ type: 'error' }] }, 'fout: ', false],
    ['error status with a JSON body', { status: 500, body: { detail: 'ollama unreachable' } }, 'fout: ollama unreachable', false],
    ['error status with data blocks', { status: 503, stream: [{ type: 'done' }] }, 'fout: HTTP 503', false],
    ['error status without data blocks', { status: 502, body: 'Bad Gateway' }, 'fout: HTTP 502', false],
    ['stream ends without a final record', { stream: [progress] }, 'fout: download niet afgerond', false],
    ['last record without its blank line', { stream: [progress, { type: 'done' }], final_separator: false }, 'fout: download niet afgerond', false],
    ['connection lost mid-stream', { stream: [progress, progress, { type: 'done' }], close_after: 1 }, /^fout/, false],
    ['no answer at all', { close: 'before_head' }, 'fout', false],
    ['CR LF framing', { stream: [progress, { type: 'done' }], framing: 'crlf' }, 'klaar', true],
    ['CR LF framing, error record', { stream: [{ type: 'error', message: 'disk full' }], framing: 'crlf' }, 'fout: disk full', false],
  ]) {
    await f.engine.reset();
    const page = await open_with_models([{ id: 'qwen3:4b', role: 'fast' }]);
    await f.engine.script([{ method: 'POST', path: pull, ...route }]);
    await download_button(page).click();
    await downloads_end(page);
    const [row] = await rows(page);
    if (state instanceof RegExp) assert.match(row.state, state, what);
    else assert.equal(row.state, state, what);
    assert.equal(row.ok, ok, what);
    assert.equal(await call_count(page, 'navigate_to_engine'), ok ? 1 : 0, what);
  }
});
