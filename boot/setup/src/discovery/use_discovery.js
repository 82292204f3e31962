// The controller's mount work: host facts, Ollama and the engine, the catalogue, the resume check.
import { useCallback, useEffect, useReducer, useRef, useState } from 'react';
import { invokeShellSoft, sleep, withTimeCap } from '../shell/bridge.js';
import { engineHealthy } from '../engine/engine_access.js';
import { loadCatalogue as loadCatalogueFacts, loadOllamaState } from './loaders.js';
import { isSavedRun, readSetupState } from '../state/setup_state.js';

const mergeFacts = (facts, partial) => ({ ...facts, ...partial });

// Hands a saved run to restoreRun; false when that failed, so the start goes on as without a record.
function takeUp(restoreRun, record) {
  try {
    restoreRun?.(record);
    return true;
  } catch {
    return false;
  }
}

export function useDiscovery({ updateMode, restoreRun, checkForUpdates }) {
  const [facts, store] = useReducer(mergeFacts, {});
  const [catalogueReady, setCatalogueReady] = useState(false);
  const mounted = useRef(false);
  const updateCheckStarted = useRef(false);
  const hooks = useRef({ restoreRun, checkForUpdates });
  hooks.current = { restoreRun, checkForUpdates };

  const startUpdateCheck = useCallback(() => {
    if (updateCheckStarted.current) return;
    updateCheckStarted.current = true;
    hooks.current.checkForUpdates?.();
  }, []);

  const loadCatalogue = useCallback(() => loadCatalogueFacts(store), []);

  useEffect(() => {
    mounted.current = true;

    (async () => {
      for (let attempt = 0; attempt < 6 && mounted.current; attempt++) {
        const host = await withTimeCap(() => invokeShellSoft('host_info'), 5000, null);
        if (host) {
          if (mounted.current) store({ host });
          return;
        }
        await sleep(2000);
      }
    })();

    (async () => {
      const ollama = await loadOllamaState();
      if (mounted.current) store({ ollama });
      for (let check = 0; check < 90 && mounted.current; check++) {
        if (await engineHealthy()) break;
        await sleep(1000);
      }
      if (!mounted.current) return;
      await loadCatalogue();
      if (mounted.current) setCatalogueReady(true);
    })();

    if (updateMode) {
      (async () => {
        const record = await withTimeCap(() => readSetupState('install.json'), 8000, null);
        if (!isSavedRun(record) && mounted.current) startUpdateCheck();
      })();
    }

    return () => {
      mounted.current = false;
    };
  }, [updateMode, loadCatalogue, startUpdateCheck]);

  useEffect(() => {
    if (!catalogueReady) return;
    (async () => {
      const record = await readSetupState('install.json');
      if (isSavedRun(record) && takeUp(hooks.current.restoreRun, record)) return;
      if (updateMode) startUpdateCheck();
    })();
  }, [catalogueReady, updateMode, startUpdateCheck]);

  return { facts, store, catalogueReady, loadCatalogue, loadOllamaState };
}
