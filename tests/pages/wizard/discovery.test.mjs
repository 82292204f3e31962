// What the wizard learns at mount: host facts with retries, Ollama's state, the engine wait and the catalogue.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bridge_calls, bridge_release } from '../lib/fake_bridge.mjs';
import { catalogue_loaded, host_answer, wait_for, wait_for_text, wizard_fixture } from './wizard_page.mjs';

const f = wizard_fixture();

const host_calls = async (page) => (await bridge_calls(page, 'host_info')).length;

test('host facts: a try that times out is retried 2 s later, and its late answer is dropped', async () => {
  const page = await f.open({
    clock: true,
    shell: { host_info: [{ hang: true, times: 2 }, { ok: host_answer }] },
  });
  await wait_for(page, async (p) => (await host_calls(p)) === 1, 'the first try');
  await page.clock.runFor(4_999);
  assert.equal(await host_calls(page), 1);
  await page.clock.runFor(1 + 1_999);
  assert.equal(await host_calls(page), 1, 'the 2 s pause after a try without answer');
  await page.clock.runFor(1);
  await wait_for(page, async (p) => (await host_calls(p)) === 2, 'the second try');
  // the first try answers now, after its time-out: not used
  assert.equal(await bridge_release(page, 'host_info', { ok: { ...host_answer, chip: 'Late Chip' } }), true);
  await page.clock.runFor(5_000 + 2_000);
  await wait_for(page, async (p) => (await host_calls(p)) === 3, 'the third try');
  await wait_for_text(page, '.ins-hw-n', 'Test Chip 9');
  await page.clock.runFor(60_000);
  assert.equal(await host_calls(page), 3, 'an answer ends the tries');
});

test('host facts: six tries at most, then the engine fit record fills the panel', async () => {
  const page = await f.open({ clock: true, shell: { host_info: { hang: true } } });
  for (let i = 1; i <= 6; i++) {
    await wait_for(page, async (p) => (await host_calls(p)) === i, `try ${i}`);
    await page.clock.runFor(7_000);
  }
  await page.clock.runFor(60_000);
  assert.equal(await host_calls(page), 6);
  // the fake engine's fit record: chip "Fake CPU", 16 GB, 200 GB free
  await wait_for_text(page, '.ins-hw-n', 'Fake CPU');
  assert.equal(await page.innerText('.ins-hw-v'), '16 GB geheugen · 200 GB vrij');
});

test('an engine that is healthy at once is asked for the catalogue at once, in parallel', async () => {
  const page = await f.open();
  await catalogue_loaded(f);
  const paths = (await f.engine.requests()).map((r) => r.path);
  assert.equal(paths[0], '/api/health');
  for (const p of ['/api/setup/recommendations', '/api/setup/bundle-manifest', '/api/models/installed', '/api/system/ollama-version']) {
    assert.ok(paths.includes(p), p);
  }
  assert.equal(paths.filter((p) => p === '/api/health').length, 1);
  const fit = await f.engine.requests('/api/v1/models/fit');
  assert.equal(fit[0].query, 'ids=' + encodeURIComponent('qwen3:4b,gemma3:4b'));
  // the resume check runs once the catalogue is ready
  await wait_for(page, async (p) => (await bridge_calls(p, 'setup_state_read')).length === 1, 'the resume read');
  assert.deepEqual((await bridge_calls(page, 'setup_state_read'))[0].args, { name: 'install.json' });
});

