// The controller: owns the screen, the route and the context every screen receives.
import { useCallback, useMemo, useRef, useState } from 'react';
import { hasShellBridge } from '../shell/bridge.js';
import { desktopInfo, wizardOs } from '../shell/platform.js';
import { Toasts } from '../ui/components.jsx';
import { tt } from '../lang/lang.js';
import { useDiscovery } from '../discovery/use_discovery.js';
import { deriveDiscovery } from '../discovery/catalog.js';
import { displayedRoute, firstScreen } from './routes.js';
import { StepRail, WindowBar, useColourMode } from './frame.jsx';
import { screens } from '../screens/index.js';
import { openSignIn } from '../cloud/open_sign_in.js';
import { useRun } from '../run/use_run.js';
import { useFinish } from '../finish/use_finish.js';
import { summary } from '../finish/summary.js';
import { useUpdateMode } from '../update/use_update_mode.js';
import { updateRunHandlers } from '../update/update_stages.js';

function CheckingScreen() {
  return (
    <div className="ins-b">
      <h1>{tt('Even kijken of er iets nieuws is')}</h1>
      <p className="lead">{tt('Tovane vraagt na of er een nieuwe versie klaarstaat. Dit duurt meestal een paar seconden.')}</p>
    </div>
  );
}

// `seed` (tests only) opens another first screen with a route and the facts earlier screens would keep.
export function Wizard({ mode, hash, seed }) {
  const start = useMemo(() => (seed?.screen ? { screen: seed.screen, route: seed.route ?? 'local' } : firstScreen(mode, hash)), [mode, hash, seed]);
  const [screen, setScreen] = useState(start.screen);
  const [route, setRoute] = useState(start.route);
  const [selection, setSelection] = useState(null);
  const [cloud, setCloud] = useState(seed?.cloud ?? null); // {token, identity} of the cloud sign-in
  const [server, setServer] = useState(seed?.server ?? null); // {name, role} of the joined team server
  const colourMode = useColourMode();
  const bridge = hasShellBridge();

  const go = useCallback((next, nextRoute) => {
    if (nextRoute) setRoute(nextRoute);
    setScreen(next);
  }, []);

  const ctxRef = useRef(null);
  const runner = useRun({ ctxRef, go, appVersion: desktopInfo.appVersion, extraHandlers: updateRunHandlers });
  const latest = useRef({});
  const end = useFinish(latest, go, seed?.assistant ?? null);
  const updates = useUpdateMode(latest, go);
  const discovery = useDiscovery({ updateMode: mode === 'update', restoreRun: runner.restoreRun, checkForUpdates: updates.checkForUpdates });

  const derived = deriveDiscovery(discovery.facts, { os: wizardOs, bridge, selection });
  const ctx = {
    os: wizardOs,
    ...derived,
    setSelection: (ids) => setSelection([...ids]),
    ...runner,
    storeFacts: discovery.store,
    loadCatalogue: discovery.loadCatalogue,
    loadOllamaState: discovery.loadOllamaState,
    catalogueReady: discovery.catalogueReady,
    openSignIn,
    cloud,
    setCloud,
    server,
    setServer,
    mode,
    assistant: end.assistant, setAssistant: end.setAssistant, ensureAssistant: end.ensureAssistant, cloudTarget: end.cloudTarget,
    finish: end.finish, finishing: end.finishing, finishError: end.finishError,
    upd: updates.upd, updAnswered: updates.updAnswered, startUpdate: updates.startUpdate, later: updates.later,
  };
  const run = runner.run;
  const runModels = seed?.runModels ?? run.models;
  ctx.summary = summary(route, {
    ...derived, os: wizardOs, runModels, measured: seed?.measured ?? run.measured, identity: cloud?.identity ?? null,
    serverName: server?.name ?? null, plan: run.update, switched: run.switched, appVersion: desktopInfo.appVersion,
  });
  ctxRef.current = ctx;
  latest.current = {
    route, screen, runModels, catalog: derived.catalog, finish: end.finish, cloudOrigin: seed?.cloudOrigin,
    runner,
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
