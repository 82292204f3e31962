// The last screens' test bed: the wizard fixture plus the wizard's test entry, which opens the real
// controller on a chosen screen with seeded facts (route, assistant, sign-in, server, run models).
import { after, before } from 'node:test';
import { wizard_fixture } from './wizard_page.mjs';
import { start_wizard_harness } from '../lib/wizard_harness.mjs';

export function end_fixture() {
  const f = wizard_fixture();
  before(async () => {
    f.harness = await start_wizard_harness();
  });
  after(async () => {
    await f.harness?.stop();
  });
  // Opens `seed.screen` on `seed.route`; every option of f.open applies.
  f.open_at = (seed, options = {}) =>
    f.open({ ...options, page_url: `${f.harness.origin}/index.html?seed=${encodeURIComponent(JSON.stringify(seed))}` });
  return f;
}

// The engine requests of one method and path, in order, with their JSON bodies.
export async function engine_calls(f, method, path) {
  return (await f.engine.requests(path)).filter((r) => r.method === method);
}
