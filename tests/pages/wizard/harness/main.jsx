// Test entry: the real wizard controller opened on a chosen screen with the facts earlier screens
// keep, plus the update run's stage functions on window.__harness for tests that drive them directly.
// Built by tests/pages/lib/wizard_harness.mjs inside the wizard's build work folder.
// The page's ?seed= names {screen, route, cloud, server, assistant, runModels, measured, cloudOrigin, session}.
import '../src/lang/lang.js';
import '../src/styles/index.css';
import { createRoot } from 'react-dom/client';
import { publishGlobals } from '../src/ui/globals.js';
import { firstScreen, setupMode } from '../src/wizard/routes.js';
import { Wizard } from '../src/wizard/Wizard.jsx';
import { createRunStore } from '../src/run/run_store.js';
import { newRunState } from '../src/run/run_state.js';
import * as stages from '../src/update/update_stages.js';
import * as summary from '../src/update/update_summary.js';
import * as lang from '../src/lang/lang.js';

publishGlobals(window);
const query = new URLSearchParams(window.location.search);
const seed = JSON.parse(query.get('seed') || 'null') ?? {};
if (seed.session) for (const [k, v] of Object.entries(seed.session)) window.sessionStorage.setItem(k, v);
window.__harness = { stages, summary, lang };

// the run a finished install leaves: its models and what the measurement found
const run = newRunState();
if (seed.runModels) run.models = seed.runModels;
if (seed.measured) run.measured = { ...seed.measured, kinds: new Set(seed.measured.kinds ?? []) };

const hash = window.location.hash;
const mode = setupMode(hash, window.__TOVANE_SETUP_MODE);
const start = seed.screen ? { screen: seed.screen, route: seed.route ?? 'local' } : firstScreen(mode, hash);
createRoot(document.getElementById('root')).render(
  <Wizard
    mode={mode}
    start={start}
    runStore={createRunStore(run)}
    kept={{ cloud: seed.cloud, server: seed.server, assistant: seed.assistant }}
    cloudOrigin={seed.cloudOrigin}
  />,
);
