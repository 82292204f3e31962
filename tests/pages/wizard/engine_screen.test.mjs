// The engine screen: Ollama found, older than the manifest's, or missing, with and without an installer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { catalogue_loaded, ollama_missing, own_origin_checked, screen_label, wait_for_text, wizard_fixture } from './wizard_page.mjs';

const f = wizard_fixture();

const digest = '0123456789abcdef'.repeat(4);
const zip = 'https://github.com/ollama/ollama/releases/download/v0.33.2/ollama-windows-amd64.zip';
const manifest = (artifacts) => ({
  engine: { name: 'ollama', version: '0.33.2', artifacts },
  models: [{ id: 'qwen3:4b', role: 'fast', size_gb: 2.5 }],
});
const with_installer = manifest({ 'windows-x86_64': { url: zip, sha256: digest, size_mb: 1393 } });
const installed = (path) => ({ ok: { installed: true, running: true, managed: false, supported: true, os_version: '', path } });

async function open_engine({ bundle = with_installer, ollama_version = '0.33.2', shell = {}, bridge = true, installed_models = [] } = {}) {
  await f.engine.state({ ollama_version, installed: installed_models });
  await f.engine.script([{ method: 'GET', path: '/api/setup/bundle-manifest', body: bundle }]);
  const page = await f.open({ shell, bridge });
  if (bridge) await catalogue_loaded(f);
  else await own_origin_checked(page);
  await page.click('.ins-f .btn.primary');
  await page.waitForSelector('.ins-eng');
  return page;
}

async function tech_lines(page) {
  await page.click('.tech-h');
  return page.locator('.tech-b > div').allInnerTexts();
}

const card_line = (page) => page.innerText('.ins-eng-l');
const primary = (page) => page.locator('.ins-f .btn.primary');

test('Ollama found: its version, folder and models, and "Verder"', async () => {
  const page = await open_engine({
    shell: { ollama_status: installed('C:\\Users\\t\\AppData\\Local\\Programs\\Ollama\\ollama.exe') },
    installed_models: ['qwen3:4b', 'gemma3:4b'],
  });
  await wait_for_text(page, 'h1', 'De rekenmotor staat er al');
  assert.equal(await page.innerText('.lead'), 'Op deze computer staat Ollama al. Tovane gebruikt die, en laat de modellen die je al had gewoon staan.');
  await wait_for_text(page, '.ins-eng-l', '2 modellen aanwezig');
  assert.equal(await card_line(page), '0.33.2 gevonden in C:\\Users\\t\\AppData\\Local\\Programs\\Ollama · 2 modellen aanwezig');
  assert.equal(await page.innerText('.ins-eng .st'), 'Gevonden');
  assert.match(await page.getAttribute('.ins-eng .st', 'class'), /st-ok/);
  assert.equal(await page.locator('.ins-note').count(), 0);
  assert.equal(await primary(page).innerText(), 'Verder');
  assert.equal(await primary(page).isDisabled(), false);
  assert.deepEqual(await tech_lines(page), [
    'C:\\Users\\t\\AppData\\Local\\Programs\\Ollama\\ollama.exe', 'GET http://127.0.0.1:11434/api/version',
  ]);
  // the button starts the run
  await primary(page).click();
  assert.equal(await screen_label(page), 'Installer · run');
});

test('one model present, and an app bundle\'s Contents/Resources folder left out', async () => {
  const page = await open_engine({
    shell: { ollama_status: installed('/Applications/Ollama.app/Contents/Resources/ollama') },
    installed_models: ['qwen3:4b'],
  });
  await wait_for_text(page, '.ins-eng-l', '1 model aanwezig');
  assert.equal(await card_line(page), '0.33.2 gevonden in /Applications/Ollama.app · 1 model aanwezig');
});

