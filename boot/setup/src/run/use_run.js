// The controller's run: the run loop, pause, resume, the space recheck and the restore.
// The run record lives in the run store (run_store.js); every change replaces it with a new record.
import { useCallback, useRef, useState } from 'react';
import { invokeShellSoft, errorText } from '../shell/bridge.js';
import { engineGetJson } from '../engine/engine_access.js';
import { pendingGb } from '../discovery/catalog.js';
import { formatDecimal } from '../format.js';
import { buildInstallRecord, restoredRun, writeSetupState } from '../state/setup_state.js';
import { installStages } from './stages.js';
import { currentStage, isStageDone, newRunState, runModel, withLogLine, withPercent } from './run_state.js';
import { installHandlers, stopMeasurement } from './install_stages.js';

const spaceDetail = (free, need) => `statfs: ${formatDecimal(free)} GB free · need ${formatDecimal(need)} GB + 2 GB buffer`;

// `store` holds the run record; `engineNow()` gives the engine's facts and loaders of the latest render;
// `navigate` changes the screen; `setAssistant` keeps the assistant the worker stage made.
// `extraHandlers` lets another run (the update run) bring handlers of its own by stage key.
export function useRun({ store, engineNow, navigate, setAssistant, appVersion, extraHandlers }) {
  const [modelRam, setModelRam] = useState(0);
  const saveClock = useRef({ last: null });
  const handlersRef = useRef(extraHandlers);
  handlersRef.current = extraHandlers;
  const started = useRef(false);
  const rechecking = useRef(false);

  const saveRunRecord = useCallback(() => {
    writeSetupState('install.json', buildInstallRecord(store.get())).catch(() => {});
  }, [store]);

  const keepAlive = (on) => invokeShellSoft('installer_keep_alive', { on });

  const runStages = useCallback(async () => {
    // an earlier loop may still wait on its request: end it before this loop starts its own
    store.get().abort?.abort();
    started.current = true;
    const token = store.get().token + 1;
    const serial = store.serial();
    store.update((run) => ({ ...run, token, running: true, error: null, failed: null, finished: false }));
    keepAlive(true);
    const live = () => store.get().token === token;
    const change = (next) => {
      if (live()) store.update(next);
    };
    const env = {
      run: store.get,
      live,
      engine: engineNow,
      setAssistant,
      change,
      // for what outlives a pause (a call still in flight, a result that came in): kept while this run is the store's
      keep: (next) => {
        if (store.serial() === serial) store.update(next);
      },
      log: (text, prefix) => change((run) => withLogLine(run, text, prefix)),
      setPr: (key, percent) => change((run) => withPercent(run, key, percent)),
      save: () => live() && saveRunRecord(),
      saveClock: saveClock.current,
    };
    const { stages, update } = store.get();
    const handlers = { ...installHandlers, ...(update ? handlersRef.current ?? {} : {}) };
    for (const stage of stages) {
      if (isStageDone(store.get(), stage.key)) continue;
      if (!live()) return;
      if (store.get().pr[stage.key] === undefined) change((run) => withPercent(run, stage.key, 0));
      let answer;
      try {
        const handler = handlers[stage.key];
        answer = handler ? await handler(env) : { error: { kind: 'net', detail: `${stage.key} · no handler` } };
      } catch (thrown) {
        answer = { error: { kind: 'net', detail: errorText(thrown) } };
      }
      if (!live()) return;
      if (answer?.paused) {
        store.update((run) => ({ ...run, running: false }));
        keepAlive(false);
        saveRunRecord();
        return;
      }
      if (answer?.error) {
        store.update((run) => ({ ...run, running: false, error: answer.error, failed: stage.key }));
        keepAlive(false);
        saveRunRecord();
        store.update((run) => withLogLine(run, answer.error.detail));
        if (answer.error.kind !== 'app') navigate('runFailed', { kind: answer.error.kind });
        return;
      }
      store.update((run) => withPercent(run, stage.key, 100));
      saveRunRecord();
    }
    store.update((run) => ({ ...run, running: false, finished: true }));
    writeSetupState('install.json', null).catch(() => {});
    keepAlive(false);
    invokeShellSoft('installer_attention');
    const installed = await engineGetJson('/api/models/installed');
    if (installed && live()) engineNow().storeFacts({ installed: Array.isArray(installed.models) ? installed.models : [] });
    setTimeout(() => {
      if (live()) navigate('runFinished', { update: !!update });
    }, 900);
  }, [store, engineNow, navigate, setAssistant, saveRunRecord]);

  // The free space check of a fresh run; answers whether the run may go on.
  const spaceFits = useCallback((free, need) => {
    if (free === null || free === undefined || !(free < need + 2)) return true;
    store.update((run) => ({ ...run, error: { kind: 'space', detail: spaceDetail(free, need) } }));
    return false;
  }, [store]);

  const neededGb = (engine) => pendingGb(engine.catalog, engine.selection) + (engine.needsEngine ? engine.engineGb : 0);

  const startRun = useCallback(() => {
    started.current = true;
    const engine = engineNow();
    const old = store.get();
    store.set({
      ...newRunState(),
      token: old.token,
      engineGb: old.engineGb,
      install: old.install,
      stages: installStages,
      models: engine.selection.map((id) => runModel(id, engine.catalog.find((c) => c.id === id))),
    });
    if (!spaceFits(engine.hw?.free, neededGb(engine))) {
      navigate('runOutOfSpace');
      return;
    }
    navigate('runStarted');
    runStages();
  }, [store, engineNow, navigate, runStages, spaceFits]);

  const pause = useCallback(() => {
    const run = store.get();
    const stage = currentStage(run);
    if (stage?.key === 'engine') invokeShellSoft('ollama_install_cancel');
    if (stage?.key === 'measure') stopMeasurement();
    run.abort?.abort();
    store.update((current) => ({ ...current, token: current.token + 1, running: false }));
    keepAlive(false);
    saveRunRecord();
  }, [store, saveRunRecord]);

  const resume = useCallback(() => {
    if (store.get().running) return;
    navigate('runResumed', { update: !!store.get().update });
    runStages();
  }, [store, navigate, runStages]);

  const recheckSpace = useCallback(async () => {
    if (rechecking.current) return;
    rechecking.current = true;
    try {
      const loaded = await engineNow().loadCatalogue();
      const fresh = engineNow();
      const fromFit = loaded?.rec?.fit?.disk_free_gb;
      const free = typeof fromFit === 'number' ? fromFit : fresh.hw?.free;
      if (!spaceFits(free, neededGb(fresh))) return;
      if (store.get().models.length > 0) resume();
      else startRun();
    } finally {
      rechecking.current = false;
    }
  }, [store, engineNow, resume, spaceFits, startRun]);

  // Takes up a saved run, unless this page has started a run of its own; throws when the record cannot be used.
  const restoreRun = useCallback((record) => {
    if (started.current) return;
    const engine = engineNow();
    const restored = restoredRun(record, { catalog: engine.catalog, appVersion });
    const old = store.get();
    if (old.running) {
      old.abort?.abort();
      keepAlive(false);
    }
    store.set({
      ...newRunState(),
      token: old.token + 1,
      engineGb: old.engineGb,
      stages: restored.stages,
      update: restored.update,
      models: restored.models,
      pr: restored.pr,
    });
    engine.setSelection(restored.selection);
    if (restored.isUpdate) {
      navigate('updateRunStarted');
      runStages();
    } else {
      navigate('runStarted');
    }
  }, [store, engineNow, navigate, appVersion, runStages]);

  // Reads the engine's model memory now and every 4 s until the returned function is called.
  const watchModelRam = useCallback(() => {
    let stopped = false;
    const read = async () => {
      const answer = await engineGetJson('/api/memory/status');
      const gb = Number(answer?.total_model_ram_gb);
      if (!stopped && answer && Number.isFinite(gb)) setModelRam(gb);
    };
    read();
    const timer = setInterval(read, 4000);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, []);

  // Lets another run (the update run) replace the run record with its own fields, then start it with runStages.
  const replaceRun = useCallback((fields) => {
    const old = store.get();
    store.set({ ...newRunState(), token: old.token, engineGb: old.engineGb, ...fields });
  }, [store]);

  return {
    startRun, pause, resume, recheckSpace, restoreRun, runStages, saveRunRecord, replaceRun,
    modelRam, watchModelRam,
  };
}