test('an engine that never becomes healthy: 90 checks a second apart, then the built-in catalogue', async () => {
  await f.engine.health({ http_status: 503 });
  await f.engine.script(['/api/setup/recommendations', '/api/setup/bundle-manifest', '/api/models/installed',
    '/api/system/ollama-version', '/api/v1/models/fit'].map((path) => ({ method: 'GET', path, status: 503, body: {} })));
  const page = await f.open({ clock: true });
  const checks = async () => (await f.engine.requests('/api/health')).length;
  // the clock moves in small steps, since each check waits for a real request before its pause starts
  let elapsed = 0;
  for (let i = 1; i <= 90; i++) {
    await wait_for(page, async () => (await checks()) === i, `health check ${i}`);
    assert.equal((await f.engine.requests('/api/setup/recommendations')).length, 0, `no catalogue at check ${i}`);
    while ((await checks()) === i && (await f.engine.requests('/api/setup/recommendations')).length === 0) {
      await page.clock.runFor(250);
      elapsed += 250;
    }
  }
  // the pause after the last failed check comes before the catalogue, as after every other
  assert.ok(elapsed >= 90_000 && elapsed <= 90 * 1_250, `90 pauses of a second, ${elapsed} ms`);
  await wait_for(page, async () => (await f.engine.requests('/api/setup/recommendations')).length === 1, 'the catalogue loads');
  assert.equal(await checks(), 90);
  await wait_for_text(page, '.place-t', 'offline manifest');
  await page.click('text=Ik kies zelf welke modellen');
  assert.deepEqual(await page.locator('.ins-pl-id').allInnerTexts(), ['qwen3:4b', 'gemma3:4b', 'qwen2.5-coder:7b']);
  assert.deepEqual(await page.locator('.ins-pl-r').evaluateAll((rows) => rows.map((r) => r.getAttribute('aria-pressed'))), ['true', 'true', 'false']);
  assert.deepEqual(await page.locator('.ins-pl-t').allInnerTexts(), ['Snelle, korte vragenAanbevolen', 'Algemene vragenAanbevolen', 'Code']);
});

test('the catalogue: recommended first, bundle after, fits mapped, embedding models left out', async () => {
  await f.engine.script([
    { method: 'GET', path: '/api/setup/recommendations', body: {
      fit: { verdict: 'good', disk_free_gb: 80, ram_gb: 32 },
      models: [
        { id: 'gemma3:4b', role: 'writing', size_gb: 3.3, is_installed: true },
        { id: 'nomic-Embed-text', role: 'general', size_gb: 0.3 },
        { id: 'llama:70b', role: 'reasoning', size_gb: 40 },
      ] } },
    { method: 'GET', path: '/api/setup/bundle-manifest', body: {
      engine: { name: 'ollama', version: '0.33.2', artifacts: {} },
      models: [
        { id: 'qwen3:4b', role: 'fast', size_gb: 2.5 },
        { id: 'gemma3:4b', role: 'general', size_gb: 3.34 },
        { id: 'mistral:7b', role: 'translation', size_gb: '4' },
      ] } },
    { method: 'GET', path: '/api/v1/models/fit', body: { models: [
      { id: 'gemma3:4b', fit: 'tight' }, { id: 'llama:70b', fit: 'no' }, { id: 'qwen3:4b', fit: 'whatever' }, { id: 'mistral:7b' },
    ] } },
  ]);
  const page = await f.open();
  await catalogue_loaded(f);
  const fit = await f.engine.requests('/api/v1/models/fit');
  assert.equal(decodeURIComponent(fit[0].query.slice(4)), 'gemma3:4b,nomic-Embed-text,llama:70b,qwen3:4b,mistral:7b');
  await page.click('text=Ik kies zelf welke modellen');
  await wait_for(page, async (p) => (await p.locator('.ins-pl-r').count()) === 4, 'four catalogue rows');
  const rows = await page.locator('.ins-pl-r').evaluateAll((els) => els.map((r) => ({
    id: r.querySelector('.ins-pl-id').textContent,
    role: r.querySelector('.ins-pl-t b').textContent,
    rec: !!r.querySelector('.ins-rec'),
    size: r.querySelector('.ins-pl-sz').textContent,
    pill: r.querySelector('.st').className + ' ' + r.querySelector('.st').textContent,
    chosen: r.getAttribute('aria-pressed'),
    disabled: r.disabled,
  })));
  assert.deepEqual(rows, [
    { id: 'gemma3:4b', role: 'Schrijven en samenvatten', rec: true, size: 'al binnen', pill: 'st st-wait Past, maar langzaam', chosen: 'true', disabled: false },
    { id: 'llama:70b', role: 'Grondig nadenken, langzamer', rec: true, size: '40,0 GB', pill: 'st st-fail Past niet', chosen: 'false', disabled: true },
    { id: 'qwen3:4b', role: 'Snelle, korte vragen', rec: false, size: '2,5 GB', pill: 'st st-ok Past goed', chosen: 'false', disabled: false },
    { id: 'mistral:7b', role: 'Vertalen', rec: false, size: '0,0 GB', pill: 'st st-ok Past goed', chosen: 'false', disabled: false },
  ]);
  // a model that does not fit cannot be toggled
  await page.locator('.ins-pl-r').nth(1).click({ force: true });
  assert.equal(await page.locator('.ins-pl-r').nth(1).getAttribute('aria-pressed'), 'false');
});

