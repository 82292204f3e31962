// The wizard's look in Chromium: tokens of the light and dark modes, measures, the narrow form,
// reduced motion, fonts; and screenshots of every screen the wizard reaches, kept as artefacts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { artifact_dir, catalogue_loaded, css, wait_for, wizard_fixture } from './wizard_page.mjs';

const f = wizard_fixture();
// The design's own motion values are checked here: pages open with motion unless a test says otherwise.
const open_wizard = f.open;
f.open = (options = {}) => open_wizard({ reducedMotion: 'no-preference', ...options });

const rgb = (hex) => {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${n >> 16}, ${(n >> 8) & 255}, ${n & 255})`;
};

async function tokens(page) {
  return page.evaluate(() => {
    const names = ['--bg', '--fg', '--soft', '--lift', '--rule', '--rule-strong', '--fg-muted', '--fg-faint', '--accent-text',
      '--wait-text', '--ok-text', '--fail-text', '--action-hover', '--on-action-hover', '--dur-1', '--dur-2', '--r-card', '--ease'];
    const probe = document.createElement('div');
    document.querySelector('.ins-stage').appendChild(probe);
    const out = {};
    // each token read through a property that resolves it, so the values compare as computed
    for (const name of names) {
      probe.style.cssText = `color: var(${name}); transition-duration: var(${name}); border-radius: var(${name});
        transition-timing-function: var(${name})`;
      const computed = getComputedStyle(probe);
      if (name.startsWith('--dur')) out[name] = computed.transitionDuration;
      else if (name.startsWith('--r-')) out[name] = computed.borderTopLeftRadius;
      else if (name === '--ease') out[name] = computed.transitionTimingFunction;
      else out[name] = computed.color;
    }
    probe.remove();
    return out;
  });
}

const light = {
  '--bg': '#FBF8F2', '--fg': '#13110E', '--soft': '#F0EEE9', '--lift': '#FFFFFF', '--rule': '#DFDCD7', '--rule-strong': '#C3C1BB',
  '--fg-muted': '#54524E', '--fg-faint': '#74726E', '--accent-text': '#C8400A', '--wait-text': '#8A5A00', '--ok-text': '#2F7D5B',
  '--fail-text': '#B81E00', '--action-hover': '#C8400A', '--on-action-hover': '#FBF8F2',
};
const dark = {
  '--bg': '#13110E', '--fg': '#FBF8F2', '--soft': '#23211E', '--lift': '#1C1A17', '--rule': '#2F2D29', '--rule-strong': '#4B4845',
  '--fg-muted': '#BAB7B2', '--fg-faint': '#9A9792', '--accent-text': '#FFB200', '--wait-text': '#FFB200', '--ok-text': '#7FD1A8',
  '--fail-text': '#FF8A6B', '--action-hover': '#FFB200', '--on-action-hover': '#13110E',
};

test('the light and dark tokens follow the system, also when it changes while the wizard is open', async () => {
  const page = await f.open();
  assert.equal(await page.getAttribute('html', 'data-mode'), 'light');
  const got = await tokens(page);
  for (const [name, hex] of Object.entries(light)) assert.equal(got[name], rgb(hex), `light ${name}`);
  assert.deepEqual([got['--dur-1'], got['--dur-2'], got['--r-card'], got['--ease']], ['0.2s', '0.4s', '16px', 'cubic-bezier(0.2, 0.7, 0.1, 1)']);
  assert.equal(await css(page, '.lg-l', 'display'), 'block');
  assert.equal(await css(page, '.lg-d', 'display'), 'none');

  await page.emulateMedia({ colorScheme: 'dark' });
  await wait_for(page, async (p) => (await p.getAttribute('html', 'data-mode')) === 'dark', 'the dark mode');
  assert.equal(await page.getAttribute('.ins-stage', 'data-mode'), 'dark');
  const got_dark = await tokens(page);
  for (const [name, hex] of Object.entries(dark)) assert.equal(got_dark[name], rgb(hex), `dark ${name}`);
  assert.equal(await css(page, '.lg-l', 'display'), 'none');
  assert.equal(await css(page, '.lg-d', 'display'), 'block');
  assert.equal(await css(page, '.ins-win', 'background-color'), rgb('#13110E'));

  const framed = await f.open({ bridge: false, colorScheme: 'dark', viewport: { width: 1200, height: 800 } });
  assert.equal(await css(framed, '.ins-stage', 'background-color'), rgb('#0B0A08'));
});

test('the frame\'s measures: bar, controls, rail, steps, content, footer, type', async () => {
  const page = await f.open({ viewport: { width: 1040, height: 720 } });
  const box = async (sel) => page.locator(sel).first().boundingBox();
  assert.equal((await box('.ins-bar')).height, 38);
  assert.deepEqual([(await box('.ins-wc')).width, (await box('.ins-wc')).height], [44, 38]);
  assert.equal(await css(page, '.ins-bar', 'font-size'), '13px');
  assert.equal(await css(page, '.ins-title', 'font-weight'), '500');
  assert.equal(await css(page, '.ins-title', 'padding-left'), '14px');
  assert.equal((await box('.ins-rail')).width, 240);
  assert.equal(await css(page, '.ins-rail', 'padding'), '28px 22px');
  assert.equal(await css(page, '.ins-rail', 'row-gap'), '28px');
  assert.equal(await css(page, '.ins-rail', 'border-right-color'), rgb('#DFDCD7'));
  assert.equal((await box('.ins-logo.lg-l')).height, 22);
  assert.equal((await box('.ins-steps li')).height, 36);
  assert.equal(await css(page, '.ins-steps', 'row-gap'), '4px');
  assert.deepEqual([(await box('.ins-mk')).width, (await box('.ins-mk')).height], [24, 24]);
  assert.equal(await css(page, '.ins-steps li.now .ins-mk', 'background-color'), rgb('#13110E'));
  assert.equal(await css(page, '.ins-steps li.now .ins-mk', 'color'), rgb('#FBF8F2'));
  assert.equal(await css(page, '.ins-steps li:not(.now)', 'color'), rgb('#74726E'));
  assert.equal(await css(page, '.ins-b', 'padding'), '40px 48px 24px');
  assert.equal(await css(page, '.ins-b', 'row-gap'), '18px');
  assert.equal(await css(page, '.ins-f', 'padding'), '14px 48px');
  assert.equal(await css(page, 'h1', 'font-size'), '28px');
  assert.equal(await css(page, 'h1', 'letter-spacing'), '-0.7px');
  assert.equal(await css(page, '.lead', 'font-size'), '15.5px');
  assert.equal(await css(page, '.lead', 'max-width'), '620px');
  assert.equal(await css(page, 'body', 'font-size'), '15px');
  assert.match(await css(page, 'body', 'font-family'), /^Geist, ui-sans-serif/);
  // buttons and choice cards
  assert.equal((await box('.ins-f .btn.primary')).height, 40);
  assert.equal(await css(page, '.ins-f .btn.primary', 'border-top-left-radius'), '999px');
  assert.equal(await css(page, '.ins-f .btn.primary', 'background-color'), rgb('#FF5A0A'));
  assert.equal(await css(page, '.ins-f .btn.primary', 'color'), rgb('#13110E'));
  assert.equal(await css(page, '.ins-f .btn.primary', 'transition-duration'), '0.2s, 0.2s, 0.2s');
  assert.equal(await css(page, '.place', 'grid-template-columns').then((v) => v.split(' ')[0]), '44px');
  assert.equal(await css(page, '.place.on', 'border-top-color'), rgb('#FF5A0A'));
  assert.equal(await css(page, '.place.on .place-r', 'border-top-width'), '6px');
  assert.equal(await css(page, '.place-ic', 'border-top-left-radius'), '12px');
  // the fonts: Geist in 400 and 500 from one file, Geist Mono in 500
  const faces = await page.evaluate(async () => {
    await document.fonts.ready;
    return [...document.fonts].map((face) => `${face.family} ${face.weight} ${face.display}`).sort();
  });
  assert.deepEqual(faces, ['Geist 400 swap', 'Geist 500 swap', 'Geist Mono 500 swap']);
});

test('the plan\'s measures: meter, model rows, check boxes, pills', async () => {
  const page = await f.open();
  await catalogue_loaded(f);
  await page.click('.ins-plan-link');
  await page.waitForSelector('.ins-pl-r');
  assert.equal(await css(page, '.ins-meter', 'padding'), '14px 16px');
  assert.equal(await css(page, '.ins-meter', 'border-top-left-radius'), '14px');
  assert.equal(await css(page, '.ins-meter .bar', 'height'), '6px');
  assert.equal(await css(page, '.ins-meter .bar-f', 'background-color'), rgb('#FF5A0A'));
  assert.equal(await css(page, '.ins-pl-r', 'grid-template-columns').then((v) => v.split(' ').filter((x, i) => i !== 1).join(' ')), '18px 72px 150px');
  assert.equal(await css(page, '.ins-pl-r', 'padding'), '12px 16px');
  assert.equal(await css(page, '.fp-c', 'width'), '18px');
  assert.equal(await css(page, '.fp-c.on', 'background-color'), rgb('#FF5A0A'));
  assert.equal(await css(page, '.ins-pl-id', 'font-family').then((v) => v.split(',')[0]), '"Geist Mono"');
  assert.equal(await css(page, '.st-ok .st-dot', 'background-color'), rgb('#2F7D5B'));
  assert.equal(await css(page, '.st-ok', 'color'), rgb('#2F7D5B'));
  assert.equal(await css(page, '.ins-rec', 'background-color'), rgb('#FCE2D2'));
});

test('narrow: a window of 760 px drops the rail and narrows the insets; 761 px keeps them', async () => {
  const narrow = await f.open({ viewport: { width: 760, height: 700 } });
  assert.equal(await css(narrow, '.ins-rail', 'display'), 'none');
  assert.equal(await css(narrow, '.ins-b', 'padding'), '28px 22px 20px');
  assert.equal(await css(narrow, '.ins-f', 'padding'), '12px 22px');
  assert.equal(await css(narrow, '.ins-f', 'flex-wrap'), 'wrap');
  assert.equal(await css(narrow, '.toasts', 'bottom'), '96px');
  assert.equal((await narrow.locator('.ins-main').boundingBox()).width, 760);

  const wide = await f.open({ viewport: { width: 761, height: 700 } });
  assert.equal(await css(wide, '.ins-rail', 'display'), 'flex');
  assert.equal(await css(wide, '.ins-b', 'padding'), '40px 48px 24px');
  assert.equal(await css(wide, '.toasts', 'bottom'), '24px');

  // in the model list of a narrow window the status moves under the name
  await catalogue_loaded(f);
  await narrow.click('.ins-plan-link');
  await narrow.waitForSelector('.ins-pl-r');
  const name = await narrow.locator('.ins-pl-n').first().boundingBox();
  const status = await narrow.locator('.ins-pl-st').first().boundingBox();
  assert.ok(status.y >= name.y + name.height, 'status under the name');
});

test('reduced motion stops transitions and the toast animation; keyboard focus shows the ring', async () => {
  const still = await f.open({ reducedMotion: 'reduce' });
  assert.equal(await css(still, '.ins-f .btn.primary', 'transition-duration'), '0s, 0s, 0s');
  assert.equal((await tokens(still))['--dur-2'], '0s');

  // the page clock stands still, so the toast read below cannot have left already
  const page = await f.open({ clock: true });
  await page.keyboard.press('Tab');
  const focused = await page.evaluate(() => document.activeElement.className);
  assert.ok(focused.length > 0);
  const ring = await page.evaluate(() => getComputedStyle(document.activeElement).boxShadow);
  assert.match(ring, /rgb\(251, 248, 242\) 0px 0px 0px 2px, rgb\(255, 90, 10\) 0px 0px 0px 4px/);
  // the toast rises in over --dur-2 and leaves after 2.6 s
  await page.evaluate(() => window.toast('Opgeslagen'));
  assert.equal(await css(page, '.toast', 'animation-duration'), '0.4s');
  assert.equal(await page.innerText('.toast'), 'Opgeslagen');
});

const installable = {
  engine: { name: 'ollama', version: '0.33.2', artifacts: { 'windows-x86_64': { url: 'https://github.com/ollama/ollama/releases/download/v0.33.2/ollama-windows-amd64.zip', sha256: 'ab'.repeat(32), size_mb: 1393 } } },
  models: [{ id: 'qwen3:4b', role: 'fast', size_gb: 2.5 }, { id: 'gemma3:4b', role: 'general', size_gb: 3.34 }, { id: 'qwen2.5-coder:7b', role: 'coding', size_gb: 4.68, optional: true }],
};

test('screenshots of every reachable screen, light and dark', async () => {
  const dir = artifact_dir();
  const shots = [];
  for (const scheme of ['light', 'dark']) {
    const take = async (page, name) => {
      const file = path.join(dir, `wizard-${name}-${scheme}.png`);
      await page.screenshot({ path: file });
      shots.push(file);
    };
    const update = await f.open({ colorScheme: scheme, mode: 'update' });
    await take(update, 'checking');
    await f.engine.script([{ method: 'GET', path: '/api/setup/bundle-manifest', body: installable }]);
    const page = await f.open({ colorScheme: scheme });
    await catalogue_loaded(f);
    await page.waitForSelector('.ins-hw-n');
    await take(page, 'menu');
    await page.click('.ins-plan-link');
    await page.waitForSelector('.ins-pl-r');
    await take(page, 'plan');
    await page.click('.ins-f .btn.primary');
    await page.click('.tech-h');
    await take(page, 'engine');
    await page.click('.ins-f .btn.primary');
    await take(page, 'run');
    const framed = await f.open({ colorScheme: scheme, bridge: false, viewport: { width: 1200, height: 820 } });
    await take(framed, 'framed');
    const narrow = await f.open({ colorScheme: scheme, viewport: { width: 760, height: 700 } });
    await take(narrow, 'narrow');
  }
  assert.equal(shots.length, 14);
});
