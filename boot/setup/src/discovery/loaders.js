// Loads what the wizard learns from the shell and the engine; failures become missing answers.
import { invokeShellSoft } from '../shell/bridge.js';
import { engineGetJson } from '../engine/engine_access.js';
import { builtinBundleManifest } from './bundle_manifest.js';

export async function loadOllamaState() {
  const shell = await invokeShellSoft('ollama_status');
  if (shell) return { ...shell, version: shell.version ?? null, via: 'shell' };
  const engine = await engineGetJson('/api/ollama/status');
  if (engine) {
    const reachable = engine.reachable === true;
    return {
      installed: reachable ? true : null,
      running: reachable,
      managed: false,
      supported: true,
      version: engine.installed ?? null,
      via: 'engine',
    };
  }
  return { installed: null, running: false, managed: false, via: 'none' };
}

export async function loadModelFits(ids) {
  if (!ids.length) return {};
  const answer = await engineGetJson(`/api/v1/models/fit?ids=${encodeURIComponent(ids.join(','))}`);
  const fits = {};
  for (const model of Array.isArray(answer?.models) ? answer.models : []) {
    if (model && model.id && model.fit) fits[model.id] = model.fit;
  }
  return fits;
}

// The five catalogue loads in parallel, then the fits of every model named; `store` takes partial facts.
export async function loadCatalogue(store) {
  const [rec, manifest, installed, version, ollama] = await Promise.all([
    engineGetJson('/api/setup/recommendations'),
    engineGetJson('/api/setup/bundle-manifest'),
    engineGetJson('/api/models/installed').then((a) => (a ? (Array.isArray(a.models) ? a.models : []) : null)),
    engineGetJson('/api/system/ollama-version'),
    loadOllamaState(),
  ]);
  const facts = { ollama };
  if (rec) {
    facts.fit = rec.fit ?? null;
    facts.recommended = Array.isArray(rec.models) ? rec.models : [];
  }
  const engineManifest = manifest && manifest.models ? manifest : null;
  if (engineManifest) facts.manifest = engineManifest;
  if (installed) facts.installed = installed;
  if (version) facts.ollamaVersion = version.installed ?? null;
  store(facts);
  const bundleModels = engineManifest?.models ?? builtinBundleManifest.models;
  const ids = [];
  for (const model of [...(Array.isArray(rec?.models) ? rec.models : []), ...(Array.isArray(bundleModels) ? bundleModels : [])]) {
    if (model?.id && !ids.includes(model.id)) ids.push(model.id);
  }
  store({ fits: await loadModelFits(ids) });
  return { rec, models: installed };
}
