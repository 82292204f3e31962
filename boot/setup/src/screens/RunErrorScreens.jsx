// The three screens a failed run stops on: no connection, too little space, no permission.
import { useEffect, useRef, useState } from 'react';
import { Ic } from '../ui/icons.jsx';
import { Status, Tech, toast } from '../ui/components.jsx';
import { formatDecimal, formatGb } from '../format.js';
import { invokeShell } from '../shell/bridge.js';
import { ScreenFooter } from '../wizard/frame.jsx';
import { expectedBytes, fetchedBytes, isStageDone, sumOf } from '../run/run_state.js';
import { useRunState } from '../run/use_run_state.js';
import { useEngine, useLanguage, useNavigate, useRunActions, useShell } from '../wizard/contexts.js';

function ErrorLayout({ title, lead, rows, note, tech, buttons }) {
  const { tt } = useLanguage();
  return (
    <>
      <div className="ins-b">
        <span className="ins-err-ic">
          <Ic name="info" size={22} />
        </span>
        <h1>{title}</h1>
        <p className="lead">{lead}</p>
        <div className="card ins-err-rows">
          {rows.map(([pill, label, value], i) => (
            <div className="kv" key={i}>
              <Status k={pill} text={label} />
              <b>{value}</b>
            </div>
          ))}
        </div>
        <div className="ins-note">
          <Ic name="check" />
          <span>{note}</span>
        </div>
        <Tech admin label="Foutmelding">
          <div className="ins-tech-text mono">{tech.trim()}</div>
        </Tech>
      </div>
      <ScreenFooter
        extra={buttons.map(([style, label, action]) => (
          <button type="button" key={label} className={`btn ${style}`} onClick={action}>
            {tt(label)}
          </button>
        ))}
      />
    </>
  );
}

const isIn = (m) => m.state === 'done';

function modelRows(texts, models) {
  const { tt, ttf } = texts;
  const firstIn = models.findIndex(isIn);
  return models.map((m, i) => {
    const role = tt(m.role);
    if (isIn(m)) return ['done', role, tt(i === firstIn ? 'Binnen, je kunt het al gebruiken' : 'Binnen')];
    const fetched = fetchedBytes(m);
    if (fetched > 0) {
      return ['wait', role, ttf('{a} van {b}', { a: formatDecimal(fetched / 1e9), b: formatGb(expectedBytes(m) / 1e9) })];
    }
    return ['idle', role, tt('Nog niet opgehaald')];
  });
}

const fetchedGb = (models) => sumOf(models, fetchedBytes) / 1e9;
const expectedGb = (models) => sumOf(models, expectedBytes) / 1e9;

// Counts down from 30 once a second and calls `onZero` once when it reaches 0.
function useCountdown(onZero) {
  const [left, setLeft] = useState(30);
  const fired = useRef(false);
  const latest = useRef(onZero);
  latest.current = onZero;
  useEffect(() => {
    const timer = setInterval(() => setLeft((n) => Math.max(0, n - 1)), 1000);
    return () => clearInterval(timer);
  }, []);
  useEffect(() => {
    if (left === 0 && !fired.current) {
      fired.current = true;
      latest.current();
    }
  }, [left]);
  return left;
}

export function NetErrorScreen() {
  const texts = useLanguage();
  const { tt, ttf } = texts;
  const runner = useRunActions();
  const run = useRunState(runner.store);
  const navigate = useNavigate();
  const left = useCountdown(() => runner.resume());
  const models = run.models;
  const inCount = models.filter(isIn).length;
  let note = tt('Wat al binnen is, blijft staan. Er gaat niets verloren.');
  if (inCount === 1) note = tt('Je kunt Tovane nu al gebruiken met het model dat binnen is.');
  else if (inCount > 1) note = ttf('Je kunt Tovane nu al gebruiken met de {n} modellen die binnen zijn.', { n: inCount });
  if (left > 0) note += ` ${ttf('Opnieuw over {n} s.', { n: left })}`;
  const offset = sumOf(models.filter((m) => !isIn(m)), (m) => Number(m.done) || 0);
  let tech = run.error?.detail ?? '';
  if (offset > 0) tech += `\nresume offset ${offset} bytes ${tt('bewaard in')} ~/.tovane/install.json`;
  const buttons = [];
  if (inCount > 0) buttons.push(['line', 'Nu al beginnen', () => navigate('toWorker')]);
  buttons.push(['primary', 'Opnieuw proberen', () => runner.resume()]);
  return (
    <ErrorLayout
      title={tt('Geen internetverbinding')}
      lead={ttf('Het ophalen is gestopt bij {a} van {b}. Zodra je weer verbinding hebt, gaat het vanzelf verder, vanaf waar het was.', {
        a: formatDecimal(fetchedGb(models)),
        b: formatGb(expectedGb(models)),
      })}
      rows={modelRows(texts, models)}
      note={note}
      tech={tech}
      buttons={buttons}
    />
  );
}

