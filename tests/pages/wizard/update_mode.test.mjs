// Update mode on the real wizard page ("#update"): the snooze, the check and its fallbacks, the offer,
// "Later", an update run of the models only, and the app stage with the shell's update events.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { bridge_calls, bridge_emit, bridge_release, bridge_script } from '../lib/fake_bridge.mjs';
import path from 'node:path';
import { artifact_dir, screen_label, text, texts, wait_for, wait_for_text, wizard_fixture } from './wizard_page.mjs';

const f = wizard_fixture();
const clock_now = Date.parse('2026-06-01T10:00:01Z') / 1000;

const quiet_shell = {
  team_status: { ok: { mode: 'local', server: null, own: false, proxy_url: null, on_backup: false } },
  get_config: { ok: { engine_url: 'http://127.0.0.1:8765' } },
  set_config: { ok: null },
  check_update: { ok: { status: 'none' } },
  pending_update: { ok: null },
  setup_state_write: { ok: null },
  mark_setup_complete: { hang: true },
  installer_keep_alive: { ok: null },
  installer_attention: { ok: null },
};

const open_update = (shell = {}, options = {}) =>
  f.open({ mode: 'update', hash: '#update', ...options, shell: { ...quiet_shell, ...shell } });

const finished = (page) => wait_for(page, async (p) => (await bridge_calls(p, 'mark_setup_complete')).length === 1, 'the finish');
const on_screen = (page, id) => wait_for(page, async (p) => (await screen_label(p)) === `Installer · ${id}`, `screen ${id}`);
const engine_gets = async (path) => (await f.engine.requests(path)).filter((r) => r.method === 'GET');

async function change_rows(page) {
  await page.locator('.proof-h').click();
  return page.$$eval('.proof-b .kv', (rows) => rows.map((r) => [r.children[0].textContent, r.children[1].textContent]));
}

