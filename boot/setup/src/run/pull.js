// One model download through the engine, and what its failures mean.
import { postEventStream } from './event_stream.js';

const pullTerminal = (record) => {
  if (record?.type === 'done') return { ok: true };
  if (record?.type === 'error') return { ok: false, error: record.message || 'pull_failed' };
  return undefined;
};

// {ok: true} or {ok: false, error}; `same` updates an installed model of the same id in place.
export async function pullModel(id, onEvent, signal, same = false) {
  const answer = same
    ? await postEventStream(`/api/models/${encodeURIComponent(id)}/update`, {}, onEvent, signal, pullTerminal)
    : await postEventStream('/api/models/pull', { name: id }, onEvent, signal, pullTerminal);
  if (answer.ended) return { ok: false, error: 'stream_interrupted' };
  return answer;
}

// "space", "busy", "outdated", "perm" or "net", first match wins.
export function classifyPullError(text) {
  const t = String(text ?? '').toLowerCase();
  if (['no space', 'disk full', 'not enough space', 'enospc', 'space left'].some((w) => t.includes(w))) return 'space';
  if (t.includes('already being pulled')) return 'busy';
  if (t.includes('newer version') || /requires.*ollama/s.test(t) || /\b412\b/.test(t)) return 'outdated';
  if (['permission', 'denied', 'eacces', 'eperm', 'canceled', 'cancelled by user', '-128'].some((w) => t.includes(w))) return 'perm';
  return 'net';
}
