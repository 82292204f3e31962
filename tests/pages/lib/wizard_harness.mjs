// Builds the wizard's test entry (tests/pages/wizard/harness) with the wizard's own Vite setup and
// serves it on 127.0.0.1; the build happens in a fresh folder inside the wizard's build work folder,
// where the npm packages and a copy of the sources already are, and is removed on stop.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { asset_root, serve_folder } from './asset_server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const harness_sources = path.resolve(here, '../wizard/harness');
const boot_dir = path.resolve(here, '../../../boot');

// The web hosts of the build settings, which the wizard's Vite setup requires, unless already set.
function export_host_settings() {
  const text = fs.readFileSync(path.resolve(boot_dir, '../cmake/build_settings.cmake'), 'utf8');
  for (const [, name, value] of text.matchAll(/^set\((TOVANE_\w+_HOST) "([^"]*)"/gm)) process.env[name] ||= value;
}

export async function start_wizard_harness() {
  const work = path.join(path.dirname(asset_root()), 'setup-npm');
  if (!fs.existsSync(path.join(work, 'node_modules', 'vite'))) throw new Error(`no wizard build work folder at ${work}`);
  const dir = fs.mkdtempSync(path.join(work, 'harness-'));
  for (const name of fs.readdirSync(harness_sources)) fs.copyFileSync(path.join(harness_sources, name), path.join(dir, name));
  export_host_settings();
  process.env.TOVANE_BOOT_DIR ||= boot_dir;
  const out = path.join(dir, 'dist');
  const vite = await import(pathToFileURL(path.join(work, 'node_modules', 'vite', 'dist', 'node', 'index.js')).href);
  await vite.build({
    configFile: path.join(work, 'vite.config.js'),
    root: dir,
    logLevel: 'warn',
    build: { outDir: out, emptyOutDir: true },
  });
  const server = await serve_folder(out);
  return {
    origin: `http://127.0.0.1:${server.port}`,
    stop: async () => {
      await server.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}
