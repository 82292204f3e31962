// Pure derivations from what discovery loaded: the catalogue, the choice and the engine facts.
import { builtinBundleManifest, hasPendingDigest } from './bundle_manifest.js';

const roleLabels = [
  [['writing', 'summarization', 'creative', 'creative_writing'], 'Schrijven en samenvatten'],
  [['fast', 'speed'], 'Snelle, korte vragen'],
  [['coding', 'code', 'code_generation'], 'Code'],
  [['reasoning'], 'Grondig nadenken, langzamer'],
  [['multilingual', 'translation'], 'Vertalen'],
  [['speech-to-text'], 'Gesprekken uitschrijven'],
];

export function roleLabel(role) {
  const hit = roleLabels.find(([words]) => words.includes(role));
  return hit ? hit[1] : 'Algemene vragen';
}

export const isEmbeddingModel = (id) => typeof id === 'string' && id.toLowerCase().includes('embed');

export function fitLevel(word) {
  return { good: 'ok', tight: 'slow', no: 'no' }[word];
}

export function localBlock(fit) {
  if (!fit || fit.verdict !== 'nofit') return null;
  const dims = fit.dimensions;
  if (dims && dims.disk === 'no' && dims.ram !== 'no') return { kind: 'disk', free: fit.disk_free_gb };
  return { kind: 'ram', ram: fit.ram_gb };
}

export const platformArtifactKey = (os) => (os === 'win' ? 'windows-x86_64' : 'darwin-aarch64');

function versionParts(version) {
  return String(version)
    .replace(/^v/, '')
    .split('.')
    .map((part) => {
      const digits = /^\d+/.exec(part);
      return digits ? parseInt(digits[0], 10) : 0;
    });
}

export function isNewerVersion(a, b) {
  if (!a || !b) return false;
  const pa = versionParts(a);
  const pb = versionParts(b);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = pa[i] ?? 0;
    const y = pb[i] ?? 0;
    if (x !== y) return x > y;
  }
  return false;
}

export function buildCatalog(recommended, bundleModels, fits, installedIds) {
  const rec = Array.isArray(recommended) ? recommended : [];
  const bundle = Array.isArray(bundleModels) ? bundleModels : [];
  const installed = new Set(installedIds ?? []);
  const order = rec.length > 0 ? rec.map((m) => m?.id) : bundle.filter((m) => !m?.optional).map((m) => m?.id);
  const out = [];
  const add = (model, isRec) => {
    if (!model || !model.id || out.some((e) => e.id === model.id) || isEmbeddingModel(model.id)) return;
    out.push({
      id: model.id,
      role: roleLabel(model.role),
      m: model.id,
      gb: typeof model.size_gb === 'number' ? model.size_gb : 0,
      rec: isRec,
      fit: fitLevel(fits?.[model.id]) ?? 'ok',
      have: installed.has(model.id) || model.is_installed === true,
    });
  };
  for (const id of order) add(rec.find((m) => m?.id === id) ?? bundle.find((m) => m?.id === id), true);
  for (const model of bundle) add(model, false);
  return out;
}

export const defaultSelection = (catalog) => catalog.filter((e) => e.rec && e.fit !== 'no').map((e) => e.id);

export function pendingGb(catalog, ids) {
  return catalog.filter((e) => ids.includes(e.id) && !e.have).reduce((sum, e) => sum + e.gb, 0);
}

// HostFacts: the shell's answer first, the engine's fit record where the shell knows nothing.
export function hostFacts(host, fit) {
  const hw = {
    chip: host?.chip ?? fit?.chip ?? null,
    ram: host && host.ram_gb != null ? host.ram_gb : fit ? fit.ram_gb ?? null : null,
    free: host && host.free_gb != null ? host.free_gb : fit ? fit.disk_free_gb ?? null : null,
  };
  if (host) {
    hw.os = host.os;
    hw.documents = host.documents;
  }
  return hw;
}

// Whether Ollama must be installed: it is missing, or older than the bundle's engine and the shell can replace it.
export function engineNeeds({ ollama, ollamaVersion, manifest, engineArt, bridge }) {
  const engineNewer = !!(
    ollama?.installed === true &&
    bridge &&
    engineArt &&
    isNewerVersion(manifest?.engine?.version, ollamaVersion)
  );
  return { engineNewer, needsEngine: ollama ? ollama.installed === false || engineNewer : bridge };
}

// The discovery members of the wizard's context, recomputed on every render.
export function deriveDiscovery(facts, { os, bridge, selection }) {
  const manifest = facts.manifest ?? builtinBundleManifest;
  const catalog = buildCatalog(
    facts.recommended,
    Array.isArray(manifest.models) ? manifest.models : [],
    facts.fits ?? {},
    (facts.installed ?? []).map((m) => m?.id),
  );
  const chosen = selection ?? defaultSelection(catalog);
  const artifacts = manifest.engine?.artifacts;
  // An artifact without its real digest is not offered: its download could only fail the check.
  const offered = artifacts ? artifacts[platformArtifactKey(os)] ?? null : null;
  const engineArt = hasPendingDigest(offered) ? null : offered;
  const engineGb = engineArt ? (Number(engineArt.size_mb) || 0) / 1000 : 0;
  const ollama = facts.ollama ?? null;
  const { engineNewer, needsEngine } = engineNeeds({ ollama, ollamaVersion: facts.ollamaVersion, manifest, engineArt, bridge });
  const installed = facts.installed ?? [];
  const chat = installed.filter((m) => m && !isEmbeddingModel(m.id));
  const smallest = chat.length
    ? chat.reduce((a, b) => ((b.size_bytes ?? 0) < (a.size_bytes ?? 0) ? b : a)).id
    : null;
  return {
    hw: hostFacts(facts.host, facts.fit),
    fit: facts.fit ?? null,
    catalog,
    selection: chosen,
    ollama,
    ollamaVersion: facts.ollamaVersion ?? null,
    manifest,
    engineArt,
    engineGb,
    engineNewer,
    needsEngine,
    installedCount: installed.length,
    block: localBlock(facts.fit),
    offlineManifest: manifest === builtinBundleManifest,
    needGb: pendingGb(catalog, chosen) + (needsEngine ? engineGb : 0) + 2,
    smallest,
  };
}
