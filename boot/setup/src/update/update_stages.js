// The update run's own stages: the app stage, the scores before the pulls, and the switch.
import { invokeShellSoft, listenShell } from '../shell/bridge.js';
import { engineGetJson, engineRequest } from '../engine/engine_access.js';
import { desktopInfo } from '../shell/platform.js';
import { tt } from '../lang/lang.js';
import { updateStages } from '../run/stages.js';
import { modelsStage } from '../run/install_stages.js';
import { buildInstallRecord, writeSetupState } from '../state/setup_state.js';

// The run's plan, models and starting percentages for "all" (app and models) or "app" (app only).
export function planUpdateRun(choice, offer) {
  const app = offer?.app?.status === 'update' ? offer.app.version ?? null : null;
  const taken = choice === 'all' ? offer?.models ?? [] : [];
  const update = { app, from: desktopInfo.appVersion ?? null, models: taken, roles: offer?.roles ?? {} };
  const models = taken.map((u) => ({ id: u.id, role: u.role, gb: u.gb ?? 0, same: !!u.same, done: 0, total: 0, state: null, layers: {} }));
  const pr = {};
  if (taken.length === 0) for (const key of ['models', 'verify', 'measure', 'warm']) pr[key] = 100;
  return { update, models, pr, stages: updateStages };
}

// Download share of the app stage: at most 95 %, the rest is the installation.
export function appStagePercent(progress) {
  if (!progress || !progress.total) return null;
  return Math.min(95, (progress.received / progress.total) * 95);
}

export function phaseLogLine(phase) {
  if (phase === 'installing') return tt('handtekening geldig · installeren');
  if (phase === 'restarting') return tt('Tovane start opnieuw');
  return String(phase);
}

// The page's one install_update call while it waits for its answer, and the number of app stage
// attempts: a stage run again after a pause joins the waiting call instead of starting a second one.
let installing = null;
let attempts = 0;

// run: {plan, log(text), setPercent(key, p), setPendingApp(version), saveRunRecord(): Promise}.
// Gives {ok} or {ok: false, error}.
// Success never answers: the installer ends the app and the saved plan carries the run over the restart.
export async function runAppStage(run) {
  const plan = run.plan;
  if (!plan.app) {
    run.setPercent('app', 100);
    return { ok: true };
  }
  const attempt = ++attempts;
  run.log(`Tovane ${desktopInfo.appVersion ?? ''} → ${plan.app}`);
  run.setPendingApp(plan.app);
  await run.saveRunRecord();
  const stopProgress = listenShell('tovane://update-progress', (event) => {
    const p = appStagePercent(event?.payload);
    if (p !== null) run.setPercent('app', p);
  });
  const stopPhase = listenShell('tovane://update-phase', (event) => run.log(phaseLogLine(event?.payload)));
  if (!installing) {
    const call = invokeShellSoft('install_update');
    installing = call;
    call.finally(() => {
      if (installing === call) installing = null;
    });
  }
  const answer = await installing;
  stopProgress();
  stopPhase();
  // an older attempt's answer must not clear the plan that a newer attempt has saved
  if (attempt === attempts) {
    run.setPendingApp(null);
    await run.saveRunRecord();
  }
  return { ok: false, error: { kind: 'app', detail: answer?.error || 'install_update' } };
}

const scoreOf = (capabilities, id) => {
  const score = capabilities?.models?.[id]?._aggregate?.weighted_score;
  return typeof score === 'number' ? score : null;
};

// The scores the engine held before the first pull, keyed by the model each update replaces.
export async function recordOldScores(plan) {
  const capabilities = await engineGetJson('/api/capabilities');
  const scores = {};
  for (const update of plan.models) scores[update.from] = scoreOf(capabilities, update.from);
  return scores;
}

export function switchVerdict(before, after) {
  if (typeof before !== 'number' || typeof after !== 'number') return 'unknown';
  return after >= before ? 'switch' : 'keep';
}

// Decides per model whether the new version takes over; a replacement that scores lower is deactivated.
// run: {plan, oldScores, measuredScores, log(text)}. Gives the `switched` list; never fails.
export async function runSwitchStage(run) {
  const capabilities = await engineGetJson('/api/capabilities');
  const switched = [];
  for (const update of run.plan.models) {
    const kept = run.oldScores?.[update.from];
    const before = typeof kept === 'number' ? kept : !update.same ? scoreOf(capabilities, update.from) : null;
    const measured = run.measuredScores?.[update.id];
    const after = typeof measured === 'number' ? measured : !update.same ? scoreOf(capabilities, update.id) : null;
    const verdict = switchVerdict(before, after);
    const line = (text) => run.log(`${update.id} · ${text}`);
    if (verdict === 'keep' && update.same) {
      line(tt('scoort lager; Tovane kiest per vraag op score'));
    } else if (verdict === 'keep') {
      const answer = await engineRequest('POST', `/api/models/${encodeURIComponent(update.id)}/deactivate`, {});
      line(tt('scoort lager; het vorige model blijft actief') + (answer.ok ? '' : ` · ${answer.status}`));
    } else if (verdict === 'switch') {
      line(tt('minstens even goed; Tovane gebruikt het nieuwe model'));
    } else {
      line(tt('geen meting; Tovane kiest per vraag op score'));
    }
    switched.push({ ...update, verdict, delta: before !== null && after !== null ? after - before : null });
  }
  return switched;
}

// The update run's handlers for the shared run loop (env: run(), live, change, keep, log, setPr).
export const updateRunHandlers = {
  async app(env) {
    const answer = await runAppStage({
      plan: env.run().update,
      log: env.log,
      setPercent: env.setPr,
      setPendingApp: (version) => env.keep((run) => ({ ...run, update: { ...run.update, pending_app: version } })),
      saveRunRecord: () => writeSetupState('install.json', buildInstallRecord(env.run())),
    });
    return answer.ok ? undefined : { error: answer.error };
  },
  async models(env) {
    if (!env.run().oldScores) {
      const oldScores = await recordOldScores(env.run().update);
      env.keep((run) => ({ ...run, oldScores }));
    }
    return modelsStage(env);
  },
  async warm(env) {
    const run = env.run();
    const switched = await runSwitchStage({
      plan: run.update,
      oldScores: run.oldScores,
      measuredScores: run.measured?.scores,
      log: env.log,
    });
    env.change((current) => ({ ...current, switched }));
    return undefined;
  },
};
