// The choice and plan screens: places, blocks, the model toggles and the disk and memory meters.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { catalogue_loaded, host_answer, screen_label, wait_for, wait_for_text, wizard_fixture } from './wizard_page.mjs';

const f = wizard_fixture();

const windows_manifest = {
  manifest_version: 1,
  engine: {
    name: 'ollama',
    version: '0.33.2',
    artifacts: { 'windows-x86_64': { url: 'https://github.com/ollama/ollama/releases/download/v0.33.2/ollama-windows-amd64.zip', sha256: 'ab'.repeat(32), size_mb: 1393 } },
  },
  models: [
    { id: 'qwen3:4b', role: 'fast', size_gb: 2.5 },
    { id: 'gemma3:4b', role: 'general', size_gb: 3.34 },
    { id: 'qwen2.5-coder:7b', role: 'coding', size_gb: 4.68, optional: true },
  ],
};

// The engine recommends nothing of its own, so the catalogue is the bundle's; `fit` is its verdict.
async function engine_with(fit) {
  await f.engine.script([
    { method: 'GET', path: '/api/setup/recommendations', body: { fit, models: [] } },
    { method: 'GET', path: '/api/setup/bundle-manifest', body: windows_manifest },
  ]);
}

async function open_plan(options = {}) {
  const page = await f.open(options);
  await catalogue_loaded(f);
  await page.click('.ins-plan-link');
  await wait_for(page, async (p) => (await p.locator('.ins-pl-r').count()) === 3, 'the bundle catalogue');
  return page;
}

const meter = async (page) => [await page.innerText('.ins-meter-fig'), await page.innerText('.ins-meter-n')];
const bar_width = (page) => page.$eval('.ins-meter .bar-f', (el) => el.style.width);
const primary = (page) => page.locator('.ins-f .btn.primary');

test('the plan meter: need with the engine, free space, the memory estimate, per language', async () => {
  await engine_with({ verdict: 'good' });
  const dutch = await open_plan();
  assert.deepEqual(await meter(dutch), [
    '7,2 GB van 118 GB vrij',
    'Inclusief de rekenmotor van 1,4 GB. Werkgeheugen: het grootste model gebruikt 4,0 GB van 32 GB.',
  ]);
  const width = await bar_width(dutch);
  assert.ok(Math.abs(parseFloat(width) - (7.233 / 118.4) * 100) < 1e-4, width);
  assert.equal(await primary(dutch).innerText(), '2 modellen installeren');

  const english = await open_plan({ storage: { tovane_lang: 'en' } });
  assert.deepEqual(await meter(english), [
    '7.2 GB of 118 GB free',
    'Including the compute engine from 1.4 GB. Memory: the largest model used 4.0 GB of 32 GB.',
  ]);
  assert.equal(await primary(english).innerText(), 'Install 2 models');
});

test('toggles change the figures; nothing chosen disables the button; the reset link restores the set', async () => {
  await engine_with({ verdict: 'good' });
  const page = await open_plan();
  const rows = page.locator('.ins-pl-r');
  await rows.nth(2).click();
  assert.equal(await rows.nth(2).getAttribute('aria-pressed'), 'true');
  assert.equal((await meter(page))[0], '11,9 GB van 118 GB vrij');
  assert.match((await meter(page))[1], /gebruikt 5,6 GB van 32 GB\.$/);
  assert.equal(await primary(page).innerText(), '3 modellen installeren');
  await rows.nth(0).click();
  await rows.nth(1).click();
  assert.equal(await primary(page).innerText(), '1 model installeren');
  await rows.nth(2).click();
  assert.equal(await primary(page).innerText(), '0 modellen installeren');
  assert.equal(await primary(page).isDisabled(), true);
  assert.equal((await meter(page))[0], '1,4 GB van 118 GB vrij');
  assert.match((await meter(page))[1], /gebruikt 0,0 GB van 32 GB\.$/);
  await page.click('text=Terug naar de aanbevolen set');
  assert.deepEqual(await rows.evaluateAll((els) => els.map((r) => r.getAttribute('aria-pressed'))), ['true', 'true', 'false']);

  // the primary button keeps the choice and opens the engine screen; back on the choice screen
  // its size (without the engine's) is the one the local place names
  await rows.nth(0).click();
  await primary(page).click();
  assert.equal(await screen_label(page), 'Installer · engine');
  await page.click('.ins-f .btn.ghost');
  await wait_for_text(page, '.place-d', 'Ophalen kost 3,3 GB');
  await page.click('.ins-plan-link');
  assert.deepEqual(await rows.evaluateAll((els) => els.map((r) => r.getAttribute('aria-pressed'))), ['false', 'true', 'false']);
  // leaving with "Terug" drops the working copy
  await rows.nth(0).click();
  await page.click('.ins-f .btn.ghost');
  await page.click('.ins-plan-link');
  assert.deepEqual(await rows.evaluateAll((els) => els.map((r) => r.getAttribute('aria-pressed'))), ['false', 'true', 'false']);
});

