// The install run's stage handlers. Each answers nothing (stage done), {paused: true} or {error}.
// `env` carries the run record's reader and changes, the handler's token check and the engine facts of the latest
// render (see use_run.js).
import { hasShellBridge, invokeShell, invokeShellSoft, listenShell, errorText, sleep } from '../shell/bridge.js';
import { engineGetJson, engineRequest } from '../engine/engine_access.js';
import { engineNeeds, isEmbeddingModel } from '../discovery/catalog.js';
import { formatDecimal, formatGb } from '../format.js';
import { tt } from '../lang/lang.js';
import { postEventStream } from './event_stream.js';
import { classifyPullError, pullModel } from './pull.js';
import { findOrCreateAssistant } from './assistant.js';
import { expectedBytes, fetchedBytes, sumLayers, sumOf, withModel, withRateSample } from './run_state.js';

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

const withoutInstall = (call) => (run) => (run.install === call ? { ...run, install: null } : run);

// Asks the shell to install Ollama; the call stays on the run until it ends, so a resume can wait for it.
function installManaged(env, art) {
  const call = invokeShell('ollama_install_managed', { url: art.url, sha256: art.sha256 });
  const ended = call.then(() => undefined, () => undefined);
  env.keep((run) => ({ ...run, install: ended }));
  ended.then(() => env.keep(withoutInstall(ended)));
  return call;
}

// The shell runs one install at a time: waits for one still running from before a pause; true when there was one.
async function waitForPendingInstall(env) {
  const pending = env.run().install;
  if (!pending) return false;
  await pending;
  env.keep(withoutInstall(pending));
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
  if (await waitForPendingInstall(env)) {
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
  });
  try {
    await installManaged(env, art);
  } catch (failure) {
    unlisten();
    return installFailure(failure);
  }
  unlisten();
  env.keep((run) => ({ ...run, engineGb: engine.engineGb }));
  const version = await engineGetJson('/api/system/ollama-version');
  const facts = { ollama: await engine.loadOllamaState() };
  if (version) facts.ollamaVersion = version.installed ?? null;
  engine.storeFacts(facts);
  env.log(runsLine((version && version.installed) || engine.manifest?.engine?.version || ''));
  return undefined;
}

function onPullEvent(env, id, since) {
  return (record) => {
    if (!env.live() || !record || typeof record !== 'object') return;
    if (record.type === 'kept' && record.previous && typeof record.previous === 'object') {
      env.change((run) => withModel(run, id, () => ({ kept: record.previous })));
      env.log(`${tt('vorige versie bewaard als')} ${record.previous.backup_tag}`);
    }
    if (record.type !== 'progress') return;
    const status = typeof record.status === 'string' ? record.status : '';
    const layer = /^pulling ([0-9a-f]{6,})/i.exec(status);
    const counted = layer && record.total !== undefined && record.total !== null;
    if (counted) {
      const head = `pulling ${layer[1].slice(0, 12)}`;
      env.log(`${head} · ${formatGb((Number(record.total) || 0) / 1e9)}`, head);
    } else if (status) {
      env.log(status);
    }
    env.change((run) => {
      const next = withModel(run, id, (model) => {
        const layers = counted
          ? { ...model.layers, [layer[1]]: { c: Number(record.completed) || 0, t: Number(record.total) || 0 } }
          : model.layers;
        return { layers, ...sumLayers(layers, (Number(model.gb) || 0) * 1e9) };
      });
      const fetched = sumOf(next.models, fetchedBytes);
      const percent = Math.min(99, (fetched / Math.max(1, sumOf(next.models, expectedBytes))) * 100);
      return withRateSample({ ...next, pr: { ...next.pr, models: percent } }, { t: Date.now(), bytes: fetched });
    });
    if (since.last === null || Date.now() - since.last > 3000) {
      since.last = Date.now();
      env.save();
    }
  };
}

