// The wizard's frame: mode and first screen, the step rail, the window chrome and the host panel.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bridge_calls } from '../lib/fake_bridge.mjs';
import { css, host_answer, rail, screen_label, wait_for, wizard_fixture } from './wizard_page.mjs';

const f = wizard_fixture();

test('mode and first screen follow the fragment and the injected mode', async () => {
  const rows = [
    // [fragment, injected mode, screen, rail labels]
    ['', 'fresh', 'menu', ['Kiezen', 'Rekenmotor', 'Installeren', 'Karu', 'Eerste vraag']],
    ['', 'none', 'menu', ['Kiezen', 'Rekenmotor', 'Installeren', 'Karu', 'Eerste vraag']],
    ['', 'update', 'checking', ['Bijwerken', 'Installeren', 'Klaar']],
    ['#update', 'none', 'checking', ['Bijwerken', 'Installeren', 'Klaar']],
    ['#server', 'fresh', 'server', ['Kiezen', 'Verbinden', 'Karu', 'Eerste vraag']],
    ['#server', 'update', 'checking', ['Bijwerken', 'Installeren', 'Klaar']],
    ['#Update', '', 'menu', ['Kiezen', 'Rekenmotor', 'Installeren', 'Karu', 'Eerste vraag']],
  ];
  for (const [hash, mode, screen, labels] of rows) {
    // an update check that never answers keeps the checking screen up; the page clock stands still,
    // so the check's time caps cannot move the page on however slowly the test reads it
    const checking = screen === 'checking';
    const page = await f.open({ hash, mode, clock: checking, shell: checking ? { team_status: { hang: true } } : {} });
    const what = `${hash || 'no fragment'} with mode "${mode}"`;
    assert.equal(await screen_label(page), `Installer · ${screen}`, what);
    assert.deepEqual((await rail(page)).map((r) => r[0]), labels, what);
    if (screen === 'checking') {
      assert.equal(await page.innerText('h1'), 'Even kijken of er iets nieuws is');
      assert.deepEqual((await rail(page))[0].slice(1), ['now', '1']);
      assert.equal(await page.locator('.ins-f').count(), 0, 'the checking screen has no footer');
    }
  }
});

test('update mode opened with "#server" keeps the server route for after the update', async () => {
  const page = await f.open({
    hash: '#server', mode: 'update',
    shell: {
      team_status: { ok: { mode: 'team' } }, get_config: { ok: {} }, check_update: { ok: { status: 'none' } },
      pending_update: { ok: null }, setup_state_write: { ok: null }, mark_setup_complete: { hang: true },
    },
  });
  assert.equal(await screen_label(page), 'Installer · checking');
  const reads = await wait_for(page, async (p) => (await bridge_calls(p, 'setup_state_read')).length, 'the resume read');
  assert.ok(reads >= 1);
  // nothing to offer: the finish records the route the wizard was opened for
  await wait_for(page, async (p) => (await bridge_calls(p, 'mark_setup_complete')).length === 1, 'the finish');
  const [write] = await bridge_calls(page, 'setup_state_write');
  assert.equal(write.args.value.mode, 'server');
});

test('the rail marks the steps before the lit one done and shows numbers after it', async () => {
  const page = await f.open();
  assert.deepEqual(await rail(page), [
    ['Kiezen', 'now', '1'], ['Rekenmotor', '', '2'], ['Installeren', '', '3'], ['Karu', '', '4'], ['Eerste vraag', '', '5'],
  ]);
  await page.click('text=Ik kies zelf welke modellen');
  assert.equal(await screen_label(page), 'Installer · plan');
  assert.equal((await rail(page))[0][1], 'now', 'the plan screen lights the menu step');
  await page.click('.ins-f .btn.ghost');
  await page.click('.ins-f .btn.primary');
  assert.equal(await screen_label(page), 'Installer · engine');
  const rows = await rail(page);
  assert.deepEqual(rows.slice(0, 3), [['Kiezen', 'done', ''], ['Rekenmotor', 'now', '2'], ['Installeren', '', '3']]);
  assert.equal(await page.locator('.ins-steps li.done svg').count(), 1, 'a done step shows a check');
});

