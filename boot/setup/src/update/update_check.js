// The update check: the app's new version from the shell, new model versions from the engine.
import { invokeShell, invokeShellSoft, sleep, withTimeCap } from '../shell/bridge.js';
import { engineFetch, engineGetJson, engineHealthy } from '../engine/engine_access.js';
import { roleLabel } from '../discovery/catalog.js';

// A decimal integer as parseInt reads it: leading blanks and one sign allowed, digits up to the first other.
export function snoozeUntil(value) {
  const text = value === undefined || value === null || value === '' ? '0' : String(value);
  const number = parseInt(text, 10);
  return Number.isNaN(number) ? 0 : number;
}

export async function isUpdateSnoozed(nowMs = Date.now()) {
  const cfg = await invokeShellSoft('get_config');
  if (!cfg) return false;
  const until = snoozeUntil(cfg.update_snoozed_until);
  return until !== 0 && until > nowMs / 1000;
}

// Stores now + hours in `update_snoozed_until`; true when the settings took it.
export async function snoozeUpdates(hours = 24) {
  const cfg = await invokeShellSoft('get_config');
  if (!cfg || typeof cfg !== 'object') return false;
  const until = Math.floor(Date.now() / 1000) + hours * 3600;
  try {
    await invokeShell('set_config', { cfg: { ...cfg, update_snoozed_until: String(until) } });
    return true;
  } catch {
    return false;
  }
}

// New versions of installed models, without sizes; the older list only when the newer one is absent.
export async function listModelUpdates() {
  const current = await engineGetJson('/api/v1/models/updates');
  if (Array.isArray(current?.updates)) {
    return current.updates
      .filter((entry) => entry && entry.status === 'update')
      .map((entry) => ({
        id: entry.id,
        from: entry.id,
        same: true,
        notes: Array.isArray(entry.notes) ? entry.notes : [],
        digest: entry.digest,
        remote_digest: entry.remote_digest,
      }));
  }
  const older = await engineGetJson('/api/model-updates');
  if (Array.isArray(older?.updates)) {
    return older.updates
      .filter((entry) => entry && entry.recommended_update && !entry.replacement_installed)
      .map((entry) => ({
        id: entry.recommended_update,
        from: entry.installed_model,
        same: false,
        role: entry.installed_role,
        notes: entry.note ? [entry.note] : [],
      }));
  }
  return [];
}

export async function modelSizes(ids) {
  if (!ids.length) return {};
  try {
    const response = await engineFetch(`/api/v1/models/fit?ids=${encodeURIComponent(ids.join(','))}`);
    if (!response.ok) return {};
    const answer = JSON.parse(await response.text());
    const sizes = {};
    for (const model of Array.isArray(answer?.models) ? answer.models : []) {
      if (model && model.id !== undefined) sizes[model.id] = typeof model.size_gb === 'number' ? model.size_gb : 0;
    }
    return sizes;
  } catch {
    return {};
  }
}

// Up to five rounds of waiting for the engine, then its list; an engine that stays down gives none.
async function engineModelUpdates() {
  for (let round = 0; round < 5; round++) {
    if (await withTimeCap(engineHealthy, 3000, false)) return withTimeCap(listModelUpdates, 30000, []);
    if (round < 4) await sleep(1000);
  }
  return [];
}

function roleOf(update, catalog) {
  if (update.role) return roleLabel(update.role);
  const entry = (catalog ?? []).find((e) => e.id === update.from || e.id === update.id);
  return entry?.role ?? 'Algemene vragen';
}

// Gives the offer {app, models, roles}, or null when there is nothing to offer or updates are snoozed.
export async function findUpdates(catalogNow) {
  const team = await withTimeCap(() => invokeShellSoft('team_status'), 8000, null);
  const teamMode = team?.mode === 'team';
  if (await withTimeCap(() => isUpdateSnoozed(), 8000, false)) return null;
  let [app, models] = await Promise.all([
    withTimeCap(() => invokeShellSoft('check_update'), 30000, null),
    teamMode ? [] : engineModelUpdates(),
  ]);
  if (app?.status !== 'update') {
    const pending = await withTimeCap(() => invokeShellSoft('pending_update'), 5000, null);
    if (pending?.status === 'update') app = pending;
  }
  const catalog = catalogNow();
  const roles = {};
  models = (models ?? []).map((update) => {
    const role = roleOf(update, catalog);
    roles[update.id] = role;
    return { ...update, role };
  });
  const sizes = await withTimeCap(() => modelSizes(models.map((update) => update.id)), 15000, {});
  models = models.map((update) => ({ ...update, gb: sizes[update.id] ?? 0 }));
  if (app?.status === 'update' || models.length > 0) return { app: app ?? null, models, roles };
  return null;
}