export function SpaceErrorScreen() {
  const texts = useLanguage();
  const { tt, ttf } = texts;
  const { hw, needGb } = useEngine();
  const { os, bridge } = useShell();
  const runner = useRunActions();
  const run = useRunState(runner.store);
  const navigate = useNavigate();
  const free = hw?.free;
  const freeGb = typeof free === 'number' ? free : 0;
  const need = needGb;
  let lead = ttf('Voor de gekozen set is {need} nodig. Er is nog {free} vrij, dus er moet {short} bij.', {
    need: formatGb(need),
    free: formatGb(freeGb),
    short: formatGb(Math.max(0, need - freeGb)),
  });
  if (fetchedGb(run.models) === 0) lead += ` ${tt('Er is nog niets geïnstalleerd.')}`;
  const engineRow = isStageDone(run, 'engine')
    ? ['done', tt('Rekenmotor'), ttf('Geïnstalleerd, {gb}', { gb: formatGb(run.engineGb) })]
    : ['idle', tt('Rekenmotor'), tt('Niet geïnstalleerd')];
  const rows = [engineRow, ...(run.models.length ? modelRows(texts, run.models) : [['idle', tt('Modellen'), tt('Nog niet opgehaald')]])];
  let tech = `${tt('vrij')}: ${formatDecimal(freeGb)} GB · ${tt('nodig')}: ${formatDecimal(Math.max(0, need - 2))} GB + 2 GB buffer`;
  if (run.error?.detail) tech += `\n${run.error.detail}`;
  const openStorage = async () => {
    try {
      await invokeShell('open_storage_settings');
      toast(tt(os === 'win' ? 'Opslag-instellingen van Windows geopend' : 'Opslag-instellingen van macOS geopend'));
    } catch {
      // the settings did not open; nothing to tell
    }
  };
  const buttons = [['line', 'Kleinere set kiezen', () => navigate('showPlan')]];
  if (bridge) buttons.push(['ghost', 'Ruimte bekijken', openStorage]);
  buttons.push(['primary', 'Opnieuw controleren', () => runner.recheckSpace()]);
  return (
    <ErrorLayout
      title={tt('Er is te weinig schijfruimte')}
      lead={lead}
      rows={rows}
      note={tt('Kies een kleinere set, of maak ruimte en probeer het opnieuw.')}
      tech={tech}
      buttons={buttons}
    />
  );
}

export function PermErrorScreen() {
  const { tt } = useLanguage();
  const runner = useRunActions();
  const run = useRunState(runner.store);
  const navigate = useNavigate();
  const detail = run.error?.detail ?? '';
  return (
    <ErrorLayout
      title={tt('Tovane kreeg geen toestemming')}
      lead={tt('Zonder je toestemming kan de rekenmotor niet geïnstalleerd worden. Er is niets op je computer achtergebleven.')}
      rows={[
        ['idle', tt('Rekenmotor'), tt('Niet geïnstalleerd')],
        ['idle', tt('Modellen'), tt('Niet opgehaald')],
      ]}
      note={tt('Wil je niets installeren? Met de Tovane-cloud of een Tovane Server werkt het ook.')}
      tech={`${detail}\n${tt('opgeruimd: de tijdelijke map van de installatie')}`}
      buttons={[
        ['line', 'Andere manier kiezen', () => navigate('backToMenu')],
        ['primary', 'Opnieuw vragen', () => navigate('askEngineAgain')],
      ]}
    />
  );
}
