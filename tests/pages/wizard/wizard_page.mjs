// The setup wizard's test fixture on the shared page test bed: the asset set, the fake engine and
// one browser per test file; each test opens the wizard in a fresh browser context.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, afterEach, before, beforeEach } from 'node:test';
import { launch_browser } from '../lib/browser.mjs';
import { start_asset_server } from '../lib/asset_server.mjs';
import { start_fake_engine } from '../lib/fake_engine.mjs';
import { install_bridge } from '../lib/fake_bridge.mjs';

export const win_desktop = { surface: 'desktop-win', os: 'win', shortcut: 'Alt+Space', appVersion: '2.1.15' };

export const host_answer = { chip: 'Test Chip 9', ram_gb: 31.6, free_gb: 118.4, os: 'Windows 11 Pro', documents: 'C:\\Users\\t\\Documents' };

export const ollama_missing = { installed: false, running: false, managed: false, supported: true, os_version: '', path: null };

// A shell whose engine is the fake engine and whose computer has no Ollama yet.
export function wizard_shell(engine_url) {
  return {
    engine_url_local: { ok: engine_url },
    engine_url: { ok: engine_url },
    host_info: { ok: host_answer },
    ollama_status: { ok: ollama_missing },
    setup_state_read: { ok: null },
  };
}

// Where screenshots go: under the build tree, never into the sources.
export function artifact_dir() {
  const here = path.dirname(fileURLToPath(import.meta.url));
  const base = process.env.TOVANE_TEST_ARTIFACTS || path.resolve(here, '../../../build/test-artifacts/pages');
  const dir = path.join(base, 'wizard');
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

export function wizard_fixture() {
  const f = { contexts: [] };
  before(async () => {
    f.assets = await start_asset_server();
    f.engine = await start_fake_engine();
    f.browser = await launch_browser();
  });
  after(async () => {
    await f.browser?.close();
    await f.engine?.stop();
    await f.assets?.stop();
  });
  beforeEach(async () => {
    await f.engine.reset();
  });
  afterEach(async () => {
    for (const c of f.contexts.splice(0)) await c.close();
  });

  // Opens the wizard. `shell` changes single commands of wizard_shell; `bridge: false` opens it
  // without the bridge; `globals` replaces the injected desktop globals; `storage` is put into
  // local storage before the page's scripts run; `clock` installs the page clock, paused;
  // `page_url` opens another page than the wizard's own (a test entry of the wizard).
  // Pages open with reduced motion unless a test asks for motion: the wizard's endless halo, scan
  // ring and caret would otherwise keep the software renderer painting through every test.
  f.open = async ({
    shell = {}, bridge = true, globals, mode = 'fresh', hash = '', storage, clock = false,
    viewport = { width: 1040, height: 720 }, colorScheme = 'light', reducedMotion = 'reduce', locale = 'nl-NL',
    page_url,
  } = {}) => {
    const context = await f.browser.newContext({ viewport, colorScheme, reducedMotion, locale });
    f.contexts.push(context);
    if (bridge) {
      await install_bridge(context, { ...wizard_shell(f.engine.url), ...shell }, globals ?? {
        __TOVANE_DESKTOP__: win_desktop, __TOVANE_SETUP_MODE: mode,
      });
    }
    if (storage) {
      await context.addInitScript((items) => {
        for (const [k, v] of Object.entries(items)) window.localStorage.setItem(k, v);
      }, storage);
    }
    const page = await context.newPage();
    page.on('pageerror', (e) => { f.page_errors = [...(f.page_errors ?? []), e]; });
    if (clock) {
      // Installed a minute before the pause: on a loaded machine the clock may run a while until pauseAt.
      await page.clock.install({ time: new Date('2026-06-01T09:59:01Z') });
      await page.clock.pauseAt(new Date('2026-06-01T10:00:01Z'));
    }
    await page.goto((page_url ?? f.assets.origin + '/setup/index.html') + hash);
    await page.waitForSelector('.ins-stage');
    return page;
  };
  return f;
}

// Waits (on real time, bounded as the boot page tests are) until predicate(page) holds; fails with what was awaited.
export async function wait_for(page, predicate, what = 'condition', deadline_ms = 30_000) {
  const end = Date.now() + deadline_ms;
  for (;;) {
    const value = await predicate(page);
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 15));
  }
}

export const text = (page, selector) => page.locator(selector).first().innerText();

export const texts = (page, selector) => page.locator(selector).allInnerTexts();

export async function wait_for_text(page, selector, expected) {
  return wait_for(page, async (p) => {
    const all = await p.locator(selector).allInnerTexts();
    return all.some((t) => (expected instanceof RegExp ? expected.test(t) : t.includes(expected)));
  }, `${selector} showing ${expected}`);
}

// The rail as [label, state] rows, state being "done", "now" or "".
export function rail(page) {
  return page.$$eval('.ins-steps li', (rows) => rows.map((li) => [
    li.querySelector('.ins-lb').textContent,
    li.className,
    li.querySelector('.ins-mk').textContent,
  ]));
}

export function screen_label(page) {
  return page.getAttribute('.ins-main', 'data-screen-label');
}

// Once the catalogue loaded the plan's model list shows the engine's fits.
export async function catalogue_loaded(f) {
  return wait_for(f.engine, async (e) => (await e.requests('/api/v1/models/fit')).length > 0, 'the fit request');
}

// Without the bridge the engine is looked for at the page's own origin, after Ollama's state is known:
// once the first health check there has been answered, the menu shows what it will show.
export function own_origin_checked(page) {
  return wait_for(page, (p) => p.evaluate(() => performance.getEntriesByType('resource')
    .some((entry) => new URL(entry.name).pathname === '/api/health')), 'a health check at the own origin');
}

export function css(page, selector, property, pseudo = null) {
  return page.$eval(selector, (el, [prop, ps]) => getComputedStyle(el, ps).getPropertyValue(prop).trim(), [property, pseudo]);
}
