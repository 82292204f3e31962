// The first question: the streamed chat request, the 20 s first-text rule and its one retry.
import { postEventStream } from '../run/event_stream.js';

export const firstTextMs = 20000;

// Removes the first thinking section; an unfinished one hides everything from its start.
export function stripThinking(text) {
  const open = text.indexOf('<think>');
  if (open < 0) return text;
  const close = text.indexOf('</think>', open);
  if (close < 0) return text.slice(0, open);
  return text.slice(0, open) + text.slice(close + '</think>'.length).replace(/^\s+/, '');
}

// {ok: true} at the end of the body, else {ok: false, error}; an error record ends reading.
export async function streamChat(body, onEvent, signal, { cloud, path, token } = {}) {
  const chatPath = path ?? (cloud ? '/api/chat/hosted-relay' : '/api/chat');
  const isTerminal = (record) =>
    record?.type === 'error' ? { ok: false, error: record.code || record.message || 'chat_failed' } : null;
  const outcome = await postEventStream(chatPath, { ...body, stream: true }, onEvent, signal, isTerminal, undefined, cloud ? token : undefined);
  if (outcome.ok) return { ok: true };
  if (signal?.aborted) return { ok: false, error: 'aborted' };
  return { ok: false, error: outcome.error };
}

const hasText = (value) => typeof value === 'string' && value !== '';

// One attempt; `forced` is the retry's model. Gives the text, the proof, the model and the timing.
async function attempt({ prompt, forced, personaId, cloud, path, token, hold, onText }) {
  const controller = new AbortController();
  hold(controller);
  const started = Date.now();
  const got = { text: '', arrived: false, timedOut: false, proof: {}, routed: null, reason: null };
  const timer = cloud
    ? null
    : setTimeout(() => {
        if (got.arrived) return;
        got.timedOut = true;
        controller.abort();
      }, firstTextMs);
  const onEvent = (record) => {
    if (!record || typeof record !== 'object') return;
    if (record.proof && typeof record.proof === 'object' && (record.type === 'meta' || record.type === 'proof')) {
      got.proof = { ...got.proof, ...record.proof };
    }
    if (record.type === 'meta' && record.routing && typeof record.routing === 'object') {
      if (!got.routed) got.routed = record.routing.model || record.routing.model_id || null;
      if (hasText(record.routing.reasoning)) got.reason = record.routing.reasoning;
    } else if (record.type === 'routing') {
      got.routed = forced || record.model || got.routed;
      if (hasText(record.reasoning)) got.reason = record.reasoning;
    } else if ((record.type === 'chunk' || record.type === 'answer') && hasText(record.content)) {
      got.text = record.type === 'chunk' ? got.text + record.content : record.content;
      got.arrived = true;
      onText(stripThinking(got.text));
    }
  };
  const body = { prompt };
  if (forced) body.model_id = forced;
  if (!cloud && personaId !== undefined && personaId !== null) body.persona_id = personaId;
  await streamChat(body, onEvent, controller.signal, { cloud, path, token });
  if (timer !== null) clearTimeout(timer);
  return {
    text: got.text,
    timedOut: got.timedOut,
    proof: got.proof,
    model: (hasText(got.proof.model) ? got.proof.model : null) ?? got.routed ?? null,
    reason: got.reason,
    ms: Date.now() - started,
  };
}

// Asks one question: a first attempt, and off the cloud route one retry on the smallest model
// when no text came within 20 s. Gives {text, result}; result is null without an answer.
export async function askFirstQuestion({ prompt, personaId, cloud, path, token, smallest, hold, onState, onText }) {
  const shared = { prompt, personaId, cloud, path, token, hold, onText: (text) => { onState('stream'); onText(text); } };
  let last = await attempt(shared);
  let retried = false;
  if (!cloud && last.timedOut && smallest && smallest !== last.model) {
    onState('slow');
    retried = true;
    last = await attempt({ ...shared, forced: smallest });
  }
  const text = stripThinking(last.text).trim();
  return { text, result: text === '' ? null : { ...last, retried } };
}
