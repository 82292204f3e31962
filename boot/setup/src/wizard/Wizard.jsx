// The controller: owns the screen, the route and the context every screen receives.
import { useCallback, useMemo, useState } from 'react';
import { hasShellBridge } from '../shell/bridge.js';
import { wizardOs } from '../shell/platform.js';
import { Toasts } from '../ui/components.jsx';
import { tt } from '../lang/lang.js';
import { useDiscovery } from '../discovery/use_discovery.js';
import { deriveDiscovery } from '../discovery/catalog.js';
import { displayedRoute, firstScreen } from './routes.js';
import { StepRail, WindowBar, useColourMode } from './frame.jsx';
import { screens } from '../screens/index.js';
import { openSignIn } from '../cloud/open_sign_in.js';

function CheckingScreen() {
  return (
    <div className="ins-b">
      <h1>{tt('Even kijken of er iets nieuws is')}</h1>
      <p className="lead">{tt('Tovane vraagt na of er een nieuwe versie klaarstaat. Dit duurt meestal een paar seconden.')}</p>
    </div>
  );
}

export function Wizard({ mode, hash }) {
  const start = useMemo(() => firstScreen(mode, hash), [mode, hash]);
  const [screen, setScreen] = useState(start.screen);
  const [route, setRoute] = useState(start.route);
  const [selection, setSelection] = useState(null);
  const colourMode = useColourMode();
  const bridge = hasShellBridge();

  const go = useCallback((next, nextRoute) => {
    if (nextRoute) setRoute(nextRoute);
    setScreen(next);
  }, []);

  // The install run, the restore and the update check arrive with their own screens.
  const discovery = useDiscovery({ updateMode: mode === 'update', restoreRun: undefined, checkForUpdates: undefined });

  const derived = deriveDiscovery(discovery.facts, { os: wizardOs, bridge, selection });
  const ctx = {
    os: wizardOs,
    ...derived,
    setSelection: (ids) => setSelection([...ids]),
    startRun: () => go('run', 'local'),
    loadCatalogue: discovery.loadCatalogue,
    loadOllamaState: discovery.loadOllamaState,
    catalogueReady: discovery.catalogueReady,
    openSignIn,
  };

  const shown = screen === 'checking' || screens[screen] ? screen : 'menu';
  const shownRoute = displayedRoute(shown, route);
  const Screen = screens[shown];

  return (
    <div className={`ins-stage${bridge ? ' native' : ''}`} data-mode={colourMode}>
      <div className={`ins-win${wizardOs === 'win' ? ' is-win' : ''}`}>
        <WindowBar os={wizardOs} bridge={bridge} />
        <div className="ins-body">
          <StepRail route={shownRoute} screen={shown === 'checking' ? 'update' : shown} hw={derived.hw} />
          <main className="ins-main" data-screen-label={`Installer · ${shown}`}>
            {shown === 'checking' ? (
              <CheckingScreen />
            ) : (
              <Screen key={shown} go={go} ctx={ctx} route={shownRoute} isUpdate={shownRoute === 'update'} />
            )}
          </main>
        </div>
        <Toasts />
      </div>
    </div>
  );
}
