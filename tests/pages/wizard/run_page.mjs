// Helpers of the install run's page tests: a shell that can run, a bundle with an installer,
// and the way from the wizard's start to the run screen.
import { bridge_calls, bridge_emit, bridge_release, bridge_script } from '../lib/fake_bridge.mjs';
import { catalogue_loaded, own_origin_checked, wait_for, wait_for_text } from './wizard_page.mjs';

export const installer_url = 'https://github.com/ollama/ollama/releases/download/v0.33.2/ollama-windows-amd64.zip';
export const installer_sha = '0123456789abcdef'.repeat(4);

export const bundle_with_installer = {
  engine: { name: 'ollama', version: '0.33.2', artifacts: { 'windows-x86_64': { url: installer_url, sha256: installer_sha, size_mb: 1393 } } },
  models: [{ id: 'qwen3:4b', role: 'fast', size_gb: 2.5 }, { id: 'gemma3:4b', role: 'general', size_gb: 3.34 }],
};

export const ollama_running = { ok: { installed: true, running: true, managed: false, supported: true, os_version: '', path: 'C:\\o\\ollama.exe' } };
export const ollama_stopped = { ok: { installed: true, running: false, managed: false, supported: true, os_version: '', path: 'C:\\o\\ollama.exe' } };

// The commands a run calls besides the discovery's, all answering.
export const run_shell = {
  setup_state_write: { ok: null },
  installer_keep_alive: { ok: null },
  installer_attention: { ok: null },
  ollama_install_cancel: { ok: null },
  ollama_install_managed: { ok: null },
  ollama_start: { ok: null },
  open_storage_settings: { ok: null },
};

// Opens the wizard and walks menu → engine → run. `engine_bundle` false keeps the fake's own manifest.
export async function open_run(f, { shell = {}, engine_bundle = bundle_with_installer, start = true, ...open } = {}) {
  if (engine_bundle) await f.engine.script([{ method: 'GET', path: '/api/setup/bundle-manifest', body: engine_bundle }]);
  const page = await f.open({ shell: { ...run_shell, ...shell }, ...open });
  if (open.bridge !== false) await catalogue_loaded(f);
  else await own_origin_checked(page);
  await page.click('.ins-f .btn.primary');
  await page.waitForSelector('.ins-eng');
  await watch_finished_run(page);
  if (start) await page.click('.ins-f .btn.primary');
  return page;
}

// The pills of the stage rows as [label, kind], kind being run, wait, ok, idle or fail.
export function stage_pills(page) {
  return page.$$eval('.ins-stg-r', (rows) => rows.map((r) => {
    const st = r.querySelector('.st');
    return [st.textContent, st.className.replace('st st-', '')];
  }));
}

export const total_text = (page) => page.innerText('.ins-tot-p');

export async function log_lines(page) {
  if (!(await page.locator('.ins-log[open]').count())) await page.click('.ins-log summary');
  return page.locator('.ins-log-l > div').allInnerTexts();
}

export async function tech_text(page) {
  if (!(await page.locator('.tech.open').count())) await page.click('.tech-h');
  return page.innerText('.tech-b');
}

// The run screen is read inside the page at the moment it first shows "Klaar": 0.9 s later the page
// moves on to the next screen, which a test on a loaded machine could otherwise see instead. The
// watcher is set up before the run starts and keeps what it read in window.__finishedRun.
export function watch_finished_run(page) {
  return page.evaluate(() => {
    if ('__finishedRun' in window) return;
    window.__finishedRun = null;
    const text = (selector) => document.querySelector(selector)?.innerText ?? null;
    const read = () => {
      if (window.__finishedRun || text('h1') !== 'Klaar') return;
      const log = document.querySelector('.ins-log');
      if (log) log.open = true;
      window.__finishedRun = {
        total: text('.ins-tot-p'),
        side: text('.ins-tot .muted'),
        lead: text('.lead'),
        log: [...document.querySelectorAll('.ins-log-l > div')].map((line) => line.innerText),
        disk: text('[data-gauge="disk"]'),
        bars: [...document.querySelectorAll('.bar')].map((bar) => bar.getAttribute('aria-valuenow')),
        pills: [...document.querySelectorAll('.ins-stg-r')].map((r) => {
          const st = r.querySelector('.st');
          return [st.textContent, st.className.replace('st st-', '')];
        }),
        buttons: document.querySelectorAll('.ins-f .btn').length,
        main: text('.ins-main'),
      };
      observer.disconnect();
    };
    const observer = new MutationObserver(read);
    observer.observe(document.body, { subtree: true, childList: true, characterData: true });
    read();
  });
}

// What the run screen showed when it first said "Klaar"; waits until it has.
export async function wait_for_finished_run(page) {
  await watch_finished_run(page);
  return wait_for(page, (p) => p.evaluate(() => window.__finishedRun), 'the run screen showing Klaar');
}

export async function wait_for_screen(page, id) {
  try {
    return await wait_for(page, async (p) => (await p.getAttribute('.ins-main', 'data-screen-label')) === `Installer · ${id}`, `screen ${id}`);
  } catch (e) {
    const shown = await page.getAttribute('.ins-main', 'data-screen-label');
    const log = await page.locator('.ins-log-l > div').allTextContents().catch(() => []);
    throw new Error(`${e.message}; showing ${shown}; log: ${log.join(' | ')}`);
  }
}

// The values written to "install.json" so far, in order.
export async function install_writes(page) {
  return (await bridge_calls(page, 'setup_state_write')).filter((c) => c.args.name === 'install.json').map((c) => c.args.value);
}

export { bridge_calls, bridge_emit, bridge_release, bridge_script, wait_for, wait_for_text };
