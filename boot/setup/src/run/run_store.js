// The run's record outside React: the run loop and its stage handlers change it and publish,
// components read it with useRunState and redraw on each publish.
import { useSyncExternalStore } from 'react';
import { newRunState } from './run_state.js';

export function createRunStore(first = newRunState()) {
  let run = first;
  let version = 0;
  const listeners = new Set();
  return {
    get: () => run,
    // a new record for the next run; shown at the next publish
    replace(next) {
      run = next;
    },
    publish() {
      version += 1;
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    version: () => version,
  };
}

// The current run record; the component redraws whenever the store publishes.
export function useRunState(store) {
  useSyncExternalStore(store.subscribe, store.version);
  return store.get();
}