test('the host panel shows chip, whole memory and free space, or the system when the chip is unknown', async () => {
  const rows = [
    [host_answer, ['Test Chip 9', '32 GB geheugen · 118 GB vrij']],
    [{ ...host_answer, chip: null, ram_gb: 15.6, free_gb: null }, ['Windows 11 Pro', '16 GB geheugen']],
  ];
  // an engine without a fit record, so the shell's answer is all the panel knows
  await f.engine.script([{ method: 'GET', path: '/api/setup/recommendations', body: { models: [] } }]);
  for (const [answer, expected] of rows) {
    const page = await f.open({ shell: { host_info: { ok: answer } } });
    await page.waitForSelector('.ins-hw-n');
    assert.deepEqual([await page.innerText('.ins-hw-n'), await page.innerText('.ins-hw-v')], expected);
    assert.equal(await page.innerText('.ins-hw-k'), 'Deze computer');
  }
  // without chip and memory the panel is empty
  const page = await f.open({ shell: { host_info: { ok: { chip: null, ram_gb: null, free_gb: 40, os: 'Windows 11' } } } });
  await wait_for(f.engine, async (e) => (await e.requests('/api/setup/recommendations')).length, 'the catalogue');
  await page.waitForTimeout(100);
  assert.equal(await page.innerText('.ins-hw'), '');
});

test('window controls on "win" act on the shell window; maximise only when allowed', async () => {
  const page = await f.open();
  assert.equal(await page.innerText('.ins-title'), 'Tovane');
  const controls = page.locator('.ins-wc');
  assert.deepEqual(await controls.allInnerTexts(), ['–', '□', '×']);
  assert.deepEqual(
    await controls.evaluateAll((els) => els.map((e) => [e.getAttribute('role'), e.getAttribute('aria-label')])),
    [['button', 'Minimaliseer'], ['button', 'Maximaliseer'], ['button', 'Sluiten']],
  );
  assert.equal(await page.getAttribute('.ins-bar', 'data-tovane-drag-region'), '');
  await controls.nth(0).click();
  await controls.nth(1).click();
  await wait_for(page, async (p) => (await bridge_calls(p, 'window.toggleMaximize')).length, 'toggle maximise');
  await controls.nth(2).click();
  const window_calls = (await bridge_calls(page)).map((c) => c.command).filter((c) => c.startsWith('window.'));
  assert.deepEqual(window_calls.filter((c) => !c.startsWith('window.is')), ['window.minimize', 'window.toggleMaximize', 'window.close']);

  // a window that is not maximisable, and one whose query fails, is not maximised
  for (const query of ['() => Promise.resolve(false)', '() => Promise.reject("gone")']) {
    const other = await f.open();
    await other.evaluate((q) => { window.__TOVANE_SHELL__.window.isMaximizable = eval(q); }, query);
    await other.locator('.ins-wc').nth(1).click();
    await wait_for(other, async (p) => (await bridge_calls(p, 'window.isResizable')).length, 'the resizable query');
    await other.waitForTimeout(50);
    assert.equal((await bridge_calls(other, 'window.toggleMaximize')).length, 0, query);
  }
});

test('with the bridge the window fills the page; without it the page draws a framed card', async () => {
  const native = await f.open();
  assert.match(await native.getAttribute('.ins-stage', 'class'), /\bnative\b/);
  assert.match(await native.getAttribute('.ins-win', 'class'), /\bis-win\b/);
  assert.equal(await css(native, '.ins-win', 'border-top-left-radius'), '0px');
  assert.equal(await css(native, '.ins-win', 'box-shadow'), 'none');
  assert.equal(await css(native, '.ins-stage', 'padding-top'), '0px');

  const framed = await f.open({ bridge: false, viewport: { width: 1280, height: 900 } });
  assert.doesNotMatch(await framed.getAttribute('.ins-stage', 'class'), /\bnative\b/);
  assert.doesNotMatch(await framed.getAttribute('.ins-win', 'class'), /\bis-win\b/);
  assert.equal(await css(framed, '.ins-win', 'border-top-left-radius'), '14px');
  assert.match(await css(framed, '.ins-win', 'box-shadow'), /rgba\(19, 17, 14, 0\.22\) 0px 30px 80px 0px/);
  assert.equal(await css(framed, '.ins-stage', 'background-color'), 'rgb(235, 232, 226)');
  const box = await framed.locator('.ins-win').boundingBox();
  assert.deepEqual([box.width, box.height], [1040, 720]);
  // the bar of a page that does not know it runs on Windows: three dots, centred title, no controls
  assert.equal(await framed.locator('.ins-dots i').count(), 3);
  assert.equal(await framed.locator('.ins-wc').count(), 0);
  assert.equal(await css(framed, '.ins-bar', 'grid-template-columns'), '80px 880px 80px');
  // clicking the dots does nothing and nothing fails without the bridge
  assert.equal(await framed.evaluate(() => typeof window.__TOVANE_SHELL__), 'undefined');

  // a low viewport keeps the framed window at 480 px at least
  const low = await f.open({ bridge: false, viewport: { width: 1280, height: 500 } });
  assert.equal((await low.locator('.ins-win').boundingBox()).height, 480);
});

