// The switch after an update run: verdicts from the scores before and after, the deactivation of a
// replacement that scores lower, and the done screen's sentences with their number formats.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { end_fixture, engine_calls } from './end_page.mjs';

const f = end_fixture();

const scores = (map) => ({ models: Object.fromEntries(Object.entries(map).map(([id, s]) => [id, { _aggregate: { weighted_score: s } }])) });

async function run_switch(page, input) {
  return page.evaluate(async (run) => {
    const log = [];
    const switched = await window.__harness.stages.runSwitchStage({ ...run, log: (line) => log.push(line) });
    return { switched, log };
  }, input);
}

describe('switch after an update', () => {
  test('verdicts, log lines and deactivation per model', async () => {
    await f.engine.script([
      { method: 'GET', path: '/api/capabilities', body: scores({ 'b:1': 0.5, 'b:2': 0.55, 'e:1': 0.9, 'e:2': 0.2 }) },
      { method: 'POST', path: '/api/models/e%3A2/deactivate', status: 500, body: {} },
    ]);
    const page = await f.open_at({ screen: 'menu' });
    const rep = (from, id) => ({ id, from, same: false, role: 'Code', gb: 1, notes: [] });
    const same = (id) => ({ id, from: id, same: true, role: 'Code', gb: 1, notes: [] });
    const { switched, log } = await run_switch(page, {
      plan: { models: [rep('a:4b', 'a:12b'), same('q:4b'), rep('b:1', 'b:2'), same('s:1'), rep('e:1', 'e:2')] },
      oldScores: { 'a:4b': 0.64, 'q:4b': null, 'b:1': null, 's:1': 0.8, 'e:1': null },
      measuredScores: { 'a:12b': 0.61, 'q:4b': 0.7, 's:1': 0.7 },
    });
    assert.deepEqual(switched.map((s) => [s.id, s.verdict]), [
      ['a:12b', 'keep'], ['q:4b', 'unknown'], ['b:2', 'switch'], ['s:1', 'keep'], ['e:2', 'keep'],
    ]);
    assert.ok(Math.abs(switched[0].delta + 0.03) < 1e-9);
    assert.equal(switched[1].delta, null);
    assert.deepEqual(log, [
      'a:12b · scoort lager; het vorige model blijft actief',
      'q:4b · geen meting; Tovane kiest per vraag op score',
      'b:2 · minstens even goed; Tovane gebruikt het nieuwe model',
      's:1 · scoort lager; Tovane kiest per vraag op score',
      'e:2 · scoort lager; het vorige model blijft actief · 500',
    ]);
    const deactivated = (await f.engine.requests()).filter((r) => r.path.endsWith('/deactivate'));
    assert.deepEqual(deactivated.map((r) => [r.method, r.path, r.json]), [
      ['POST', '/api/models/a%3A12b/deactivate', {}],
      ['POST', '/api/models/e%3A2/deactivate', {}],
    ]);
    assert.equal((await engine_calls(f, 'GET', '/api/capabilities')).length, 1);
  });

  test('the scores before the pulls are kept per replaced model', async () => {
    await f.engine.script([{ method: 'GET', path: '/api/capabilities', body: scores({ 'a:4b': 0.64 }) }]);
    const page = await f.open_at({ screen: 'menu' });
    const old = await page.evaluate(() => window.__harness.stages.recordOldScores({
      models: [{ id: 'a:12b', from: 'a:4b', same: false }, { id: 'q:4b', from: 'q:4b', same: true }],
    }));
    assert.deepEqual(old, { 'a:4b': 0.64, 'q:4b': null });
  });

  test('the summary sentences and rows, with their number formats per language', async () => {
    const page = await f.open_at({ screen: 'menu' });
    const rows = [
      {
        name: 'replacement lower, app updated', lang: 'nl',
        input: { plan: { app: '2.3.1', from: '2.1.15' }, appVersion: '2.3.1', installedCount: 3, switched: [{ verdict: 'keep', same: false, delta: 0.61 - 0.64 }] },
        lead: 'Je werkt nu met versie 2.3. Het bijgewerkte model scoort 0,03 lager. Het vorige model blijft actief.',
        rows: [['App', '2.1.15 → 2.3.1'], ['Modellen', '0 bijgewerkt, 3 ongewijzigd']],
      },
      {
        name: 'the same in English', lang: 'en',
        input: { plan: { app: '2.3.1', from: null }, appVersion: '', installedCount: 1, switched: [{ verdict: 'keep', same: false, delta: 0.61 - 0.64 }] },
        lead: 'You are now working with version 2.3. The updated model scores 0.03 lower. The previous model stays active.',
        rows: [['App', '2.3.1'], ['Modellen', '0 updated, 1 unchanged']],
      },
      {
        name: 'same-id lower, German', lang: 'de',
        input: { plan: { app: null }, installedCount: 0, switched: [{ verdict: 'unknown', delta: null }, { verdict: 'keep', same: true, delta: -0.126 }] },
        lead: /0,13/,
        rows: [['Modellen', /^1 .*0 /]],
      },
      {
        name: 'higher, French', lang: 'fr',
        input: { plan: { app: null }, installedCount: 4, switched: [{ verdict: 'switch', same: true, delta: 0.046 }] },
        lead: /0,05/,
      },
      {
        name: 'equal, Spanish', lang: 'es',
        input: { plan: { app: null }, installedCount: 4, switched: [{ verdict: 'switch', same: false, delta: 0 }] },
        lead: /0,00/,
      },
      {
        name: 'no measurement, no app', lang: 'nl',
        input: { plan: { app: null }, installedCount: 2, switched: [{ verdict: 'unknown', same: true, delta: null }] },
        lead: 'Alles is bijgewerkt.',
        rows: [['Modellen', '1 bijgewerkt, 1 ongewijzigd']],
      },
    ];
    for (const row of rows) {
      const out = await page.evaluate(([lang, input]) => {
        window.__harness.lang.setLang(lang);
        return window.__harness.summary.updateSummary(input);
      }, [row.lang, row.input]);
      if (row.lead instanceof RegExp) assert.match(out.lead, row.lead, row.name);
      else assert.equal(out.lead, row.lead, row.name);
      if (row.lang !== 'en' && row.lang !== 'nl') assert.doesNotMatch(out.lead, /0\.\d/, `${row.name}: decimal comma`);
      for (const [i, [label, value]] of (row.rows ?? []).entries()) {
        assert.equal(out.rows[i].label, label, row.name);
        if (value instanceof RegExp) assert.match(out.rows[i].value, value, row.name);
        else assert.equal(out.rows[i].value, value, row.name);
      }
    }
  });
});
