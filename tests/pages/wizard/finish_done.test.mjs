// The done screen: each route's summary, and the finish that writes state.json (or its fallback)
// and then asks the shell to complete the setup, with its error texts.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { bridge_calls, bridge_release } from '../lib/fake_bridge.mjs';
import path from 'node:path';
import { artifact_dir, text, wait_for, wait_for_text } from './wizard_page.mjs';
import { end_fixture } from './end_page.mjs';

const f = end_fixture();

async function open_done(seed = {}, options = {}) {
  const page = await f.open_at({ screen: 'done', route: 'local', ...seed }, options);
  await page.waitForSelector('.ds-ok');
  return page;
}

const summary_rows = (page) =>
  page.$$eval('.ins-sum .kv', (rows) => rows.map((r) => [r.children[0].textContent, r.children[1].textContent]));

const open_button = (page) => page.locator('.ins-f .btn.primary', { hasText: 'Tovane openen' });

describe('done screen', () => {
  test('each route has its own summary', async () => {
    const rows = [
      {
        name: 'local run, measured',
        seed: {
          route: 'local',
          runModels: [{ id: 'qwen3:4b', total: 2.6e9, gb: 2.5 }, { id: 'gemma3:4b', total: 0, gb: 3.34 }],
          measured: { kinds: ['writing', 'code'], entries: 14 },
        },
        lead: '2 modellen staan op je computer. Ze zijn gemeten. Karu werkt ook zonder internet.',
        rows: [['Rekenmotor', 'Ollama 0.33.2'], ['Modellen', '2, samen 5,9 GB'], ['Gemeten', '2 soorten werk, 14 vragen'], ['Naar buiten', 'Niets']],
      },
      {
        name: 'local without a run, on a Mac',
        seed: { route: 'local' },
        installed: ['gemma3:4b'],
        globals: { __TOVANE_DESKTOP__: { surface: 'desktop-mac', os: 'mac', appVersion: '2.1.15' }, __TOVANE_SETUP_MODE: 'fresh' },
        lead: 'Eén model staat op je Mac. Karu werkt ook zonder internet.',
        rows: [['Rekenmotor', 'Ollama 0.33.2'], ['Modellen', '1, samen 0,0 GB'], ['Naar buiten', 'Niets']],
      },
      {
        name: 'cloud with org and plan',
        seed: { route: 'cloud', cloud: { identity: { displayName: 'An', email: 'an@x.nl', plan: 'Team', org: 'Bakkerij Oost' } } },
        lead: 'Je werkt in de Tovane-cloud. Lokale modellen kun je later toevoegen onder Modellen.',
        rows: [['Omgeving', 'Bakkerij Oost · Team'], ['Op deze computer', 'Niets']],
      },
      {
        name: 'cloud with an e-mail only',
        seed: { route: 'cloud', cloud: { identity: { displayName: 'An', email: 'an@x.nl', plan: '', org: '' } } },
        rows: [['Omgeving', 'an@x.nl'], ['Op deze computer', 'Niets']],
      },
      { name: 'cloud without identity', seed: { route: 'cloud' }, rows: [['Omgeving', '—'], ['Op deze computer', 'Niets']] },
      {
        name: 'server',
        seed: { route: 'server', server: { name: 'Kantoor <i>Noord</i>', role: 'member' } },
        lead: 'Je werkt op Kantoor <i>Noord</i>, met de Workers van je team.',
        rows: [['Server', 'Kantoor <i>Noord</i>'], ['Op deze computer', 'Geen modellen']],
      },
      {
        name: 'server without a name',
        seed: { route: 'server' },
        lead: 'Je werkt op Tovane Server, met de Workers van je team.',
        rows: [['Server', ''], ['Op deze computer', 'Geen modellen']],
      },
    ];
    for (const row of rows) {
      await f.engine.reset();
      if (row.installed) await f.engine.state({ installed: row.installed });
      const page = await open_done(row.seed, { globals: row.globals });
      if (row.seed.route === 'local') {
        await wait_for(page, async (p) => (await summary_rows(p))[0]?.[1] === 'Ollama 0.33.2', `${row.name}: engine version`);
      }
      if (row.installed) await wait_for_text(page, '.lead', 'Eén model');
      if (row.lead) assert.equal(await text(page, '.ins-b .lead'), row.lead, row.name);
      assert.deepEqual(await summary_rows(page), row.rows, row.name);
      assert.equal(await page.locator('.ins-b i').count(), 0, 'server texts are text');
      assert.equal(await text(page, 'h1'), 'Tovane staat klaar');
      await page.context().close();
    }
  });

  test('finish writes state.json, then completes the setup; a second press does nothing', async () => {
    const page = await open_done(
      { route: 'local', assistant: { id: 'k1', name: 'Karu' }, runModels: [{ id: 'qwen3:4b', total: 1, gb: 1 }, { id: 'gemma3:4b', total: 1, gb: 1 }] },
      { shell: { setup_state_write: { ok: null }, mark_setup_complete: { hang: true } } },
    );
    await open_button(page).click();
    await wait_for(page, async (p) => (await bridge_calls(p, 'mark_setup_complete')).length === 1, 'mark_setup_complete');
    assert.equal(await open_button(page).count(), 0, 'no button while finishing');
    const [write] = await bridge_calls(page, 'setup_state_write');
    assert.equal(write.args.name, 'state.json');
    const record = write.args.value;
    assert.deepEqual(Object.keys(record), ['version', 'installedAt', 'mode', 'models', 'assistant']);
    assert.equal(record.version, '2.1.15');
    assert.match(record.installedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.deepEqual([record.mode, record.models, record.assistant], ['local', ['qwen3:4b', 'gemma3:4b'], 'k1']);
    const calls = (await bridge_calls(page)).map((c) => c.command);
    assert.ok(calls.indexOf('setup_state_write') < calls.indexOf('mark_setup_complete'));
    await page.evaluate(() => document.querySelector('.ins-f .ins-f-r')?.click());
    assert.equal((await bridge_calls(page, 'setup_state_write')).length, 1);
  });

  test('two quick presses finish once; other routes write no models', async () => {
    const page = await open_done({ route: 'server', server: { name: 'S' } }, {
      shell: { setup_state_write: { ok: null, delay_ms: 300 }, mark_setup_complete: { hang: true } },
    });
    await open_button(page).evaluate((button) => { button.click(); button.click(); });
    await wait_for(page, async (p) => (await bridge_calls(p, 'mark_setup_complete')).length === 1, 'mark_setup_complete');
    assert.equal((await bridge_calls(page, 'setup_state_write')).length, 1);
    const [write] = await bridge_calls(page, 'setup_state_write');
    assert.deepEqual([write.args.value.mode, write.args.value.models, write.args.value.assistant], ['server', [], null]);
  });

  test('a failed state.json write falls back to the settings; a hanging one is given 8 s', async () => {
    const settings = { engine_url: 'http://127.0.0.1:8765', check_updates: true };
    let page = await open_done({ route: 'cloud' }, {
      shell: {
        setup_state_write: { err: 'state.json: disk full' },
        get_config: { ok: settings },
        set_config: { ok: null },
        mark_setup_complete: { hang: true },
      },
    });
    await open_button(page).click();
    await wait_for(page, async (p) => (await bridge_calls(p, 'mark_setup_complete')).length === 1, 'mark_setup_complete');
    const [saved] = await bridge_calls(page, 'set_config');
    assert.deepEqual(Object.keys(saved.args.cfg), ['engine_url', 'check_updates', 'installed_bundle']);
    assert.equal(saved.args.cfg.installed_bundle.mode, 'cloud');
    await page.context().close();

    page = await open_done({ route: 'local' }, { clock: true, shell: { setup_state_write: { hang: true }, mark_setup_complete: { hang: true } } });
    await open_button(page).click();
    await wait_for(page, async (p) => (await bridge_calls(p, 'setup_state_write')).length === 1, 'the write');
    await page.clock.runFor(7_900);
    assert.equal((await bridge_calls(page, 'mark_setup_complete')).length, 0);
    await page.clock.runFor(100);
    await wait_for(page, async (p) => (await bridge_calls(p, 'mark_setup_complete')).length === 1, 'mark_setup_complete after 8 s');
  });

  test('a failed completion shows its text and the button again; outside the app another text', async () => {
    const rows = [
      { name: 'text error', err: 'no config dir', shown: 'Tovane openen lukte niet: no config dir' },
      { name: 'object error', err: { kind: 'io', detail: 'schijf vol' }, shown: 'Tovane openen lukte niet: schijf vol' },
    ];
    for (const row of rows) {
      const page = await open_done({ route: 'local' }, { shell: { setup_state_write: { ok: null }, mark_setup_complete: { hang: true } } });
      await open_button(page).click();
      await wait_for(page, async (p) => (await bridge_calls(p, 'mark_setup_complete')).length === 1, 'mark_setup_complete');
      await bridge_release(page, 'mark_setup_complete', { err: row.err });
      await wait_for_text(page, '.ins-note', row.shown);
      await open_button(page).waitFor();
      await page.context().close();
    }
    const page = await open_done({ route: 'local' }, { bridge: false });
    await open_button(page).click();
    await wait_for_text(page, '.ins-note', 'Dit venster draait buiten de desktop-app; open Tovane daar om verder te gaan.');
  });

  test('English texts of the done screen', async () => {
    const page = await open_done(
      { route: 'local', runModels: [{ id: 'a', total: 1.25e9, gb: 1 }] },
      { storage: { tovane_lang: 'en' }, shell: { setup_state_write: { ok: null }, mark_setup_complete: { err: 'boom' } } },
    );
    await wait_for(page, async (p) => (await summary_rows(p))[0]?.[1] === 'Ollama 0.33.2', 'engine version');
    const rows = await summary_rows(page);
    assert.deepEqual(rows.map((r) => r[0]), ['Compute engine', 'Models', 'Outside']);
    assert.equal(rows[1][1], '1, together 1.3 GB');
    await page.locator('.ins-f .btn.primary').click();
    await wait_for_text(page, '.ins-note', 'Could not open Tovane: boom');
  });

  test('pictures of the last three screens in light and dark mode', async () => {
    const seed = { route: 'local', assistant: { id: 'k1', name: 'Karu' }, runModels: [{ id: 'qwen3:4b', total: 2.6e9, gb: 2.5 }] };
    for (const scheme of ['light', 'dark']) {
      const page = await f.open_at({ ...seed, screen: 'worker' }, { colorScheme: scheme });
      assert.equal(await page.getAttribute('html', 'data-mode'), scheme);
      await page.screenshot({ path: path.join(artifact_dir(), `end-worker-${scheme}.png`) });
      await page.locator('.ins-f .btn.ghost', { hasText: 'Overslaan' }).click();
      await page.locator('.sugg button').first().click();
      await page.waitForSelector('.ins-chat[data-phase="done"] .proof');
      await page.locator('.proof-h').click();
      await page.screenshot({ path: path.join(artifact_dir(), `end-prompt-${scheme}.png`) });
      await page.locator('.ins-f .btn.primary').click();
      await page.waitForSelector('.ds-ok');
      await wait_for(page, async (p) => (await summary_rows(p))[0]?.[1] === 'Ollama 0.33.2', 'engine version');
      await page.screenshot({ path: path.join(artifact_dir(), `end-done-${scheme}.png`) });
      await page.context().close();
    }
  });
});
