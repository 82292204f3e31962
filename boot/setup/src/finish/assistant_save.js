// Renaming the first assistant and setting what it may read.
import { engineRequest } from '../engine/engine_access.js';

// Only the Documents switch changes what is sent; the other rows are shown, never sent.
export function rightsRecord(docs, documents) {
  return {
    connectors: {},
    fs_roots: docs && documents ? [documents] : [],
    web_search: false,
  };
}

// The new name: the trimmed field when it is not empty and differs from the kept one.
export function newName(field, current) {
  const trimmed = String(field ?? '').trim();
  return trimmed !== '' && trimmed !== current ? trimmed : null;
}

// Gives {name, rights}: each request's {ok, status, data, error}, or null when it was not made.
// `cloud` is {base, token} on the cloud route, else falsy.
export async function saveAssistant(id, { name, permissions }, { cloud } = {}) {
  const base = cloud ? cloud.base : undefined;
  const token = cloud ? cloud.token : undefined;
  const path = encodeURIComponent(String(id));
  const renamed = name ? await engineRequest('PATCH', `/api/agents/${path}`, { name }, base, token) : null;
  const rights = await engineRequest('PATCH', `/api/v1/agents/${path}/worker`, { permissions }, base, token);
  return { name: renamed, rights };
}

// A rights endpoint that does not exist (404) counts as saved; no answer does not.
export function saveFailed(result) {
  if (result.name && !result.name.ok) return true;
  return !result.rights.ok && result.rights.status !== 404;
}