test('an older Ollama is to be updated: the installer facts and "Ollama installeren"', async () => {
  const page = await open_engine({ ollama_version: '0.33.1', shell: { ollama_status: installed('C:\\o\\ollama.exe') } });
  await wait_for_text(page, 'h1', 'Tovane heeft een rekenmotor nodig');
  assert.equal(await page.innerText('.ins-eng .st'), 'Wordt bijgewerkt');
  assert.match(await page.getAttribute('.ins-eng .st', 'class'), /st-idle/);
  assert.equal(await card_line(page), '0.33.2 · 1393 MB · gecontroleerd met sha256');
  assert.equal(await page.innerText('.ins-note'), 'Tovane zet Ollama in zijn eigen map. Daarvoor is geen wachtwoord nodig, en als je stopt blijft er niets achter.');
  assert.equal(await primary(page).innerText(), 'Ollama installeren');
  assert.deepEqual(await tech_lines(page), [
    `GET ${zip}`,
    'sha256 0123456789abcdef…',
    'uitpakken in de eigen map van Tovane (geen beheerdersrechten)',
    'ollama serve',
    'GET http://127.0.0.1:11434/api/version',
  ]);
});

test('an installed Ollama whose version the engine cannot tell counts as found', async () => {
  await f.engine.script([{ method: 'GET', path: '/api/system/ollama-version', status: 503, body: {} }]);
  const page = await open_engine({ shell: { ollama_status: installed(null) } });
  await wait_for_text(page, 'h1', 'De rekenmotor staat er al');
  assert.equal(await primary(page).innerText(), 'Verder');
  assert.equal(await card_line(page), '· 0 modellen aanwezig');
});

test('Ollama missing with an installer for this system', async () => {
  // the run that the button starts waits in its install
  const page = await open_engine({ shell: { ollama_install_managed: { hang: true } } });
  await wait_for_text(page, 'h1', 'Tovane heeft een rekenmotor nodig');
  assert.equal(await page.innerText('.lead'), 'Dit is het programma dat de modellen op je computer laat draaien. Tovane gebruikt Ollama, gratis en open source. Het komt op je computer en praat met niemand buiten je netwerk.');
  assert.equal(await page.innerText('.ins-eng b'), 'Ollama');
  assert.equal(await page.innerText('.ins-eng .st'), 'Nog niet geïnstalleerd');
  assert.equal(await primary(page).isDisabled(), false);
  await primary(page).click();
  assert.equal(await screen_label(page), 'Installer · run');
  assert.equal(await page.innerText('.ins-steps li.now .ins-lb'), 'Installeren');
});

test('Ollama missing without an installer: the button waits for one in the shell, not without it', async () => {
  const page = await open_engine({ bundle: manifest({ 'darwin-aarch64': { url: 'x', sha256: digest, size_mb: 151 } }) });
  await wait_for_text(page, '.ins-eng-l', 'Nog geen installatiebestand voor dit systeem');
  assert.equal(await primary(page).isDisabled(), true);
  assert.deepEqual(await tech_lines(page), ['GET http://127.0.0.1:11434/api/version']);

  // without the bridge the page's own origin has no engine: Ollama is unknown and the built-in manifest
  // holds, whose archives still lack their real digests, so none is offered as checked
  const plain = await open_engine({ bridge: false });
  assert.equal(await plain.innerText('h1'), 'Tovane heeft een rekenmotor nodig');
  assert.equal(await card_line(plain), 'Nog geen installatiebestand voor dit systeem');
  assert.equal(await primary(plain).isDisabled(), false);
});

test('an English page keeps the rows that have no entry in Dutch', async () => {
  await f.engine.state({ ollama_version: '0.33.2' });
  await f.engine.script([{ method: 'GET', path: '/api/setup/bundle-manifest', body: with_installer }]);
  const page = await f.open({ storage: { tovane_lang: 'en' }, shell: { ollama_status: { ok: ollama_missing } } });
  await catalogue_loaded(f);
  await page.click('.ins-f .btn.primary');
  await wait_for_text(page, 'h1', 'Tovane heeft een rekenmotor nodig');
  assert.equal(await page.innerText('.ins-eng .st'), 'Nog niet geïnstalleerd');
  assert.equal(await card_line(page), '0.33.2 · 1393 MB · verified with sha256');
  assert.equal(await primary(page).innerText(), 'Install Ollama');
  assert.equal(await page.innerText('.ins-f .btn.ghost'), 'Back');
  assert.equal(await page.innerText('.tech-cap'), 'Wat er precies gebeurt');
  assert.equal(await page.innerText('.tech-admin'), 'For the admin');
});
