// The setup-state files the shell keeps for the wizard, with a configuration field as their fallback.
import { invokeShell, invokeShellSoft } from '../shell/bridge.js';
import { isNewerVersion } from '../discovery/catalog.js';
import { installStages, updateStages } from '../run/stages.js';

// The configuration field that holds a record when its file cannot be used.
export const stateFileFallback = { 'install.json': 'setup_progress', 'state.json': 'installed_bundle' };

export const installFlow = 'installer-v3';

// The stored value of a state file, or null; failures fall back to the configuration without a word.
export async function readSetupState(name) {
  try {
    const value = await invokeShell('setup_state_read', { name });
    return value === undefined ? null : value;
  } catch {
    const field = stateFileFallback[name];
    if (!field) return null;
    const cfg = await invokeShellSoft('get_config');
    const value = cfg && typeof cfg === 'object' ? cfg[field] : null;
    return value || null;
  }
}

// Stores a record (null clears it); answers {ok, via} with via "file", "config" or null; never throws.
export async function writeSetupState(name, value) {
  try {
    await invokeShell('setup_state_write', { name, value });
    return { ok: true, via: 'file' };
  } catch {
    // the file could not be written: the configuration field takes the record instead
  }
  const field = stateFileFallback[name];
  if (!field) return { ok: false, via: null };
  const cfg = await invokeShellSoft('get_config');
  if (!cfg || typeof cfg !== 'object' || Array.isArray(cfg)) return { ok: false, via: null };
  try {
    await invokeShell('set_config', { cfg: { ...cfg, [field]: value } });
    return { ok: true, via: 'config' };
  } catch {
    return { ok: false, via: null };
  }
}

const isPlainObject = (value) => !!value && typeof value === 'object' && !Array.isArray(value);

// A saved run worth taking up: an object written by this wizard's run; an update run needs its update plan.
export const isSavedRun = (record) =>
  isPlainObject(record) && record.flow === installFlow && (record.kind !== 'update' || isPlainObject(record.update));

// The InstallRecord of a run state, in its fixed key order.
export function buildInstallRecord(run, now = new Date()) {
  const models = {};
  for (const m of run.models) {
    models[m.id] = {
      done: Number(m.done) || 0,
      total: Number(m.total) || 0,
      state: m.state ?? null,
      role: m.role,
      gb: Number(m.gb) || 0,
      same: !!m.same,
    };
  }
  return {
    flow: installFlow,
    kind: run.update ? 'update' : 'install',
    route: 'local',
    selection: run.models.map((m) => m.id),
    done: Object.keys(run.pr).filter((key) => run.pr[key] >= 100),
    models,
    update: run.update ?? null,
    updated_at: now.toISOString(),
  };
}

// SetupSummary: what "state.json" holds after a finish; `assistant` is the kept assistant record.
export function buildSetupSummary({ version, mode, models, assistant }, now = new Date()) {
  return {
    version: version ?? null,
    installedAt: now.toISOString(),
    mode,
    models: mode === 'local' ? [...(models ?? [])] : [],
    assistant: assistant?.id ?? null,
  };
}

// The run state a saved record describes: its stages, models and done stages; not running.
// An update run's app stage counts as done once its pending version is no longer newer than this app.
export function restoredRun(record, { catalog = [], appVersion } = {}) {
  const isUpdate = record.kind === 'update';
  const update = isUpdate && isPlainObject(record.update) ? record.update : null;
  const stages = isUpdate ? updateStages : installStages;
  const saved = record.models && typeof record.models === 'object' ? record.models : {};
  const selection = (Array.isArray(record.selection) ? record.selection : []).filter((id) => typeof id === 'string');
  const models = selection.map((id) => {
    const entry = saved[id] && typeof saved[id] === 'object' ? saved[id] : {};
    const known = catalog.find((c) => c.id === id);
    return {
      id,
      role: entry.role ?? known?.role ?? 'Algemene vragen',
      gb: typeof entry.gb === 'number' ? entry.gb : known?.gb ?? 0,
      have: false,
      done: Number(entry.done) || 0,
      total: Number(entry.total) || 0,
      state: entry.state ?? null,
      layers: {},
      same: !!entry.same,
    };
  });
  const done = new Set(Array.isArray(record.done) ? record.done : []);
  const pr = {};
  for (const stage of stages) pr[stage.key] = done.has(stage.key) ? 100 : 0;
  if (isUpdate && update && 'pending_app' in update && update.pending_app) {
    if (!appVersion || !isNewerVersion(update.pending_app, appVersion)) pr.app = 100;
  }
  return { isUpdate, update, stages, models, pr, selection };
}
