// The controller: owns the screen, the route, the run and update mode, and provides each screen's contexts.
import { useCallback, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { hasShellBridge } from '../shell/bridge.js';
import { desktopInfo, wizardOs } from '../shell/platform.js';
import { Toasts } from '../ui/components.jsx';
import { textsIn } from '../lang/lang.js';
import { useLang } from '../lang/use_lang.js';
import { useDiscovery } from '../discovery/use_discovery.js';
import { deriveDiscovery } from '../discovery/catalog.js';
import { displayedRoute } from './routes.js';
import { createNavigation } from './transitions.js';
import {
  EngineContext, FinishContext, LanguageContext, NavigationContext, RunContext, ShellContext, UpdateContext, useLanguage,
} from './contexts.js';
import { StepRail, WindowBar, useColourMode } from './frame.jsx';
import { screens } from '../screens/index.js';
import { useRun } from '../run/use_run.js';
import { useRunState } from '../run/use_run_state.js';
import { useFinish } from '../finish/use_finish.js';
import { summary } from '../finish/summary.js';
import { useUpdateMode } from '../update/use_update_mode.js';
import { updateRunHandlers } from '../update/update_stages.js';

function CheckingScreen() {
  const { tt } = useLanguage();
  return (
    <div className="ins-b">
      <h1>{tt('Even kijken of er iets nieuws is')}</h1>
      <p className="lead">{tt('Tovane vraagt na of er een nieuwe versie klaarstaat. Dit duurt meestal een paar seconden.')}</p>
    </div>
  );
}

// `start` is the first {screen, route}; `runStore` holds the run (run_store.js). `kept` carries what earlier
// screens keep ({cloud, server, assistant}) when the wizard opens past them; `cloudOrigin` replaces the
// cloud service's built-in origin.
export function Wizard({ mode, start, runStore, kept = {}, cloudOrigin }) {
  const [nav] = useState(() => createNavigation(start));
  const { screen, route } = useSyncExternalStore(nav.subscribe, nav.get);
  const [selection, setSelectionState] = useState(null);
  const [cloud, setCloud] = useState(kept.cloud ?? null); // {token, identity} of the cloud sign-in
  const [server, setServer] = useState(kept.server ?? null); // {name, role} of the joined team server
  const colourMode = useColourMode();
  const bridge = hasShellBridge();
  const lang = useLang();
  const language = useMemo(() => textsIn(lang), [lang]);
  const setSelection = useCallback((ids) => setSelectionState([...ids]), []);

  // the engine's facts of the latest render, for the run's work that outlives a render
  const engineRef = useRef(null);
  const engineNow = useCallback(() => engineRef.current, []);
  const catalogNow = useCallback(() => engineRef.current.catalog, []);

  const end = useFinish({ nav, runStore, cloudOrigin, firstAssistant: kept.assistant ?? null });
  const runner = useRun({
    store: runStore, engineNow, navigate: nav.navigate, setAssistant: end.setAssistant,
    appVersion: desktopInfo.appVersion, extraHandlers: updateRunHandlers,
  });
  const updates = useUpdateMode({ catalogNow, finish: end.finish, runner, navigate: nav.navigate });
  const discovery = useDiscovery({ updateMode: mode === 'update', restoreRun: runner.restoreRun, checkForUpdates: updates.checkForUpdates });
  const run = useRunState(runStore);

  const derived = deriveDiscovery(discovery.facts, { os: wizardOs, bridge, selection });
  const engine = {
    ...derived,
    setSelection,
    storeFacts: discovery.store,
    loadCatalogue: discovery.loadCatalogue,
    loadOllamaState: discovery.loadOllamaState,
    catalogueReady: discovery.catalogueReady,
  };
  engineRef.current = engine;
  const shell = useMemo(() => ({ os: wizardOs, bridge }), [bridge]);
  const runActions = {
    store: runStore, startRun: runner.startRun, pause: runner.pause, resume: runner.resume, recheckSpace: runner.recheckSpace,
    modelRam: runner.modelRam, watchModelRam: runner.watchModelRam,
  };
  const finishing = {
    mode, cloud, setCloud, server, setServer,
    assistant: end.assistant, setAssistant: end.setAssistant, ensureAssistant: end.ensureAssistant, cloudTarget: end.cloudTarget,
    finish: end.finish, finishing: end.finishing, finishError: end.finishError,
    summary: summary(route, {
      ...derived, os: wizardOs, runModels: run.models, measured: run.measured, identity: cloud?.identity ?? null,
      serverName: server?.name ?? null, plan: run.update, switched: run.switched, appVersion: desktopInfo.appVersion,
    }),
  };

  const shown = screen === 'checking' || screens[screen] ? screen : 'menu';
  const shownRoute = displayedRoute(shown, route);
  const Screen = screens[shown];

  return (
    <ShellContext.Provider value={shell}>
      <LanguageContext.Provider value={language}>
        <NavigationContext.Provider value={nav.navigate}>
          <EngineContext.Provider value={engine}>
            <RunContext.Provider value={runActions}>
              <UpdateContext.Provider value={updates}>
                <FinishContext.Provider value={finishing}>
                  <div className={`ins-stage${bridge ? ' native' : ''}`} data-mode={colourMode}>
                    <div className={`ins-win${wizardOs === 'win' ? ' is-win' : ''}`}>
                      <WindowBar os={wizardOs} bridge={bridge} />
                      <div className="ins-body">
                        <StepRail route={shownRoute} screen={shown === 'checking' ? 'update' : shown} hw={derived.hw} />
                        <main className="ins-main" data-screen-label={`Installer · ${shown}`}>
                          {shown === 'checking' ? (
                            <CheckingScreen />
                          ) : (
                            <Screen key={shown} route={shownRoute} isUpdate={shownRoute === 'update'} />
                          )}
                        </main>
                      </div>
                      <Toasts />
                    </div>
                  </div>
                </FinishContext.Provider>
              </UpdateContext.Provider>
            </RunContext.Provider>
          </EngineContext.Provider>
        </NavigationContext.Provider>
      </LanguageContext.Provider>
    </ShellContext.Provider>
  );
}