// Shared with the update run: the pulls of every model not yet done, with retries.
export async function modelsStage(env) {
  let updatedOllama = false;
  for (const { id } of env.run().models) {
    const model = () => env.run().models.find((m) => m.id === id);
    if (model()?.state === 'done') continue;
    env.log(`pulling manifest · ${id}`);
    let done = false;
    for (let attempt = 1; attempt <= pullAttempts && !done; attempt++) {
      if (!env.live()) return undefined;
      const controller = new AbortController();
      env.keep((run) => ({ ...run, abort: controller }));
      const answer = await pullModel(id, onPullEvent(env, id, env.saveClock), controller.signal, !!model()?.same);
      if (answer.ok) {
        env.keep((run) => withModel(run, id, () => ({ state: 'done' })));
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
        updatedOllama = true;
        await waitForPendingInstall(env);
        if (!env.live()) return undefined;
        try {
          await installManaged(env, engine.engineArt);
        } catch (failure) {
          return fail('net', errorText(failure));
        }
        continue;
      }
      return fail(kind === 'perm' ? 'net' : kind, `pull ${id} · ${answer.error}`);
    }
    if (!done) return fail('net', `pull ${id} · busy`);
    if (!env.live()) return undefined;
    env.save();
  }
  return undefined;
}

export async function verifyStage(env) {
  const answer = await engineGetJson('/api/models/installed');
  if (!answer) return fail('net', 'GET /api/models/installed · no answer');
  const installed = Array.isArray(answer.models) ? answer.models : [];
  if (env.live()) env.engine().storeFacts({ installed });
  for (const model of env.run().models) {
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
  const ids = env.run().models.map((m) => m.id).filter((id) => !isEmbeddingModel(id));
  if (ids.length === 0) return undefined;
  const controller = new AbortController();
  // every model is measured again from the start, so what an earlier attempt gathered is dropped
  env.keep((run) => ({ ...run, measured: { kinds: new Set(), entries: 0, scores: {} }, abort: controller }));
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
      env.change(({ measured, ...run }) => ({
        ...run,
        measured: {
          ...measured,
          kinds: new Set([...measured.kinds, record.category]),
          entries: measured.entries + (Number(record.confidence) || 0),
        },
      }));
      env.log(`${record.category} · ${record.model} · ${formatDecimal((Number(record.score) || 0) * 100)}`);
    } else if (record.type === 'model_done') {
      modelsDone += 1;
      fraction = 0;
      if (typeof record.overall === 'number') {
        env.change(({ measured, ...run }) => ({
          ...run, measured: { ...measured, scores: { ...measured.scores, [record.model]: record.overall } },
        }));
      }
    }
    env.setPr('measure', Math.min(99, ((modelsDone + fraction) / ids.length) * 100));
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
  const model = env.run().models.find((m) => !isEmbeddingModel(m.id));
  if (!model) return undefined;
  const controller = new AbortController();
  env.keep((run) => ({ ...run, abort: controller }));
  const onEvent = (record) => {
    if (!env.live() || !record || typeof record !== 'object') return;
    if (record.type === 'load') {
      env.log(`loading model into memory · ${model.id} · ${formatDecimal((Number(record.load_ms) || 0) / 1000)} s`);
      env.setPr('warm', 50);
    } else if (record.type === 'probe') {
      env.log(`probe ${record.role} · ${record.probe_ms} ms · ${record.ok === true ? 'ok' : 'fail'}`);
    }
  };
  const answer = await postEventStream(
    '/api/setup/warmup', { models: [model.id] }, onEvent, controller.signal,
    (record) => (record?.type === 'done' ? { ok: true } : undefined),
  );
  if (!answer.ok && controller.signal.aborted) return paused;
  return undefined;
}

export async function workerStage(env) {
  // a pause does not stop the requests in flight: a resume takes up the same call, so only one assistant is made
  let call = env.run().assistantCall;
  if (!call) {
    const made = findOrCreateAssistant(null, 'Karu');
    call = made;
    env.keep((run) => ({ ...run, assistantCall: made }));
    const clear = () => env.keep((run) => (run.assistantCall === made ? { ...run, assistantCall: null } : run));
    made.then(clear, clear);
  }
  const found = await call;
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