describe('update mode', () => {
  test('a snooze in the future finishes at once; none, zero, blank, past or unreadable ones do not', async () => {
    const rows = [
      { name: 'one hour ahead', value: String(clock_now + 3600), snoozed: true },
      { name: 'sign, blanks and a tail', value: `  +${clock_now + 60}s`, snoozed: true },
      { name: 'zero', value: '0', snoozed: false },
      { name: 'blank', value: '', snoozed: false },
      { name: 'absent', value: undefined, snoozed: false },
      { name: 'past', value: String(clock_now - 10), snoozed: false },
      { name: 'no digits', value: 'morgen', snoozed: false },
    ];
    for (const row of rows) {
      const cfg = { engine_url: 'http://127.0.0.1:8765', update_snoozed_until: row.value };
      const page = await open_update({ get_config: { ok: cfg } }, { clock: true });
      await finished(page);
      assert.equal((await bridge_calls(page, 'check_update')).length, row.snoozed ? 0 : 1, row.name);
      const [write] = await bridge_calls(page, 'setup_state_write');
      assert.deepEqual([write.args.name, write.args.value.mode, write.args.value.models], ['state.json', 'local', []], row.name);
      await page.context().close();
    }
  });

  test('the app update: the pending one when the check finds none; team mode asks the engine nothing', async () => {
    const rows = [
      {
        name: 'check finds it, team mode',
        shell: { team_status: { ok: { mode: 'team' } }, check_update: { ok: { status: 'update', version: '2.3.1', notes: 'Sneller.' } } },
        version: '2.3.1', title: 'Tovane 2.3 staat klaar', lead: 'Sneller. Je chats, Workers en instellingen blijven zoals ze zijn.', team: true,
      },
      {
        name: 'pending after none',
        shell: { check_update: { ok: { status: 'none' } }, pending_update: { ok: { status: 'update', version: '2.2.0', notes: '' } } },
        version: '2.2.0', title: 'Tovane 2.2 staat klaar', lead: 'Je chats, Workers en instellingen blijven zoals ze zijn.',
      },
      {
        name: 'pending after an error',
        shell: { check_update: { ok: { status: 'error', error: 'offline' } }, pending_update: { ok: { status: 'update', version: '3.0' } } },
        version: '3.0', title: 'Tovane 3.0 staat klaar',
      },
    ];
    for (const row of rows) {
      await f.engine.reset();
      const page = await open_update(row.shell);
      await on_screen(page, 'update');
      assert.equal(await text(page, 'h1'), row.title, row.name);
      assert.equal(await text(page, '.ins-ver'), `2.1.15 → ${row.version}`);
      if (row.lead) assert.equal(await text(page, '.ins-b .lead'), row.lead);
      assert.deepEqual(await texts(page, '.place .place-t'), ['Alleen de app']);
      assert.equal(await page.getAttribute('.place', 'aria-pressed'), 'true');
      assert.deepEqual(await change_rows(page), [['Tovane', `2.1.15 → ${row.version} · ondertekend`]]);
      if (row.team) {
        assert.equal((await engine_gets('/api/v1/models/updates')).length + (await engine_gets('/api/model-updates')).length, 0);
      }
      await page.context().close();
    }
  });

  test('model updates: an empty new list is final; the older list leaves out installed replacements', async () => {
    await f.engine.script([{ method: 'GET', path: '/api/v1/models/updates', body: { updates: [] } }]);
    let page = await open_update();
    await finished(page);
    assert.equal((await engine_gets('/api/model-updates')).length, 0);
    assert.equal(await screen_label(page), 'Installer · checking');
    await page.context().close();

    await f.engine.reset();
    await f.engine.script([
      { method: 'GET', path: '/api/v1/models/updates', status: 404, body: { detail: 'Not Found' } },
      {
        method: 'GET', path: '/api/model-updates', body: {
          updates: [
            { installed_model: 'gemma3:4b', installed_role: 'writing', recommended_update: 'gemma3:12b', note: 'Schrijft beter' },
            { installed_model: 'qwen3:4b', recommended_update: 'qwen3:8b', replacement_installed: true },
            { installed_model: 'llama3:8b' },
          ],
        },
      },
      { method: 'GET', path: '/api/v1/models/fit', query: 'ids=gemma3%3A12b', body: { models: [{ id: 'gemma3:12b', size_gb: 8.1 }] } },
    ]);
    page = await open_update();
    await on_screen(page, 'update');
    assert.equal(await text(page, 'h1'), 'Er staat een nieuwe modelversie klaar');
    assert.equal(await text(page, '.ins-ver'), '2.1.15');
    assert.deepEqual(await texts(page, '.place .place-t'), ['Alles bijwerkenAanbevolen']);
    assert.equal(await text(page, '.place .place-d'),
      '1 nieuwe modelversie (8,1 GB). Daarna meet Tovane opnieuw en schakelt pas om als het nieuwe model minstens even goed is.');
    assert.deepEqual(await change_rows(page), [
      ['Schrijven en samenvatten', 'gemma3:4b → gemma3:12b nieuwe versie, +8,1 GB'],
      ['Capability map', 'Wordt opnieuw gemeten'],
    ]);
  });

  test('both kinds: two cards, "all" chosen, the texts of several models with the app', async () => {
    await f.engine.script([
      { method: 'GET', path: '/api/v1/models/updates', body: { updates: [{ id: 'qwen3:4b', status: 'update' }, { id: 'gemma3:4b', status: 'update' }, { id: 'x', status: 'current' }] } },
      { method: 'GET', path: '/api/v1/models/fit', status: 500, body: {} },
    ]);
    const open_offer = async (scheme) => {
      const shown = await open_update({ check_update: { ok: { status: 'update', version: '2.2.0', notes: 'Sneller opstarten.' } } }, { colorScheme: scheme });
      await on_screen(shown, 'update');
      await shown.screenshot({ path: path.join(artifact_dir(), `update-offer-${scheme}.png`) });
      return shown;
    };
    await (await open_offer('dark')).context().close();
    const page = await open_offer('light');
    assert.deepEqual(await texts(page, '.place .place-t'), ['Alles bijwerkenAanbevolen', 'Alleen de app']);
    assert.deepEqual(await page.$$eval('.place', (cards) => cards.map((c) => c.getAttribute('aria-pressed'))), ['true', 'false']);
    assert.match(await text(page, '.place .place-d'), /^De app en 2 nieuwe modelversies \(0,0 GB\)\. /);
    await page.locator('.place', { hasText: 'Alleen de app' }).click();
    assert.deepEqual(await page.$$eval('.place', (cards) => cards.map((c) => c.getAttribute('aria-pressed'))), ['false', 'true']);
    const rows = await change_rows(page);
    assert.deepEqual(rows.map((r) => r[0]), ['Tovane', 'Snelle, korte vragen', 'Algemene vragen', 'Capability map']);
    assert.equal(rows[1][1], 'qwen3:4b nieuwe versie, +0,0 GB');
  });

  test('"Later" snoozes for 24 hours, says so, and finishes 900 ms later', async () => {
    const page = await open_update({ check_update: { ok: { status: 'update', version: '2.3.1' } } }, { clock: true });
    await on_screen(page, 'update');
    await page.locator('.ins-f .btn.ghost', { hasText: 'Later' }).click();
    await wait_for_text(page, '.toast', 'We vragen het morgen opnieuw');
    const [saved] = await bridge_calls(page, 'set_config');
    assert.equal(saved.args.cfg.update_snoozed_until, String(clock_now + 86400));
    assert.equal(saved.args.cfg.engine_url, 'http://127.0.0.1:8765');
    await page.clock.runFor(899);
    assert.equal((await bridge_calls(page, 'mark_setup_complete')).length, 0);
    await page.clock.runFor(1);
    await finished(page);
    const [write] = await bridge_calls(page, 'setup_state_write');
    assert.equal(write.args.value.mode, 'update');
  });

  test('updating the models only: the app stage is skipped, the models are fetched in place, done says so', async () => {
    await f.engine.state({ installed: ['qwen3:4b'] });
    await f.engine.script([
      { method: 'GET', path: '/api/v1/models/updates', body: { updates: [{ id: 'qwen3:4b', status: 'update', notes: ['beter'] }] } },
    ]);
    const page = await open_update();
    await on_screen(page, 'update');
    await page.locator('.ins-f .btn.primary', { hasText: 'Bijwerken' }).click();
    await on_screen(page, 'done');
    assert.equal(await text(page, 'h1'), 'Tovane is bijgewerkt');
    assert.equal((await bridge_calls(page, 'install_update')).length, 0);
    assert.equal((await f.engine.requests('/api/models/qwen3%3A4b/update')).length, 1);
    assert.equal(await text(page, '.ins-b .lead'), 'Alles is bijgewerkt.');
    assert.deepEqual(await page.$$eval('.ins-sum .kv', (r) => r.map((x) => x.textContent)), ['Modellen1 bijgewerkt, 0 ongewijzigd']);
    const records = (await bridge_calls(page, 'setup_state_write')).filter((c) => c.args.name === 'install.json');
    assert.equal(records[0].args.value.kind, 'update');
    assert.deepEqual(records[0].args.value.done, ['app']);
    assert.equal(records.at(-1).args.value, null);
    await page.locator('.ins-f .btn.primary', { hasText: 'Tovane openen' }).click();
    await finished(page);
    const summary = (await bridge_calls(page, 'setup_state_write')).find((c) => c.args.name === 'state.json');
    assert.deepEqual([summary.args.value.mode, summary.args.value.models, summary.args.value.assistant], ['update', [], null]);
  });

  test('the app stage: plan saved first, download figures, phases in the log, a failure that can be resumed', async () => {
    const page = await open_update({
      check_update: { ok: { status: 'update', version: '2.3.1' } },
      install_update: { hang: true },
      // the first write (the plan before the installation) is held until the test lets it finish
      setup_state_write: [{ hang: true }, { ok: null }],
    });
    await on_screen(page, 'update');
    await page.locator('.ins-f .btn.primary', { hasText: 'Bijwerken' }).click();
    await on_screen(page, 'update-run');
    await wait_for(page, async (p) => (await bridge_calls(p, 'setup_state_write')).length === 1, 'the plan write');
    const before = (await bridge_calls(page, 'setup_state_write')).filter((c) => c.args.name === 'install.json');
    assert.equal(before.at(-1).args.value.update.pending_app, '2.3.1');
    assert.deepEqual(before.at(-1).args.value.update.models, []);
    await page.waitForTimeout(200);
    assert.equal((await bridge_calls(page, 'install_update')).length, 0, 'no installation before the plan is written');
    await bridge_release(page, 'setup_state_write', { ok: null });
    await wait_for(page, async (p) => (await bridge_calls(p, 'install_update')).length === 1, 'install_update');
    await wait_for(page, async (p) => (await bridge_calls(p, 'event.listen')).length >= 2, 'the subscriptions');

    const app_bar = () => page.$eval('[data-stage="app"] .bar-f', (el) => el.style.width);
    const steps = [
      [{ received: 10, total: null }, '0%'],
      [{ received: 50, total: 100 }, '47.5%'],
      [{ received: 80 }, '47.5%'],
      [{ received: 100, total: 100 }, '95%'],
    ];
    for (const [payload, width] of steps) {
      await bridge_emit(page, 'tovane://update-progress', payload);
      await wait_for(page, async () => (await app_bar()) === width, `bar at ${width} after ${JSON.stringify(payload)}`);
    }
    await bridge_emit(page, 'tovane://update-phase', 'installing');
    await bridge_emit(page, 'tovane://update-phase', 'restarting');
    await bridge_emit(page, 'tovane://update-phase', 'iets anders');
    await bridge_release(page, 'install_update', { ok: { ok: false, error: 'no update available' } });
    await wait_for_text(page, '.ins-f .btn.line', 'Hervatten');
    await page.locator('.ins-log summary').click();
    assert.deepEqual(await texts(page, '.ins-log-l > div'), [
      'Tovane 2.1.15 → 2.3.1', 'handtekening geldig · installeren', 'Tovane start opnieuw', 'iets anders', 'no update available',
    ]);
    assert.equal(await screen_label(page), 'Installer · update-run');
    assert.match(await page.getAttribute('[data-stage="app"] .st', 'class'), /st-fail/);
    const after = (await bridge_calls(page, 'setup_state_write')).filter((c) => c.args.name === 'install.json');
    assert.ok(after.some((c) => c.args.value?.update?.pending_app === null), 'pending_app cleared after the failure');
    assert.equal(await page.evaluate(() => window.__fakeBridge.listening('tovane://update-progress')), 0);

    await page.locator('.ins-f .btn.line', { hasText: 'Hervatten' }).click();
    await wait_for(page, async (p) => (await bridge_calls(p, 'install_update')).length === 2, 'install_update again');
  });

  test('a resume during the download joins the waiting installation; an older answer keeps the newer plan', async () => {
    const page = await open_update({ check_update: { ok: { status: 'update', version: '2.3.1' } }, install_update: { hang: true } });
    await on_screen(page, 'update');
    await page.locator('.ins-f .btn.primary', { hasText: 'Bijwerken' }).click();
    await wait_for(page, async (p) => (await bridge_calls(p, 'install_update')).length === 1, 'install_update');
    const records = async () => (await bridge_calls(page, 'setup_state_write')).filter((c) => c.args.name === 'install.json');
    const listening = () => page.evaluate(() => window.__fakeBridge.listening('tovane://update-progress'));
    const pause = async () => {
      await page.locator('.ins-f .btn.line', { hasText: 'Pauzeren' }).click();
      await wait_for_text(page, '.ins-f .btn.line', 'Hervatten');
    };

    // a resume whose plan write is still under way when the first installation fails
    await pause();
    await bridge_script(page, 'setup_state_write', { hang: true });
    const written = (await records()).length;
    await page.locator('.ins-f .btn.line', { hasText: 'Hervatten' }).click();
    await wait_for(page, async () => (await records()).length === written + 1, 'the resumed plan write');
    assert.equal((await records()).at(-1).args.value.update.pending_app, '2.3.1');
    await bridge_release(page, 'install_update', { ok: { ok: false, error: 'download failed' } });
    await wait_for(page, async () => (await listening()) === 0, 'the first attempt ending');
    assert.equal((await records()).at(-1).args.value.update.pending_app, '2.3.1', 'the older attempt left the plan alone');
    await bridge_script(page, 'setup_state_write', { ok: null });
    await bridge_release(page, 'setup_state_write', { ok: null });
    await wait_for(page, async (p) => (await bridge_calls(p, 'install_update')).length === 2, 'the resumed attempt installing');
    assert.equal(await text(page, '.ins-f .btn.line'), 'Pauzeren');

    // a resume while that installation still waits starts no second one and follows its download
    await pause();
    await page.locator('.ins-f .btn.line', { hasText: 'Hervatten' }).click();
    await wait_for(page, async () => (await listening()) === 2, 'the resumed attempt listening');
    assert.equal((await bridge_calls(page, 'install_update')).length, 2, 'one installation at a time');
    await bridge_emit(page, 'tovane://update-progress', { received: 50, total: 100 });
    await wait_for(page, async (p) => (await p.$eval('[data-stage="app"] .bar-f', (el) => el.style.width)) === '47.5%', 'the live bar');
    await bridge_release(page, 'install_update', { ok: { ok: false, error: 'no update available' } });
    await wait_for_text(page, '.ins-f .btn.line', 'Hervatten');
    assert.match(await page.getAttribute('[data-stage="app"] .st', 'class'), /st-fail/);
    await wait_for(page, async () => (await records()).at(-1).args.value?.update?.pending_app === null, 'the plan cleared after the failure');
    assert.equal(await listening(), 0);
  });

  test('"Later" and "Bijwerken" exclude each other once one of them has started', async () => {
    const page = await open_update({
      check_update: { ok: { status: 'update', version: '2.3.1' } },
      get_config: [{ ok: { engine_url: 'http://127.0.0.1:8765' } }, { hang: true }],
    }, { clock: true });
    await on_screen(page, 'update');
    const later = page.locator('.ins-f .btn.ghost', { hasText: 'Later' });
    const update = page.locator('.ins-f .btn.primary', { hasText: 'Bijwerken' });
    await later.click();
    await wait_for(page, async (p) => (await bridge_calls(p, 'get_config')).length === 2, 'the snooze reading the settings');
    assert.equal(await later.isDisabled(), true);
    assert.equal(await update.isDisabled(), true);
    await bridge_release(page, 'get_config', { ok: { engine_url: 'http://127.0.0.1:8765' } });
    await wait_for_text(page, '.toast', 'We vragen het morgen opnieuw');
    await page.clock.runFor(900);
    await finished(page);
    assert.equal(await screen_label(page), 'Installer · update');
    assert.equal((await bridge_calls(page, 'set_config')).length, 1);
    assert.equal((await bridge_calls(page, 'install_update')).length, 0);
  });

  test('each wait of the check has its time limit: the next step comes at the limit, not before', async () => {
    const rows = [
      { hangs: 'team_status', limit: 8_000, next: 'get_config' },
      { hangs: 'get_config', limit: 8_000, next: 'check_update' },
      { hangs: 'check_update', limit: 30_000, next: 'pending_update' },
      { hangs: 'pending_update', limit: 5_000, next: 'setup_state_write' },
    ];
    for (const row of rows) {
      const page = await open_update({ [row.hangs]: { hang: true } }, { clock: true });
      await wait_for(page, async (p) => (await bridge_calls(p, row.hangs)).length === 1, `${row.hangs} asked`);
      const next_calls = async () => (await bridge_calls(page, row.next)).length;
      await page.clock.runFor(row.limit - 1);
      await page.waitForTimeout(100);
      assert.equal(await next_calls(), 0, `${row.hangs}: nothing before ${row.limit} ms`);
      await page.clock.runFor(1);
      await wait_for(page, async () => (await next_calls()) === 1, `${row.next} after ${row.hangs} timed out`);
      await page.context().close();
    }
  });

  test('a saved update run is taken up after the restart: the app stage counts as done at the new version', async () => {
    const saved = (pending_app) => ({
      flow: 'installer-v3', kind: 'update', route: 'local', selection: ['qwen3:4b'], done: [],
      models: { 'qwen3:4b': { done: 0, total: 0, state: null, role: 'Snelle, korte vragen', gb: 2.5, same: true } },
      update: {
        app: '2.1.15', from: '2.1.0',
        models: [{ id: 'qwen3:4b', from: 'qwen3:4b', same: true, notes: [], role: 'Snelle, korte vragen', gb: 2.5 }],
        roles: { 'qwen3:4b': 'Snelle, korte vragen' }, pending_app,
      },
      updated_at: '2026-06-01T09:00:00.000Z',
    });
    await f.engine.state({ installed: ['qwen3:4b'] });
    let page = await open_update({ setup_state_read: { ok: saved('2.1.15') } });
    await on_screen(page, 'done');
    assert.equal((await bridge_calls(page, 'check_update')).length, 0, 'no check beside a saved run');
    assert.equal((await bridge_calls(page, 'install_update')).length, 0);
    assert.equal((await f.engine.requests('/api/models/qwen3%3A4b/update')).length, 1);
    assert.equal(await text(page, '.ins-b .lead'), 'Je werkt nu met versie 2.1.');
    assert.deepEqual(await page.$$eval('.ins-sum .kv', (r) => r.map((x) => x.textContent)), ['App2.1.0 → 2.1.15', 'Modellen1 bijgewerkt, 0 ongewijzigd']);
    await page.context().close();

    await f.engine.reset();
    page = await open_update({ setup_state_read: { ok: saved('2.3.0') }, install_update: { hang: true } });
    await on_screen(page, 'update-run');
    await wait_for(page, async (p) => (await bridge_calls(p, 'install_update')).length === 1, 'the app stage again');
  });
});
