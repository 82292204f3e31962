// The install run's stage handlers. Each answers nothing (stage done), {paused: true} or {error}.
// `env` carries the run, the handler's token check and the engine facts of the latest render (see use_run.js).
import { hasShellBridge, invokeShell, invokeShellSoft, listenShell, errorText, sleep } from '../shell/bridge.js';
import { engineGetJson, engineRequest } from '../engine/engine_access.js';
import { engineNeeds, isEmbeddingModel } from '../discovery/catalog.js';
import { formatDecimal, formatGb } from '../format.js';
import { tt } from '../lang/lang.js';
import { postEventStream } from './event_stream.js';
import { classifyPullError, pullModel } from './pull.js';
import { findOrCreateAssistant } from './assistant.js';
import { addRateSample, expectedBytes, fetchedBytes, sumLayers, sumOf } from './run_state.js';

const paused = { paused: true };
const pullAttempts = 15;
const fail = (kind, detail) => ({ error: { kind, detail } });

const phaseRanges = { download: [0, 85], verify: [85, 90], extract: [90, 97], start: [97, 100] };

const runsLine = (version) => ['ollama', version, tt('draait op'), '127.0.0.1:11434'].filter(Boolean).join(' ');

// The shell's install failure as a run error: a cancel is a pause, a bad checksum a network fault.
async function installFailure(failure) {
  const hasKind = failure && typeof failure === 'object' && typeof failure.kind === 'string';
  const kind = hasKind ? failure.kind : 'perm';
  const detail = errorText(failure);
  if (detail === 'cancelled') return paused;
  if (kind === 'perm') await invokeShellSoft('ollama_install_cancel');
  if (kind === 'verify') return fail('net', detail);
  if (kind === 'unsupported') return fail('perm', detail);
  return fail(kind, detail);
}

// Asks the shell to install Ollama; the call stays on the run until it ends, so a resume can wait for it.
function installManaged(run, art) {
  const call = invokeShell('ollama_install_managed', { url: art.url, sha256: art.sha256 });
  const ended = call.then(() => undefined, () => undefined);
  run.install = ended;
  ended.then(() => {
    if (run.install === ended) run.install = null;
  });
  return call;
}

// The shell runs one install at a time: waits for one still running from before a pause; true when there was one.
async function waitForPendingInstall(run) {
  const pending = run.install;
  if (!pending) return false;
  await pending;
  if (run.install === pending) run.install = null;
  return true;
}

// Ollama's state read again, stored, and whether an install is still needed.
async function freshEngineFacts(engine) {
  const [ollama, version] = await Promise.all([engine.loadOllamaState(), engineGetJson('/api/system/ollama-version')]);
  const ollamaVersion = version ? version.installed ?? null : engine.ollamaVersion;
  engine.storeFacts(version ? { ollama, ollamaVersion } : { ollama });
  const { needsEngine } = engineNeeds({ ollama, ollamaVersion, manifest: engine.manifest, engineArt: engine.engineArt, bridge: hasShellBridge() });
  return { needsEngine, ollama, ollamaVersion };
}

export async function engineStage(env) {
  const engine = env.engine();
  let { needsEngine, ollama, ollamaVersion } = engine;
  if (await waitForPendingInstall(env.run)) {
    if (!env.live()) return undefined;
    ({ needsEngine, ollama, ollamaVersion } = await freshEngineFacts(engine));
    if (!env.live()) return undefined;
  }
  if (!needsEngine) {
    if (ollama?.running) {
      env.log(runsLine(ollamaVersion));
      return undefined;
    }
    if (!hasShellBridge()) return fail('perm', tt('de rekenmotor draait niet en dit venster kan hem niet starten (geen desktop-app)'));
    env.log('ollama serve');
    try {
      await invokeShell('ollama_start');
    } catch (failure) {
      return fail('perm', errorText(failure));
    }
    env.log(runsLine(''));
    return undefined;
  }
  if (!hasShellBridge()) return fail('perm', tt('alleen de desktop-app kan de rekenmotor installeren'));
  const art = engine.engineArt;
  if (!art) return fail('net', tt('geen installatiebestand voor dit systeem in het manifest'));
  env.log(`GET ${String(art.url).split('/').pop()} · ${art.size_mb} MB`);
  const unlisten = listenShell('tovane://ollama-install-progress', (event) => {
    if (!env.live()) return;
    const { phase, percent, detail } = event?.payload ?? {};
    const [low, high] = phaseRanges[phase] ?? [0, 100];
    env.setPr('engine', Math.min(99, low + ((Number(percent) || 0) / 100) * (high - low)));
    env.log(`${phase} · ${detail}`, `${phase} ·`);
    env.refresh();
  });
  try {
    await installManaged(env.run, art);
  } catch (failure) {
    unlisten();
    return installFailure(failure);
  }
  unlisten();
  env.run.engineGb = engine.engineGb;
  const version = await engineGetJson('/api/system/ollama-version');
  const facts = { ollama: await engine.loadOllamaState() };
  if (version) facts.ollamaVersion = version.installed ?? null;
  engine.storeFacts(facts);
  env.log(runsLine((version && version.installed) || engine.manifest?.engine?.version || ''));
  return undefined;
}

