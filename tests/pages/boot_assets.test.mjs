// The boot page's files as the asset set serves them: types, icons, fonts, and the page's look.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start_asset_server } from './lib/asset_server.mjs';
import { launch_browser } from './lib/browser.mjs';
import { install_bridge } from './lib/fake_bridge.mjs';

let assets;
before(async () => { assets = await start_asset_server(); });
after(async () => { await assets?.stop(); });

async function get(file) {
  const reply = await fetch(assets.origin + '/' + file);
  assert.equal(reply.status, 200, file);
  return { type: reply.headers.get('content-type'), bytes: Buffer.from(await reply.arrayBuffer()) };
}

function png_size(bytes) {
  assert.equal(bytes.readUInt32BE(0), 0x89504e47, 'PNG signature');
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20), bytes[24], bytes[25]];
}

test('every file the boot page names is served with the type of its kind', async () => {
  for (const [file, type] of [
    ['index.html', 'text/html'],
    ['favicon.svg', 'image/svg+xml'],
    ['tovane_beeldmerk.svg', 'image/svg+xml'],
    ['favicon.png', 'image/png'],
    ['favicon.ico', 'image/vnd.microsoft.icon'],
    ['apple-touch-icon.png', 'image/png'],
    ['fonts/Geist-400.woff2', 'application/font-woff'],
    ['fonts/Geist-500.woff2', 'application/font-woff'],
    ['fonts/GeistMono-500.woff2', 'application/font-woff'],
  ]) {
    const reply = await get(file);
    assert.equal(reply.type.split(';')[0], type, file);
    assert.ok(reply.bytes.length > 0, file);
  }
});

test('the raster icons are the sizes and forms the pages declare', async () => {
  // width, height, bit depth 8, colour type 6 (RGBA)
  assert.deepEqual(png_size((await get('favicon.png')).bytes), [32, 32, 8, 6]);
  assert.deepEqual(png_size((await get('apple-touch-icon.png')).bytes), [180, 180, 8, 6]);
  const ico = (await get('favicon.ico')).bytes;
  assert.equal(ico.readUInt16LE(2), 1);
  assert.equal(ico.readUInt16LE(4), 3);
  const images = [0, 1, 2].map((i) => {
    const entry = 6 + 16 * i;
    const image = ico.subarray(ico.readUInt32LE(entry + 12), ico.readUInt32LE(entry + 12) + ico.readUInt32LE(entry + 8));
    return [ico[entry], ico.readUInt16LE(entry + 6), ...png_size(image).slice(0, 2)];
  });
  assert.deepEqual(images, [[16, 32, 16, 16], [32, 32, 32, 32], [48, 32, 48, 48]]);
});

test('the logo files draw twelve blades around a disc on a 338 x 333 canvas; favicon.svg is an SVG document', async () => {
  for (const file of ['favicon.svg', 'tovane_beeldmerk.svg']) {
    const svg = (await get(file)).bytes.toString('utf8');
    assert.match(svg, /viewBox="0 0 338 333"/, file);
    assert.equal(svg.match(/<path /g).length, 12, file);
    assert.equal(svg.match(/<circle /g).length, 1, file);
    assert.match(svg, /rgb\(255,37,0\)/, file);
    assert.match(svg, /rgb\(255,113,0\)/, file);
  }
});

test('both Geist weights are the one variable font, and the fonts travel with their licence', async () => {
  const regular = (await get('fonts/Geist-400.woff2')).bytes;
  const medium = (await get('fonts/Geist-500.woff2')).bytes;
  const mono = (await get('fonts/GeistMono-500.woff2')).bytes;
  assert.ok(regular.equals(medium));
  for (const font of [regular, mono]) assert.equal(font.subarray(0, 4).toString('latin1'), 'wOF2');
  assert.ok(!regular.equals(mono));
  const licence = (await get('fonts/LICENSE.txt')).bytes.toString('utf8');
  assert.match(licence, /== Geist ==[\s\S]*SIL OPEN FONT LICENSE[\s\S]*== Geist Mono ==/i);
});

test('the page renders its Dutch text in Geist, with its drag strip and its mark', async () => {
  const browser = await launch_browser();
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
    // a shell whose engine never answers keeps the page on its first panel
    await install_bridge(context, { engine_status: { hang: true } });
    const page = await context.newPage();
    await page.goto(assets.origin + '/index.html');
    // loading a face proves its declared file is served and decodes as a font
    await page.evaluate(() => Promise.all([document.fonts.load('500 12px "Geist Mono"'), document.fonts.load('15px Geist')]));
    const look = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      title: document.title,
      geist: document.fonts.check('15px Geist'),
      mono: document.fonts.check('500 12px "Geist Mono"'),
      mark: document.querySelector('img.mark').naturalWidth > 0,
      drag: document.querySelector('[data-tovane-drag-region]').getBoundingClientRect().height,
      text: document.getElementById('checking-msg').textContent,
    }));
    assert.deepEqual(look, { lang: 'nl', title: 'Tovane', geist: true, mono: true, mark: true, drag: 38, text: 'Tovane engine starten…' });
    const artefacts = process.env.TOVANE_TEST_ARTIFACTS;
    if (artefacts) {
      fs.mkdirSync(artefacts, { recursive: true });
      await page.screenshot({ path: path.join(artefacts, 'boot-checking.png') });
    }
  } finally {
    await browser.close();
  }
});

test('button rows sit 14 px below the text above them, their buttons 10 px apart', async () => {
  const browser = await launch_browser();
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
    // an engine that answers and an Ollama that is not installed: the Ollama panel with its two buttons
    await install_bridge(context, {
      engine_status: { ok: { up: true } },
      engine_url: { ok: 'http://127.0.0.1:9' },
      ollama_status: { ok: { installed: false, running: false } },
    });
    const page = await context.newPage();
    await page.goto(assets.origin + '/index.html');
    await page.waitForSelector('#ollama-actions button');
    const spacing = (text, row) => page.evaluate(([t, r]) => {
      const above = document.querySelector(t).getBoundingClientRect();
      const buttons = [...document.querySelector(r).children].map((b) => b.getBoundingClientRect());
      return { below: buttons[0].top - above.bottom, apart: buttons[1].left - buttons[0].right, row: buttons[0].top === buttons[1].top };
    }, [text, row]);
    assert.deepEqual(await spacing('#ollama-msg', '#ollama-actions'), { below: 14, apart: 10, row: true });
    // the stopped panel's row, shown in place of the Ollama panel
    await page.evaluate(() => {
      document.getElementById('state-ollama').classList.add('hidden');
      document.getElementById('state-down').classList.remove('hidden');
    });
    assert.deepEqual(await spacing('#state-down .lead', '#state-down .actions'), { below: 14, apart: 10, row: true });
  } finally {
    await browser.close();
  }
});
