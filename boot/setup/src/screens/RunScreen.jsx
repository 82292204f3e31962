// Run screen: the weighted total, the stages, the models being fetched, the gauges and the log.
import { useEffect } from 'react';
import { Bar, Status } from '../ui/components.jsx';
import { formatGb } from '../format.js';
import { ScreenFooter } from '../wizard/frame.jsx';
import {
  currentStage, estimateMinutes, expectedBytes, fetchedBytes, isStageDone, overallPercent, remainingBytes, sumOf,
} from '../run/run_state.js';
import { useRunState } from '../run/use_run_state.js';
import { useEngine, useLanguage, useRunActions } from '../wizard/contexts.js';

function stagePill(run, stage, current) {
  if (isStageDone(run, stage.key)) return 'done';
  if (stage.key === current.key && !run.finished) {
    if (run.failed === stage.key) return 'fail';
    return run.running ? 'run' : 'wait';
  }
  return 'idle';
}

function ModelRows({ models }) {
  const { tt } = useLanguage();
  return models.map((m) => {
    const fetched = fetchedBytes(m);
    const expected = expectedBytes(m);
    const p = m.state === 'done' ? 100 : expected > 0 ? (fetched / expected) * 100 : 0;
    return (
      <div className="ins-stg-m" key={m.id}>
        <span>
          {tt(m.role)} <span className="mono muted">{m.id}</span>
        </span>
        <Bar p={p} />
        <span className="bytes mono">
          {formatGb(fetched / 1e9)} / {formatGb(expected / 1e9)}
        </span>
      </div>
    );
  });
}

function sideText(texts, run, current) {
  const { tt, ttf } = texts;
  if (run.finished) return tt('Alles staat klaar');
  if (!run.running) return tt('Gepauzeerd');
  if (current.key === 'models') {
    const n = estimateMinutes(run.rate, remainingBytes(run.models), Date.now());
    if (n !== null) return ttf('Nog ongeveer {n} minuten', { n });
  }
  return tt(current.label);
}

export function RunScreen({ isUpdate }) {
  const texts = useLanguage();
  const { tt } = texts;
  const { hw } = useEngine();
  const runner = useRunActions();
  const run = useRunState(runner.store);
  const { watchModelRam } = runner;
  useEffect(() => watchModelRam(), [watchModelRam]);
  const current = currentStage(run);
  const total = overallPercent(run);
  let title = isUpdate ? 'Tovane wordt bijgewerkt' : 'Tovane wordt geïnstalleerd';
  if (run.finished) title = 'Klaar';
  let lead = 'Gepauzeerd. De volgende keer gaat het verder waar het stopte, ook na een herstart.';
  if (run.running) lead = 'Je kunt dit venster sluiten. Het installeren gaat door, en je krijgt een melding als het klaar is.';
  if (run.finished) lead = 'Alles staat klaar';
  const diskUsed = sumOf(run.models, (m) => Number(m.done) || 0) / 1e9 + run.engineGb;
  const diskAll = sumOf(run.models, expectedBytes) / 1e9 + run.engineGb;
  const ram = hw?.ram;
  const ramText = ram ? Math.round(ram) : '?';
  return (
    <>
      <div className="ins-b">
        <h1>{tt(title)}</h1>
        <p className="lead">{tt(lead)}</p>
        <div className="ins-run-total">
          <div className="ins-tot">
            <span className="ins-tot-p mono">{Math.floor(total)}%</span>
            <span className="muted">{sideText(texts, run, current)}</span>
          </div>
          <Bar p={total} tone="flame" />
        </div>
        <div className="ins-stg">
          {run.stages.map((stage) => {
            const pill = stagePill(run, stage, current);
            const now = stage.key === current.key && !run.finished;
            return (
              <div key={stage.key}>
                <div className={`ins-stg-r${now ? ' now' : ''}${pill === 'idle' ? ' pending' : ''}`} data-stage={stage.key}>
                  <Status k={pill} text={tt(stage.label)} />
                  <Bar p={run.pr[stage.key] ?? 0} />
                </div>
                {now && stage.key === 'models' && <ModelRows models={run.models} />}
              </div>
            );
          })}
        </div>
        <div className="ins-gauges">
          <div className="ins-gauge" data-gauge="disk">
            <span>
              {tt('Schijf gebruikt')} <b>{formatGb(diskUsed)}</b>
            </span>
            <Bar p={diskAll > 0 ? (diskUsed / diskAll) * 100 : 0} />
          </div>
          <div className="ins-gauge" data-gauge="memory">
            <span>
              {tt('Werkgeheugen')} <b>{`${formatGb(runner.modelRam)} / ${ramText} GB`}</b>
            </span>
            <Bar p={ram ? (runner.modelRam / ram) * 100 : 0} />
          </div>
        </div>
        <details className="ins-log">
          <summary>{tt('Wat er nu gebeurt')}</summary>
          <div className="ins-log-l mono">
            {run.log.slice(-7).map((line, i) => (
              <div key={i}>{line}</div>
            ))}
          </div>
        </details>
      </div>
      <ScreenFooter
        extra={
          !run.finished && (
            <button type="button" className="btn line" onClick={run.running ? runner.pause : runner.resume}>
              {tt(run.running ? 'Pauzeren' : 'Hervatten')}
            </button>
          )
        }
      />
    </>
  );
}
