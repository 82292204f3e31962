// Test entry: the real wizard controller opened on a chosen screen with seeded facts, plus the
// update run's stage functions on window.__harness for tests that drive them directly.
// Built by tests/pages/lib/wizard_harness.mjs inside the wizard's build work folder.
import '../src/lang/lang.js';
import '../src/styles/index.css';
import { createRoot } from 'react-dom/client';
import { publishGlobals } from '../src/ui/globals.js';
import { setupMode } from '../src/wizard/routes.js';
import { Wizard } from '../src/wizard/Wizard.jsx';
import * as stages from '../src/update/update_stages.js';
import * as summary from '../src/update/update_summary.js';
import * as lang from '../src/lang/lang.js';

publishGlobals(window);
const query = new URLSearchParams(window.location.search);
const seed = JSON.parse(query.get('seed') || 'null');
if (seed?.session) for (const [k, v] of Object.entries(seed.session)) window.sessionStorage.setItem(k, v);
if (seed?.measured) seed.measured = { ...seed.measured, kinds: new Set(seed.measured.kinds ?? []) };
window.__harness = { stages, summary, lang };
const hash = window.location.hash;
createRoot(document.getElementById('root')).render(
  <Wizard mode={setupMode(hash, window.__TOVANE_SETUP_MODE)} hash={hash} seed={seed} />,
);
