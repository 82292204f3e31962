// The streaming POST of every long engine operation: the answer is read as "data: {json}" lines.
import { engineBaseUrl } from '../engine/engine_access.js';
import { isLoopbackUrl } from '../engine/loopback.js';

const aborted = (signal) => !!signal?.aborted;

// Answers the first non-empty result of `terminal`, {ok: true, ended: true} at the end of the
// stream, or {ok: false, error} ("paused", "offline", "http_{status}", "stream_interrupted").
export async function postEventStream(path, body, onEvent, signal, terminal, base, token) {
  const headers = { 'Content-Type': 'application/json' };
  let response;
  try {
    const url = (base ?? (await engineBaseUrl())) + path;
    // a token meant for the engine goes only to an engine on this computer
    if (token && (base !== undefined || isLoopbackUrl(url))) headers.Authorization = `Bearer ${token}`;
    response = await fetch(url, { method: 'POST', headers, body: JSON.stringify(body), signal });
  } catch {
    return { ok: false, error: aborted(signal) ? 'paused' : 'offline' };
  }
  if (!response.ok || !response.body) {
    let text = '';
    try {
      text = await response.text();
    } catch {
      text = '';
    }
    return { ok: false, error: `http_${response.status}`, status: response.status, detail: text.slice(0, 300) };
  }
  const reader = response.body.getReader();
  const decoder = new TextDecoder('utf-8');
  let pending = '';
  const take = (line) => {
    const trimmed = line.trim();
    if (!trimmed.startsWith('data:')) return undefined;
    let record;
    try {
      record = JSON.parse(trimmed.slice(5).trim());
    } catch {
      return undefined;
    }
    onEvent?.(record);
    return terminal?.(record) || undefined;
  };
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      pending += decoder.decode(value, { stream: true });
      const lines = pending.split('\n');
      pending = lines.pop();
      for (const line of lines) {
        const answer = take(line);
        if (answer) {
          reader.cancel().catch(() => {});
          return answer;
        }
      }
    }
  } catch {
    return { ok: false, error: aborted(signal) ? 'paused' : 'stream_interrupted' };
  }
  return { ok: true, ended: true };
}
