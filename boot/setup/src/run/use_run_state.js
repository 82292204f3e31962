// The current run record of a run store; the component redraws whenever the store replaces it.
import { useSyncExternalStore } from 'react';

export function useRunState(store) {
  return useSyncExternalStore(store.subscribe, store.get);
}
