// The controller's run: RunState, the run loop, pause, resume, the space recheck and the restore.
// RunState is one mutable record per page; `refresh` redraws the screens that show it.
import { useCallback, useReducer, useRef, useState } from 'react';
import { invokeShellSoft, errorText } from '../shell/bridge.js';
import { engineGetJson } from '../engine/engine_access.js';
import { pendingGb } from '../discovery/catalog.js';
import { formatDecimal } from '../format.js';
import { buildInstallRecord, restoredRun, writeSetupState } from '../state/setup_state.js';
import { installStages } from './stages.js';
import { currentStage, isStageDone, logLine, newRunState, runModel } from './run_state.js';
import { installHandlers, stopMeasurement } from './install_stages.js';

const errorScreens = { space: 'err-space', perm: 'err-perm' };
export const errorScreenOf = (kind) => errorScreens[kind] ?? 'err-net';

const spaceDetail = (free, need) => `statfs: ${formatDecimal(free)} GB free · need ${formatDecimal(need)} GB + 2 GB buffer`;

// `ctxRef.current` is the wizard's context of the latest render; `go` changes the screen.
// `extraHandlers` lets another run (the update run) bring handlers of its own by stage key.
export function useRun({ ctxRef, go, appVersion, extraHandlers }) {
  const runRef = useRef(null);
  if (runRef.current === null) runRef.current = newRunState();
  const [, redraw] = useReducer((n) => n + 1, 0);
  const [modelRam, setModelRam] = useState(0);
  const saveClock = useRef({ last: null });
  const handlersRef = useRef(extraHandlers);
  handlersRef.current = extraHandlers;
  const started = useRef(false);
  const rechecking = useRef(false);

  const saveRunRecord = useCallback(() => {
    writeSetupState('install.json', buildInstallRecord(runRef.current)).catch(() => {});
  }, []);

  const keepAlive = (on) => invokeShellSoft('installer_keep_alive', { on });

  const runStages = useCallback(async () => {
    const run = runRef.current;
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
    const live = () => runRef.current.token === token;
    const env = {
      run,
      live,
      ctx: () => ctxRef.current,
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
        if (answer.error.kind !== 'app') go(errorScreenOf(answer.error.kind));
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
    if (installed && live()) ctxRef.current.storeFacts({ installed: Array.isArray(installed.models) ? installed.models : [] });
    setTimeout(() => {
      if (live()) go(run.update ? 'done' : 'worker');
    }, 900);
  }, [ctxRef, go, saveRunRecord]);

  // The free space check of a fresh run; answers whether the run may go on.
  const spaceFits = useCallback((free, need) => {
    const run = runRef.current;
    if (free === null || free === undefined || !(free < need + 2)) return true;
    run.error = { kind: 'space', detail: spaceDetail(free, need) };
    redraw();
    return false;
  }, []);

  const neededGb = (ctx) => pendingGb(ctx.catalog, ctx.selection) + (ctx.needsEngine ? ctx.engineGb : 0);

  const startRun = useCallback(() => {
    started.current = true;
    const ctx = ctxRef.current;
    const old = runRef.current;
    const run = newRunState();
    run.token = old.token;
    run.engineGb = old.engineGb;
    run.install = old.install;
    run.stages = installStages;
    run.models = ctx.selection.map((id) => runModel(id, ctx.catalog.find((c) => c.id === id)));
    runRef.current = run;
    if (!spaceFits(ctx.hw?.free, neededGb(ctx))) {
      go('err-space', 'local');
      return;
    }
    go('run', 'local');
    runStages();
  }, [ctxRef, go, runStages, spaceFits]);

  const pause = useCallback(() => {
    const run = runRef.current;
    const stage = currentStage(run);
    if (stage?.key === 'engine') invokeShellSoft('ollama_install_cancel');
    if (stage?.key === 'measure') stopMeasurement();
    run.abort?.abort();
    run.token += 1;
    run.running = false;
    keepAlive(false);
    saveRunRecord();
    redraw();
  }, [saveRunRecord]);

  const resume = useCallback(() => {
    if (runRef.current.running) return;
    go(runRef.current.update ? 'update-run' : 'run');
    runStages();
  }, [go, runStages]);

  const recheckSpace = useCallback(async () => {
    if (rechecking.current) return;
    rechecking.current = true;
    try {
      const loaded = await ctxRef.current.loadCatalogue();
      const fresh = ctxRef.current;
      const fromFit = loaded?.rec?.fit?.disk_free_gb;
      const free = typeof fromFit === 'number' ? fromFit : fresh.hw?.free;
      if (!spaceFits(free, neededGb(fresh))) return;
      if (runRef.current.models.length > 0) resume();
      else startRun();
    } finally {
      rechecking.current = false;
    }
  }, [ctxRef, resume, spaceFits, startRun]);

  // Takes up a saved run, unless this page has started a run of its own; throws when the record cannot be used.
  const restoreRun = useCallback((record) => {
    if (started.current) return;
    const ctx = ctxRef.current;
    const restored = restoredRun(record, { catalog: ctx.catalog, appVersion });
    const old = runRef.current;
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
    runRef.current = run;
    ctx.setSelection(restored.selection);
    redraw();
    if (restored.isUpdate) {
      go('update-run', 'update');
      runStages();
    } else {
      go('run', 'local');
    }
  }, [ctxRef, go, appVersion, runStages]);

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
    const old = runRef.current;
    const run = newRunState();
    run.token = old.token;
    run.engineGb = old.engineGb;
    fill(run);
    runRef.current = run;
    redraw();
    return run;
  }, []);

  return {
    run: runRef.current,
    startRun, pause, resume, recheckSpace, restoreRun, runStages, saveRunRecord, replaceRun,
    modelRam, watchModelRam,
  };
}
