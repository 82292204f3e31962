// RunState, the figures drawn from it (bytes, percentages, the estimate) and the new records its changes make.
import { installStages } from './stages.js';

export const logLimit = 40;
export const rateLimit = 200;

export function newRunState() {
  return {
    stages: installStages,
    pr: {},
    models: [],
    log: [],
    rate: [],
    running: false,
    finished: false,
    error: null,
    failed: null,
    token: 0,
    abort: null,
    install: null, // an Ollama install call still in flight (ends without a value), or null
    assistantCall: null, // the worker stage's assistant call still in flight, or null
    engineGb: 0,
    measured: { kinds: new Set(), entries: 0, scores: {} },
    update: null,
    switched: [],
    oldScores: null,
  };
}

// A RunModel for a selected id, from its catalogue entry when there is one.
export function runModel(id, entry) {
  const have = !!entry?.have;
  return {
    id,
    role: entry?.role ?? 'Algemene vragen',
    gb: entry?.gb ?? 0,
    have,
    done: 0,
    total: 0,
    state: have ? 'done' : null,
    layers: {},
  };
}

export const expectedBytes = (m) => (m.total > 0 ? m.total : (Number(m.gb) || 0) * 1e9);
export const fetchedBytes = (m) => (m.state === 'done' ? expectedBytes(m) : Number(m.done) || 0);
export const sumOf = (models, f) => models.reduce((sum, m) => sum + f(m), 0);

export const isStageDone = (run, key) => (run.pr[key] ?? 0) >= 100;

// The first stage below 100, else the last stage.
export function currentStage(run) {
  return run.stages.find((s) => !isStageDone(run, s.key)) ?? run.stages[run.stages.length - 1];
}

export function overallPercent(run) {
  const weights = sumOf(run.stages, (s) => s.weight);
  if (weights <= 0) return 0;
  const clamp = (p) => Math.max(0, Math.min(100, Number(p) || 0));
  return sumOf(run.stages, (s) => s.weight * clamp(run.pr[s.key])) / weights;
}

// Minutes left from the byte rate of the last 20 s, or null when the samples cannot tell.
export function estimateMinutes(rate, remaining, now) {
  const recent = rate.filter((s) => now - s.t <= 20000);
  if (recent.length < 2) return null;
  const first = recent[0];
  const last = recent[recent.length - 1];
  const span = (last.t - first.t) / 1000;
  const gained = last.bytes - first.bytes;
  if (span < 3 || gained <= 0) return null;
  return Math.round(Math.max(1, remaining / (gained / span) / 60));
}

// Bytes still to come: an already installed model counts its whole expected size.
export const remainingBytes = (models) => sumOf(models, expectedBytes) - sumOf(models, (m) => Number(m.done) || 0);

// The record with a line added; with a prefix a last line that begins with it is replaced instead.
export function withLogLine(run, text, prefix) {
  if (!text) return run;
  const last = run.log[run.log.length - 1];
  let log;
  if (prefix && typeof last === 'string' && last.startsWith(prefix)) log = [...run.log.slice(0, -1), text];
  else if (text !== last) log = [...run.log, text];
  else return run;
  return { ...run, log: log.slice(-logLimit) };
}

export const withRateSample = (run, sample) => ({ ...run, rate: [...run.rate, sample].slice(-rateLimit) });

export const withPercent = (run, key, percent) => ({ ...run, pr: { ...run.pr, [key]: percent } });

// The record with the model of `id` changed by the fields `change(model)` gives.
export function withModel(run, id, change) {
  return { ...run, models: run.models.map((m) => (m.id === id ? { ...m, ...change(m) } : m)) };
}

// A model's bytes from its layers: at least its catalogue size.
export function sumLayers(layers, catalogueBytes) {
  let done = 0;
  let total = 0;
  for (const layer of Object.values(layers)) {
    done += Number(layer.c) || 0;
    total += Number(layer.t) || 0;
  }
  return { done, total: Math.max(total, catalogueBytes) };
}