test('the bundle publishes the runtime, logos, icons, components and language functions on the window', async () => {
  const page = await f.open();
  const globals = await page.evaluate(() => ({
    runtime: [typeof window.React?.createElement, typeof window.ReactDOM?.createPortal],
    components: ['Ic', 'Tile', 'Status', 'WorkerTile', 'Measured', 'Switch', 'Seg', 'Proof', 'Tech', 'Sheet', 'Modal', 'Pop', 'Toasts', 'toast', 'Bar',
      'tt', 'ttf', 'setLang', 'getLang', 'useLang', 'langLabel', 'labelToCode'].filter((n) => typeof window[n] !== 'function'),
    symbols: Object.keys(window.SYM),
    labels: [window.SYM_LABEL.research, window.SYM_EN.books],
    icons: ['chat', 'users', 'board', 'server', 'cog', 'plus', 'chev', 'chevD', 'x', 'send', 'clip', 'check', 'lock', 'more', 'menu', 'upload',
      'refresh', 'search', 'shield', 'file', 'mail', 'laptop', 'phone', 'monitor', 'disk', 'globe', 'arrow', 'pencil', 'power', 'info', 'sun',
      'moon', 'help', 'gauge', 'dl', 'news', 'logout', 'up', 'key', 'back', 'plug'].filter((n) => !window.I3P[n]),
    assets: window.__ASSET,
  }));
  assert.deepEqual(globals.runtime, ['function', 'function']);
  assert.deepEqual(globals.components, []);
  assert.deepEqual(globals.symbols, ['assistent', 'writer', 'analyst', 'research', 'books', 'dev', 'translator', 'support', 'planner']);
  assert.deepEqual(globals.labels, ['Onderzoeker', 'Bookkeeper']);
  assert.deepEqual(globals.icons, []);
  const names = { logo_tovane: 'logo_tovane', logo_tovane_dark: 'logo_tovane_dark', logo_tovane_white: 'logo_tovane_white', tovane_beeldmerk: 'tovane_beeldmerk' };
  for (const [key, base] of Object.entries(names)) {
    const url = new URL(globals.assets[key]);
    assert.match(url.pathname, new RegExp(`^/setup/assets/${base}-[A-Za-z0-9_-]{8}\\.svg$`), key);
    const reply = await fetch(url);
    assert.equal(reply.headers.get('content-type'), 'image/svg+xml');
  }
});

test('the plug-in invoke module is a separate file, loaded only on demand', async () => {
  const context = await f.browser.newContext();
  f.contexts.push(context);
  const page = await context.newPage();
  const loaded = [];
  page.on('request', (r) => loaded.push(new URL(r.url()).pathname));
  await page.goto(f.assets.origin + '/setup/index.html');
  await page.waitForSelector('.ins-steps');
  await page.waitForTimeout(200);
  assert.equal(loaded.filter((p) => /plugin-/.test(p)).length, 0);
  const script = loaded.find((p) => /^\/setup\/assets\/index-[A-Za-z0-9_-]{8}\.js$/.test(p));
  const bundle = await (await fetch(f.assets.origin + script)).text();
  const file = /plugin-[A-Za-z0-9_-]{8}\.js/.exec(bundle)[0];
  const code = await page.evaluate(async (url) => {
    const module = await import(url);
    return [module.pluginErrorCode('not_paired: x'), module.pluginErrorMessage({}), typeof module.invokePlugin];
  }, `${f.assets.origin}/setup/assets/${file}`);
  assert.deepEqual(code, ['not_paired', 'plugin_error', 'function']);
});
