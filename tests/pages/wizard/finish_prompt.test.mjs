// The first question: the streamed answer and its panel, thinking sections, failures, and the
// 20 s first-text rule with its one retry on the smallest model (on the page's clock).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { screen_label, text, wait_for, wait_for_text } from './wizard_page.mjs';
import { end_fixture, engine_calls } from './end_page.mjs';

const f = end_fixture();
const no_answer = 'Er kwam geen antwoord. Probeer het zo nog eens.';

async function open_prompt(seed = {}, options) {
  const page = await f.open_at({ screen: 'prompt', route: 'local', assistant: { id: 'k1', name: 'Karu' }, ...seed }, options);
  await page.waitForSelector('.sugg button');
  return page;
}

const ask = (page) => page.locator('.sugg button').first().click();
const answer_text = (page) => text(page, '.ins-chat .ans-t');
const chat_requests = (path = '/api/chat') => engine_calls(f, 'POST', path);

async function finished(page) {
  await page.waitForSelector('.ins-chat[data-phase="done"]');
}

async function panel_rows(page) {
  await page.locator('.proof-h').click();
  return page.$$eval('.proof-b .kv', (rows) => rows.map((r) => [r.children[0].textContent, r.children[1].textContent]));
}

describe('first question', () => {
  test('a streamed answer with its proof panel', async () => {
    await f.engine.script([{
      method: 'POST', path: '/api/chat', stream: [
        { type: 'meta', routing: { model_id: 'qwen3:4b', reasoning: 'snel en lokaal' }, proof: { trace: { ms: 1450 } } },
        { type: 'status', content: 'ignored' },
        { type: 'chunk', content: '' },
        { type: 'chunk', content: 'Drie dingen ' },
        { type: 'proof', proof: { sources: [{ label: 'plan.docx' }, { name: 'mail' }, { type: 'web' }, {}] } },
        { type: 'chunk', content: 'vragen aandacht.' },
      ],
    }]);
    const page = await open_prompt();
    assert.equal(await text(page, '.ins-f .btn.primary'), 'Overslaan');
    await ask(page);
    await finished(page);
    assert.equal(await answer_text(page), 'Drie dingen vragen aandacht.');
    assert.equal(await text(page, '.ins-chat .me'), 'Wat staat er deze week in mijn Documenten dat aandacht vraagt?');
    assert.equal(await text(page, '.ins-f .btn.primary'), 'Naar Tovane');

    const [request] = await chat_requests();
    assert.deepEqual(Object.keys(request.json), ['prompt', 'persona_id', 'stream']);
    assert.deepEqual(request.json, { prompt: 'Wat staat er deze week in mijn Documenten dat aandacht vraagt?', persona_id: 'k1', stream: true });

    assert.equal(await text(page, '.proof-h'), 'Beantwoord op deze computer. Er ging niets naar buiten.');
    assert.deepEqual(await panel_rows(page), [
      ['Model', 'qwen3:4b'], ['Waarom', 'snel en lokaal'], ['Gelezen', 'plan.docx, mail, web'], ['Tijd', '1,5 s'],
    ]);
    await page.locator('.ins-f .btn.primary').click();
    await wait_for(page, async (p) => (await screen_label(p)) === 'Installer · done', 'the done screen');
  });

  test('the panel title: the proof line, egress, and the cloud route', async () => {
    const rows = [
      { name: 'line given', proof: { line: 'Lokaal beantwoord <b>x</b>' }, route: 'local', title: 'Lokaal beantwoord <b>x</b>' },
      { name: 'egress', proof: { egress: ['groq'] }, route: 'local', title: 'Beantwoord op deze computer.' },
      { name: 'server', proof: { egress: [] }, route: 'server', title: 'Beantwoord op je Tovane Server. Er ging niets naar buiten.' },
      { name: 'cloud', proof: {}, route: 'cloud', title: 'Beantwoord in de Tovane-cloud, Eindhoven.' },
    ];
    for (const row of rows) {
      await f.engine.reset();
      const path = row.route === 'cloud' ? '/api/chat/hosted-relay' : '/api/chat';
      await f.engine.script([{ method: 'POST', path, stream: [{ type: 'meta', proof: row.proof }, { type: 'answer', content: 'Ja.' }] }]);
      const page = await open_prompt({ route: row.route, session: { tovane_bearer_token: 'tok-9' } });
      await ask(page);
      await finished(page);
      // a text from the engine shows as text, never as markup
      assert.equal(await text(page, '.proof-h'), row.title, row.name);
      assert.equal(await page.locator('.proof-h b').count(), 0);
      const [request] = await chat_requests(path);
      if (row.route === 'cloud') {
        assert.equal(request.headers.authorization, 'Bearer tok-9');
        assert.deepEqual(Object.keys(request.json), ['prompt', 'stream'], 'no persona on the cloud route');
      } else {
        assert.equal(request.headers.authorization, undefined);
      }
      await page.context().close();
    }
  });

  test('thinking sections, replacing answers and failures', async () => {
    const rows = [
      { name: 'think then greeting', stream: [{ type: 'chunk', content: '<think>eerst nadenken</think>  ' }, { type: 'chunk', content: 'Hallo!' }], shown: 'Hallo!' },
      { name: 'open think section', stream: [{ type: 'chunk', content: 'Kort: <think>nog bezig' }], shown: 'Kort:' },
      { name: 'second section stays', stream: [{ type: 'answer', content: '<think>a</think>b<think>c</think>' }], shown: 'b<think>c</think>' },
      { name: 'answer replaces chunks', stream: [{ type: 'chunk', content: 'oud ' }, { type: 'answer', content: 'nieuw' }, { type: 'answer', content: '' }], shown: 'nieuw' },
      { name: 'only white space', stream: [{ type: 'chunk', content: '   ' }], shown: no_answer, panel: false },
      { name: 'error record', stream: [{ type: 'chunk', content: 'half' }, { type: 'error', code: 'model_gone' }, { type: 'chunk', content: ' meer' }], shown: 'half' },
      { name: 'HTTP error', status: 500, body: { detail: 'kapot' }, shown: no_answer, panel: false },
      { name: 'broken stream', stream: [{ type: 'chunk', content: 'a' }], close_after: 0, shown: no_answer, panel: false },
    ];
    for (const row of rows) {
      await f.engine.reset();
      await f.engine.script([{ method: 'POST', path: '/api/chat', stream: row.stream, status: row.status, body: row.body, close_after: row.close_after }]);
      const page = await open_prompt();
      await ask(page);
      await finished(page);
      assert.equal(await answer_text(page), row.shown, row.name);
      assert.equal(await page.locator('.proof').count(), row.panel === false ? 0 : 1, `${row.name}: panel`);
      await page.context().close();
    }
  });

  test('no text within 20 s: one retry on the smallest model, with the reason in the panel', async () => {
    await f.engine.state({ installed: ['tiny:1b'] });
    await f.engine.script([
      { method: 'POST', path: '/api/chat', times: 1, hold_open: true, stream: [{ type: 'meta', routing: { model: 'big:70b' } }] },
      { method: 'POST', path: '/api/chat', stream: [{ type: 'routing', model: 'other' }, { type: 'chunk', content: 'Klein maar snel.' }] },
    ]);
    const page = await open_prompt({}, { clock: true });
    await wait_for(f.engine, async (e) => (await e.requests('/api/models/installed')).length > 0, 'the installed models');
    await ask(page);
    await wait_for(f.engine, async () => (await chat_requests()).length === 1, 'the first attempt');
    await wait_for_text(page, '.ins-chat .st', 'Denkt na');
    // the routing record of the first attempt did not stop the timer
    await page.clock.runFor(19_000);
    assert.equal((await chat_requests()).length, 1);
    await page.clock.runFor(1_000);
    await wait_for(f.engine, async () => (await chat_requests()).length === 2, 'the retry');
    await finished(page);
    const second = (await chat_requests())[1];
    assert.deepEqual(second.json, { prompt: second.json.prompt, model_id: 'tiny:1b', persona_id: 'k1', stream: true });
    assert.deepEqual(Object.keys(second.json), ['prompt', 'model_id', 'persona_id', 'stream']);
    assert.equal(await answer_text(page), 'Klein maar snel.');
    const rows = Object.fromEntries(await panel_rows(page));
    assert.equal(rows.Model, 'tiny:1b');
    assert.equal(rows.Waarom, 'Het eerste model laadde niet binnen 20 seconden, dus antwoordde het kleinste');
  });

  test('no retry when the smallest model is the one that did not answer, and none on the cloud route', async () => {
    await f.engine.state({ installed: ['tiny:1b'] });
    await f.engine.script([{ method: 'POST', path: '/api/chat', hold_open: true, stream: [{ type: 'meta', routing: { model: 'tiny:1b' } }] }]);
    let page = await open_prompt({}, { clock: true });
    await wait_for(f.engine, async (e) => (await e.requests('/api/models/installed')).length > 0, 'the installed models');
    await ask(page);
    await wait_for(f.engine, async () => (await chat_requests()).length === 1, 'the first attempt');
    await page.clock.runFor(20_000);
    await finished(page);
    assert.equal(await answer_text(page), no_answer);
    assert.equal((await chat_requests()).length, 1);
    await page.context().close();

    await f.engine.reset();
    await f.engine.state({ installed: ['tiny:1b'] });
    await f.engine.script([{
      method: 'POST', path: '/api/chat/hosted-relay', stream_delay_ms: 1500,
      stream: [{ type: 'meta', routing: { model: 'cloud-large' } }, { type: 'chunk', content: 'Uit de cloud.' }],
    }]);
    page = await open_prompt({ route: 'cloud' }, { clock: true });
    await ask(page);
    await wait_for(f.engine, async () => (await chat_requests('/api/chat/hosted-relay')).length === 1, 'the relay request');
    await page.clock.runFor(21_000);
    await finished(page);
    assert.equal(await answer_text(page), 'Uit de cloud.');
    assert.equal((await chat_requests('/api/chat/hosted-relay')).length, 1);
  });

  test('leaving the screen aborts the request; coming back offers the suggestions again', async () => {
    await f.engine.script([{ method: 'POST', path: '/api/chat', hold_open: true, stream: [{ type: 'meta', proof: {} }] }]);
    // the page clock stands still: the 20 s first-text limit cannot end the request before the test leaves
    const page = await open_prompt({}, { clock: true });
    await ask(page);
    await wait_for(f.engine, async () => (await chat_requests()).length === 1, 'the request');
    assert.equal((await chat_requests())[0].closed_early, undefined, 'held open while the screen shows');
    await page.locator('.ins-f .btn.ghost', { hasText: 'Terug' }).click();
    await wait_for(page, async (p) => (await screen_label(p)) === 'Installer · worker', 'the worker screen');
    await wait_for(f.engine, async () => (await chat_requests())[0].closed_early === true, 'the request closed by the page');
    await page.locator('.ins-f .btn.ghost', { hasText: 'Overslaan' }).click();
    await page.waitForSelector('.sugg button');
    assert.equal(await page.locator('.ins-chat').count(), 0);
  });
});