test('Ollama state from the shell, else from the engine, else unknown', async () => {
  // from the engine: reachable means installed, its version is the engine's
  const via_engine = await f.open({ shell: { ollama_status: { err: 'no shell' } } });
  await catalogue_loaded(f);
  await via_engine.click('.ins-f .btn.primary');
  await wait_for_text(via_engine, 'h1', 'De rekenmotor staat er al');
  assert.ok((await f.engine.requests('/api/ollama/status')).length >= 1);

  // nothing answers: unknown, so no engine is needed and none is found
  await f.engine.script([{ method: 'GET', path: '/api/ollama/status', status: 503, body: {} }]);
  const unknown = await f.open({ shell: { ollama_status: { err: 'no shell' } } });
  await wait_for(unknown, async () => (await f.engine.requests('/api/v1/models/fit')).length >= 2, 'the second catalogue');
  await unknown.click('.ins-f .btn.primary');
  await wait_for_text(unknown, 'h1', 'Tovane heeft een rekenmotor nodig');
  assert.equal(await unknown.innerText('.ins-eng .st'), 'Nog niet geïnstalleerd');
});

test('engine_url_local without an address asks engine_url, and the engine is reached there', async () => {
  const page = await f.open({ shell: { engine_url_local: { ok: '' }, engine_url: { ok: f.engine.url + '/' } } });
  await catalogue_loaded(f);
  assert.ok((await bridge_calls(page, 'engine_url')).length >= 1);
  // a trailing slash of the address does not double the path's
  assert.ok((await f.engine.requests()).every((r) => !r.path.startsWith('//')));
});

test('without the bridge every engine request goes to the page\'s own origin', async () => {
  const page = await f.open({ bridge: false });
  const own = [];
  page.on('request', (r) => own.push(new URL(r.url())));
  await wait_for(page, () => own.some((u) => u.pathname === '/api/health'), 'a health check at the own origin');
  assert.ok(own.filter((u) => u.pathname.startsWith('/api/')).every((u) => u.origin === f.assets.origin));
});

test('model ids and paths from the engine and the shell are shown as text, never as markup', async () => {
  const id = '<img src=x onerror="window.__owned=1">qwen';
  await f.engine.script([{ method: 'GET', path: '/api/setup/recommendations', body: { models: [{ id, role: 'fast', size_gb: 1 }] } }]);
  const path = 'C:\\<b>bold</b>\\ollama.exe';
  const page = await f.open({ shell: { ollama_status: { ok: { installed: true, running: true, managed: false, supported: true, path } } } });
  await catalogue_loaded(f);
  await page.click('.ins-plan-link');
  await wait_for(page, async (p) => (await p.locator('.ins-pl-id').allInnerTexts()).includes(id), 'the id as text');
  await page.click('.ins-f .btn.ghost');
  await page.click('.ins-f .btn.primary');
  await wait_for_text(page, '.ins-eng-l', 'C:\\<b>bold</b>');
  assert.equal(await page.locator('.ins-b img, .ins-b b b').count(), 0);
  assert.equal(await page.evaluate(() => window.__owned), undefined);
});