test('without a known free space the meter shows "?" and an empty bar', async () => {
  await engine_with(null);
  const page = await open_plan({ shell: { host_info: { ok: { ...host_answer, free_gb: null, ram_gb: null } } } });
  assert.deepEqual(await meter(page), [
    '7,2 GB van ? vrij',
    'Inclusief de rekenmotor van 1,4 GB. Werkgeheugen: het grootste model gebruikt 4,0 GB van ?.',
  ]);
  assert.equal(await bar_width(page), '0%');
});

test('an installed Ollama of the manifest\'s version adds no engine part', async () => {
  await engine_with({ verdict: 'good' });
  const page = await open_plan({
    shell: { ollama_status: { ok: { installed: true, running: true, managed: false, supported: true, os_version: '', path: 'C:\\o\\ollama.exe' } } },
  });
  assert.deepEqual(await meter(page), ['5,8 GB van 118 GB vrij', 'Werkgeheugen: het grootste model gebruikt 4,0 GB van 32 GB.']);
});

test('the choice screen: three places, the primary label per place, and the routes they open', async () => {
  await engine_with({ verdict: 'good' });
  const page = await f.open();
  await catalogue_loaded(f);
  assert.deepEqual(await page.locator('.place-t').allInnerTexts(), ['Op deze computer', 'Verbinden met een Tovane Server', 'In de Tovane-cloud']);
  assert.deepEqual(await page.locator('.place').evaluateAll((els) => els.map((e) => e.getAttribute('aria-pressed'))), ['true', 'false', 'false']);
  await wait_for_text(page, '.place-d', 'De modellen komen op je computer en werken daarna ook zonder internet. Er gaat niets naar buiten. Ophalen kost 5,8 GB en duurt 10 minuten tot een uur.');
  for (const [place, label, screen, rail] of [
    [1, 'Verbinden', 'server', 'Verbinden'], [2, 'Aanmelden', 'cloud', 'Aanmelden'], [0, 'Installeren', 'engine', 'Rekenmotor'],
  ]) {
    await page.locator('.place').nth(place).click();
    assert.equal(await primary(page).innerText(), label);
    await primary(page).click();
    assert.equal(await screen_label(page), `Installer · ${screen}`);
    assert.equal(await page.innerText('.ins-steps li.now .ins-lb'), rail);
    await page.click('.ins-f .btn.ghost');
  }
});

test('verdicts: too little disk or memory blocks the local place and starts on the server place', async () => {
  const rows = [
    [{ verdict: 'nofit', dimensions: { disk: 'no', ram: 'ok' }, disk_free_gb: 3.25, ram_gb: 32 },
      'Deze computer heeft nog 3,3 GB vrij. Dat is te weinig voor een lokaal model.'],
    [{ verdict: 'nofit', dimensions: { disk: 'no', ram: 'no' }, disk_free_gb: 3, ram_gb: 7.6 },
      'Deze computer heeft 8 GB geheugen. Voor lokale modellen is minstens 16 GB nodig.'],
    [{ verdict: 'nofit', disk_free_gb: 3, ram_gb: 7.4 },
      'Deze computer heeft 7 GB geheugen. Voor lokale modellen is minstens 16 GB nodig.'],
  ];
  for (const [fit, reason] of rows) {
    await f.engine.reset();
    await engine_with(fit);
    const page = await f.open();
    await wait_for_text(page, '.ins-why', reason);
    assert.equal(await page.locator('.place').first().isDisabled(), true);
    assert.deepEqual(await page.locator('.place').evaluateAll((els) => els.map((e) => e.getAttribute('aria-pressed'))), ['false', 'true', 'false']);
    assert.equal(await page.locator('.ins-plan-link').count(), 0);
    assert.equal(await primary(page).innerText(), 'Verbinden');
  }
  // a verdict other than "nofit" blocks nothing
  await f.engine.reset();
  await engine_with({ verdict: 'tight', dimensions: { disk: 'no', ram: 'no' } });
  const page = await f.open();
  await catalogue_loaded(f);
  assert.equal(await page.locator('.ins-why').count(), 0);
  assert.equal(await page.locator('.place').first().isDisabled(), false);
});

test('an English page writes the block reason in English with a decimal point', async () => {
  await engine_with({ verdict: 'nofit', dimensions: { disk: 'no', ram: 'ok' }, disk_free_gb: 12.34 });
  const page = await f.open({ storage: { tovane_lang: 'en' } });
  await wait_for_text(page, '.ins-why', 'This computer has only 12.3 GB free. That is too little for a local model.');
});
