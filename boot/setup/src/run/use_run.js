// The controller's run: the run loop, pause, resume, the space recheck and the restore.
// The run record lives in the run store (run_store.js); every change is shown by publishing it.
import { useCallback, useRef, useState } from 'react';
import { invokeShellSoft, errorText } from '../shell/bridge.js';
import { engineGetJson } from '../engine/engine_access.js';
import { pendingGb } from '../discovery/catalog.js';
import { formatDecimal } from '../format.js';
import { buildInstallRecord, restoredRun, writeSetupState } from '../state/setup_state.js';
import { installStages } from './stages.js';
import { currentStage, isStageDone, logLine, newRunState, runModel } from './run_state.js';
import { installHandlers, stopMeasurement } from './install_stages.js';

const spaceDetail = (free, need) => `statfs: ${formatDecimal(free)} GB free · need ${formatDecimal(need)} GB + 2 GB buffer`;

// `store` holds the run record; `engineNow()` gives the engine's facts and loaders of the latest render;
// `navigate` changes the screen; `setAssistant` keeps the assistant the worker stage made.
// `extraHandlers` lets another run (the update run) bring handlers of its own by stage key.
export function useRun({ store, engineNow, navigate, setAssistant, appVersion, extraHandlers }) {
  const redraw = store.publish;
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
    const run = store.get();
    // an earlier loop may still wait on its request: end it before this loop starts its own
    run.abort?.abort();
    started.current = true;
    const token = ++run.token;
    run.running = true;
    run.error = null;
    run.failed = null;
    run.finished = false;
    keepAlive(true);
    redraw();
    const live = () => store.get().token === token;
    const env = {
      run,
      live,
      engine: engineNow,
      setAssistant,
      refresh: () => live() && redraw(),
      log: (text, prefix) => live() && logLine(run, text, prefix),
      setPr: (key, percent) => {
        if (live()) run.pr[key] = percent;
      },
      save: () => live() && saveRunRecord(),
      saveClock: saveClock.current,
    };
    const handlers = { ...installHandlers, ...(run.update ? handlersRef.current ?? {} : {}) };
    for (const stage of run.stages) {
      if (isStageDone(run, stage.key)) continue;
      if (!live()) return;
      if (run.pr[stage.key] === undefined) run.pr[stage.key] = 0;
      redraw();
      let answer;
      try {
        const handler = handlers[stage.key];
        answer = handler ? await handler(env) : { error: { kind: 'net', detail: `${stage.key} · no handler` } };
      } catch (thrown) {
        answer = { error: { kind: 'net', detail: errorText(thrown) } };
      }
      if (!live()) return;
      if (answer?.paused) {
        run.running = false;
        keepAlive(false);
        saveRunRecord();
        redraw();
        return;
      }
      if (answer?.error) {
        run.running = false;
        run.error = answer.error;
        run.failed = stage.key;
        keepAlive(false);
        saveRunRecord();
        logLine(run, answer.error.detail);
        redraw();
        if (answer.error.kind !== 'app') navigate('runFailed', { kind: answer.error.kind });
        return;
      }
      run.pr[stage.key] = 100;
      saveRunRecord();
      redraw();
    }
    run.running = false;
    run.finished = true;
    writeSetupState('install.json', null).catch(() => {});
    keepAlive(false);
    invokeShellSoft('installer_attention');
    redraw();
    const installed = await engineGetJson('/api/models/installed');
    if (installed && live()) engineNow().storeFacts({ installed: Array.isArray(installed.models) ? installed.models : [] });
    setTimeout(() => {
      if (live()) navigate('runFinished', { update: !!run.update });
    }, 900);
  }, [store, engineNow, navigate, setAssistant, saveRunRecord]);

  // The free space check of a fresh run; answers whether the run may go on.
  const spaceFits = useCallback((free, need) => {
    const run = store.get();
    if (free === null || free === undefined || !(free < need + 2)) return true;
    run.error = { kind: 'space', detail: spaceDetail(free, need) };
    redraw();
    return false;
  }, [store, redraw]);

  const neededGb = (engine) => pendingGb(engine.catalog, engine.selection) + (engine.needsEngine ? engine.engineGb : 0);

  const startRun = useCallback(() => {
    started.current = true;
    const engine = engineNow();
    const old = store.get();
    const run = newRunState();
    run.token = old.token;
    run.engineGb = old.engineGb;
    run.install = old.install;
    run.stages = installStages;
    run.models = engine.selection.map((id) => runModel(id, engine.catalog.find((c) => c.id === id)));
    store.replace(run);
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
    run.token += 1;
    run.running = false;
    keepAlive(false);
    saveRunRecord();
    redraw();
  }, [store, redraw, saveRunRecord]);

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
    const run = newRunState();
    run.token = old.token + 1;
    run.engineGb = old.engineGb;
    run.stages = restored.stages;
    run.update = restored.update;
    run.models = restored.models;
    run.pr = restored.pr;
    store.replace(run);
    engine.setSelection(restored.selection);
    redraw();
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

  // Lets another run replace the run state (the update run), then start it with runStages.
  const replaceRun = useCallback((fill) => {
    const old = store.get();
    const run = newRunState();
    run.token = old.token;
    run.engineGb = old.engineGb;
    fill(run);
    store.replace(run);
    redraw();
    return run;
  }, [store, redraw]);

  return {
    startRun, pause, resume, recheckSpace, restoreRun, runStages, saveRunRecord, replaceRun,
    modelRam, watchModelRam,
  };
}
