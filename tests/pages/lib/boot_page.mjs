// The boot page's test fixture: the asset set, the fake engine and one browser per test file;
// each test opens the page in a fresh browser context with the fake bridge and a paused clock.
import { after, afterEach, before, beforeEach } from 'node:test';
import { launch_browser } from './browser.mjs';
import { start_asset_server } from './asset_server.mjs';
import { start_fake_engine } from './fake_engine.mjs';
import { install_bridge } from './fake_bridge.mjs';

export const panels = ['state-checking', 'state-down', 'state-starting', 'state-ollama', 'state-models'];

export const sample_config = {
  engine_url: 'http://localhost:8765',
  launch_agent: 'com.kestrane.tovane',
  shortcut: 'Alt+Space',
  check_updates: true,
  managed_engine: true,
  ollama_managed: true,
  reuse_external_engine: true,
  servers: [],
  own_member_off: false,
  own_import_done: false,
};

// A shell in which everything is ready: the page goes straight to the hand-off.
export function ready_shell(engine_url) {
  return {
    engine_status: { ok: { up: true, engine_status: 'ok' } },
    engine_url: { ok: engine_url },
    ollama_status: { ok: { installed: true, running: true, managed: false, supported: true, os_version: '', path: null } },
    navigate_to_engine: { ok: null },
    get_config: { ok: sample_config },
    set_config: { ok: null },
    engine_start: { ok: null },
    open_external: { ok: null },
    ollama_start: { ok: null },
    ollama_install: { ok: null },
  };
}

export function boot_fixture() {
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
  // Each test starts with a fresh fake engine whose recommended models are installed already.
  beforeEach(async () => {
    await f.engine.reset();
    await f.engine.state({ installed: ['qwen3:4b', 'gemma3:4b'] });
  });
  afterEach(async () => {
    for (const c of f.contexts.splice(0)) await c.close();
  });

  // Opens the boot page. `shell` changes single commands of ready_shell; `bridge: false` opens it
  // without the shell's bridge. The page's clock stands still until the test moves it.
  f.open = async ({ shell = {}, bridge = true } = {}) => {
    const context = await f.browser.newContext();
    f.contexts.push(context);
    if (bridge) await install_bridge(context, { ...ready_shell(f.engine.url), ...shell });
    const page = await context.newPage();
    // Installed a minute before the pause: on a loaded machine the clock may run a while until pauseAt.
    await page.clock.install({ time: new Date('2026-06-01T09:59:01Z') });
    await page.clock.pauseAt(new Date('2026-06-01T10:00:01Z'));
    await page.goto(f.assets.origin + '/index.html');
    return page;
  };
  return f;
}

// Waits (on real time, bounded) until predicate(page) holds; fails with the last value seen.
export async function wait_for(page, predicate, what = 'condition', deadline_ms = 30_000) {
  const end = Date.now() + deadline_ms;
  let last;
  for (;;) {
    last = await predicate(page);
    if (last) return last;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 15));
  }
}

export function visible_panels(page) {
  return page.evaluate((ids) => ids.filter((id) => !document.getElementById(id).classList.contains('hidden')), panels);
}

export async function wait_for_panel(page, id) {
  await wait_for(page, async (p) => {
    const v = await visible_panels(p);
    return v.length === 1 && v[0] === id;
  }, 'panel ' + id);
}

export function text_of(page, id) {
  return page.evaluate((i) => document.getElementById(i).textContent, id);
}

export function is_hidden(page, id) {
  return page.evaluate((i) => document.getElementById(i).classList.contains('hidden'), id);
}

export async function call_count(page, command) {
  return page.evaluate((c) => window.__fakeBridge.calls.filter((x) => x.command === c).length, command);
}

export function wait_for_calls(page, command, count = 1) {
  return wait_for(page, async (p) => (await call_count(p, command)) >= count, `${count} call(s) of ${command}`);
}
