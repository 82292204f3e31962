// Entry of the setup wizard's page.
import './lang/lang.js';
import './styles/index.css';
import { createRoot } from 'react-dom/client';
import { publishGlobals } from './ui/globals.js';
import { migrateLinkRecord } from './shell/link_record.js';
import { firstScreen, setupMode } from './wizard/routes.js';
import { createRunStore } from './run/run_store.js';
import { Wizard } from './wizard/Wizard.jsx';

publishGlobals(window);
try {
  migrateLinkRecord(window.localStorage);
} catch {
  // a page without storage has nothing to migrate
}
const hash = window.location.hash;
const mode = setupMode(hash, window.__TOVANE_SETUP_MODE);
createRoot(document.getElementById('root')).render(
  <Wizard mode={mode} start={firstScreen(mode, hash)} runStore={createRunStore()} />,
);