function onPullEvent(env, model, since) {
  return (record) => {
    if (!env.live() || !record || typeof record !== 'object') return;
    const run = env.run;
    if (record.type === 'kept' && record.previous && typeof record.previous === 'object') {
      model.kept = record.previous;
      env.log(`${tt('vorige versie bewaard als')} ${record.previous.backup_tag}`);
    }
    if (record.type !== 'progress') return;
    const status = typeof record.status === 'string' ? record.status : '';
    const layer = /^pulling ([0-9a-f]{6,})/i.exec(status);
    if (layer && record.total !== undefined && record.total !== null) {
      const digits = layer[1];
      model.layers[digits] = { c: Number(record.completed) || 0, t: Number(record.total) || 0 };
      const head = `pulling ${digits.slice(0, 12)}`;
      env.log(`${head} · ${formatGb((Number(record.total) || 0) / 1e9)}`, head);
    } else if (status) {
      env.log(status);
    }
    const sums = sumLayers(model.layers, (Number(model.gb) || 0) * 1e9);
    model.done = sums.done;
    model.total = sums.total;
    const fetched = sumOf(run.models, fetchedBytes);
    env.setPr('models', Math.min(99, (fetched / Math.max(1, sumOf(run.models, expectedBytes))) * 100));
    addRateSample(run, { t: Date.now(), bytes: fetched });
    if (since.last === null || Date.now() - since.last > 3000) {
      since.last = Date.now();
      env.save();
    }
    env.refresh();
  };
}

// Shared with the update run: the pulls of every model not yet done, with retries.
export async function modelsStage(env) {
  const run = env.run;
  let updatedOllama = false;
  for (const model of run.models) {
    if (model.state === 'done') continue;
    env.log(`pulling manifest · ${model.id}`);
    env.refresh();
    let done = false;
    for (let attempt = 1; attempt <= pullAttempts && !done; attempt++) {
      if (!env.live()) return undefined;
      const controller = new AbortController();
      run.abort = controller;
      const answer = await pullModel(model.id, onPullEvent(env, model, env.saveClock), controller.signal, !!model.same);
      if (answer.ok) {
        model.state = 'done';
        done = true;
        break;
      }
      if (answer.error === 'paused') return paused;
      const kind = classifyPullError(answer.error);
      const engine = env.engine();
      if (kind === 'busy') {
        if (attempt < pullAttempts) await sleep(2000);
        continue;
      }
      if (kind === 'outdated' && !updatedOllama && hasShellBridge() && engine.engineArt) {
        env.log(tt('de rekenmotor is te oud voor dit model; hij wordt bijgewerkt'));
        env.refresh();
        updatedOllama = true;
        await waitForPendingInstall(run);
        if (!env.live()) return undefined;
        try {
          await installManaged(run, engine.engineArt);
        } catch (failure) {
          return fail('net', errorText(failure));
        }
        continue;
      }
      return fail(kind === 'perm' ? 'net' : kind, `pull ${model.id} · ${answer.error}`);
    }
    if (!done) return fail('net', `pull ${model.id} · busy`);
    if (!env.live()) return undefined;
    env.save();
    env.refresh();
  }
  return undefined;
}

export async function verifyStage(env) {
  const answer = await engineGetJson('/api/models/installed');
  if (!answer) return fail('net', 'GET /api/models/installed · no answer');
  const installed = Array.isArray(answer.models) ? answer.models : [];
  if (env.live()) env.engine().storeFacts({ installed });
  for (const model of env.run.models) {
    const record = installed.find((m) => m && m.id === model.id);
    if (!record) return fail('net', `${model.id} · ${tt('niet gevonden na het ophalen')}`);
    const manifest = (await engineGetJson(`/api/v1/models/${encodeURIComponent(model.id)}/manifest`))?.manifest ?? null;
    const digest = typeof record.digest === 'string' ? record.digest.replace(/^sha256:/, '').slice(0, 12) : '';
    const short = manifest?.digest_short || digest;
    let line = `${model.id} · ${short ? `sha256 ${short}` : 'ok'}`;
    if (manifest?.license_name) line += ` · ${manifest.license_name}`;
    const gb = typeof record.size_bytes === 'number' ? record.size_bytes / 1e9 : Number(record.size_gb) || 0;
    line += ` · ${formatGb(gb)}`;
    if (!env.live()) return undefined;
    env.log(line);
    env.refresh();
  }
  return undefined;
}

