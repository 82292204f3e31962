// Every screen change of the wizard, by name: the screen it opens and the route it sets, if any.
// An entry is either that target or a function of the current {screen, route} and the event's payload.
import { routeFacts } from '../finish/route_facts.js';

const errorScreens = { space: 'err-space', perm: 'err-perm' };

export const transitions = {
  // the menu's three ways, the plan and the way back
  chooseLocal: { screen: 'engine', route: 'local' },
  chooseServer: { screen: 'server', route: 'server' },
  chooseCloud: { screen: 'cloud', route: 'cloud' },
  showPlan: { screen: 'plan' },
  backToMenu: { screen: 'menu' },
  askEngineAgain: { screen: 'engine' },
  // the install run
  runStarted: { screen: 'run', route: 'local' },
  runOutOfSpace: { screen: 'err-space', route: 'local' },
  runFailed: (_, { kind }) => ({ screen: errorScreens[kind] ?? 'err-net' }),
  runResumed: (_, { update }) => ({ screen: update ? 'update-run' : 'run' }),
  runFinished: (_, { update }) => ({ screen: update ? 'done' : 'worker' }),
  // update mode
  updateOffered: { screen: 'update', route: 'update' },
  updateRunStarted: { screen: 'update-run', route: 'update' },
  // the route's last screens
  toWorker: { screen: 'worker' },
  workerBack: ({ route }) => ({ screen: routeFacts(route).back }),
  toPrompt: { screen: 'prompt' },
  toDone: { screen: 'done' },
};

// The reducer of {screen, route}: applies the transition an event names; an unknown name is a programming error.
export function navigation(state, { event, payload = {} }) {
  const entry = transitions[event];
  if (!entry) throw new Error(`no screen transition named ${event}`);
  const target = typeof entry === 'function' ? entry(state, payload) : entry;
  const next = { screen: target.screen, route: target.route ?? state.route };
  return next.screen === state.screen && next.route === state.route ? state : next;
}

// The wizard's {screen, route} outside React, so that async work reads the route of this moment;
// navigate(event, payload) applies the table and redraws the readers when the screen or route changed.
export function createNavigation(start) {
  let state = { screen: start.screen, route: start.route };
  const listeners = new Set();
  return {
    get: () => state,
    navigate(event, payload) {
      const next = navigation(state, { event, payload });
      if (next === state) return;
      state = next;
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