const measureTerminal = (record) => {
  if (record?.type === 'complete') return { ok: true };
  if (record?.type === 'error') return { ok: false, error: record.message || 'measure_failed' };
  return undefined;
};

// Shared with the update run: one quick measurement of every chat model; failures are only logged.
export async function measureStage(env) {
  const run = env.run;
  const ids = run.models.map((m) => m.id).filter((id) => !isEmbeddingModel(id));
  if (ids.length === 0) return undefined;
  // every model is measured again from the start, so what an earlier attempt gathered is dropped
  run.measured = { kinds: new Set(), entries: 0, scores: {} };
  const controller = new AbortController();
  run.abort = controller;
  let modelsDone = 0;
  let fraction = 0;
  const onEvent = (record) => {
    if (!env.live() || !record || typeof record !== 'object') return;
    if (record.type === 'progress') {
      env.log(`${tt('meten')}: ${record.category} · ${record.model}`, `${tt('meten')}: ${record.category}`);
      if (typeof record.test === 'number' && record.total !== undefined && record.total !== null) {
        fraction = Math.min(1, record.test / (Number(record.total) || 1));
      }
    } else if (record.type === 'category_done') {
      run.measured.kinds.add(record.category);
      run.measured.entries += Number(record.confidence) || 0;
      env.log(`${record.category} · ${record.model} · ${formatDecimal((Number(record.score) || 0) * 100)}`);
    } else if (record.type === 'model_done') {
      modelsDone += 1;
      fraction = 0;
      if (typeof record.overall === 'number') run.measured.scores[record.model] = record.overall;
    }
    env.setPr('measure', Math.min(99, ((modelsDone + fraction) / ids.length) * 100));
    env.refresh();
  };
  const answer = await postEventStream(
    '/api/benchmark/run', { models: ids, quick: true, only_stale: false }, onEvent, controller.signal, measureTerminal,
  );
  if (answer.ok) return undefined;
  if (answer.error === 'paused') return paused;
  if (answer.status === 409) env.log(tt('er loopt al een meting; deze stap wordt overgeslagen'));
  else env.log(`${tt('meten')} · ${answer.error}${answer.detail ? ` · ${answer.detail}` : ''}`);
  return undefined;
}

export async function warmStage(env) {
  const run = env.run;
  const model = run.models.find((m) => !isEmbeddingModel(m.id));
  if (!model) return undefined;
  const controller = new AbortController();
  run.abort = controller;
  const onEvent = (record) => {
    if (!env.live() || !record || typeof record !== 'object') return;
    if (record.type === 'load') {
      env.log(`loading model into memory · ${model.id} · ${formatDecimal((Number(record.load_ms) || 0) / 1000)} s`);
      env.setPr('warm', 50);
    } else if (record.type === 'probe') {
      env.log(`probe ${record.role} · ${record.probe_ms} ms · ${record.ok === true ? 'ok' : 'fail'}`);
    }
    env.refresh();
  };
  const answer = await postEventStream(
    '/api/setup/warmup', { models: [model.id] }, onEvent, controller.signal,
    (record) => (record?.type === 'done' ? { ok: true } : undefined),
  );
  if (!answer.ok && controller.signal.aborted) return paused;
  return undefined;
}

export async function workerStage(env) {
  const run = env.run;
  // a pause does not stop the requests in flight: a resume takes up the same call, so only one assistant is made
  if (!run.assistantCall) {
    const call = findOrCreateAssistant(null, 'Karu');
    run.assistantCall = call;
    const clear = () => {
      if (run.assistantCall === call) run.assistantCall = null;
    };
    call.then(clear, clear);
  }
  const found = await run.assistantCall;
  if (!env.live()) return undefined;
  if (found.agent) {
    env.setAssistant(found.agent);
    env.log(`${tt('Karu klaargezet')} · ${String(found.agent.id ?? '').slice(0, 8)}`);
  } else {
    env.log(`${tt('Karu niet klaargezet')} · ${found.error}`);
  }
  return undefined;
}

export const installHandlers = {
  engine: engineStage,
  models: modelsStage,
  verify: verifyStage,
  measure: measureStage,
  warm: warmStage,
  worker: workerStage,
};

// Stops a measurement in the engine; its answer does not matter.
export const stopMeasurement = () => engineRequest('POST', '/api/benchmark/stop', {});
