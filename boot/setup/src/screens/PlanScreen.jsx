// Plan screen: which models to install, with the disk and memory estimate.
import { useState } from 'react';
import { Ic } from '../ui/icons.jsx';
import { Bar, Status } from '../ui/components.jsx';
import { formatGb } from '../format.js';
import { defaultSelection, pendingGb } from '../discovery/catalog.js';
import { ScreenFooter } from '../wizard/frame.jsx';
import { useEngine, useLanguage, useNavigate, useShell } from '../wizard/contexts.js';

const fitPills = {
  ok: ['done', 'Past goed'],
  slow: ['wait', 'Past, maar langzaam'],
  no: ['fail', 'Past niet'],
};

const wholeGb = (gb) => (gb == null ? '?' : `${Math.round(gb)} GB`);

function ModelRow({ entry, chosen, onToggle }) {
  const { tt } = useLanguage();
  const [kind, text] = fitPills[entry.fit] ?? fitPills.ok;
  return (
    <button
      type="button"
      className={`ins-pl-r${chosen ? ' on' : ''}`}
      aria-pressed={chosen}
      disabled={entry.fit === 'no'}
      onClick={onToggle}
    >
      <span className={`fp-c${chosen ? ' on' : ''}`} aria-hidden="true">
        {chosen && <Ic name="check" size={12} sw={2.4} />}
      </span>
      <span className="ins-pl-n">
        <span className="ins-pl-t">
          <b>{tt(entry.role)}</b>
          {entry.rec && <span className="ins-rec">{tt('Aanbevolen')}</span>}
        </span>
        <span className="ins-pl-id mono">{entry.m}</span>
      </span>
      <span className="ins-pl-sz">{entry.have ? tt('al binnen') : formatGb(entry.gb)}</span>
      <span className="ins-pl-st">
        <Status k={kind} text={tt(text)} />
      </span>
    </button>
  );
}

export function PlanScreen() {
  const { tt, ttf } = useLanguage();
  const engine = useEngine();
  const { os } = useShell();
  const navigate = useNavigate();
  const [picked, setPicked] = useState(() => new Set(engine.selection));
  const chosen = engine.catalog.filter((entry) => picked.has(entry.id));
  const ids = chosen.map((entry) => entry.id);
  const enginePart = engine.needsEngine ? engine.engineGb : 0;
  const need = pendingGb(engine.catalog, ids) + enginePart;
  const free = engine.hw.free;
  const memory = 1.2 * chosen.reduce((largest, entry) => Math.max(largest, entry.gb), 0);
  const lead =
    os === 'win'
      ? 'De aanbevolen set is gekozen voor jouw computer. Zet erbij wat je nodig hebt.'
      : 'De aanbevolen set is gekozen voor jouw Mac. Zet erbij wat je nodig hebt.';
  const toggle = (entry) =>
    setPicked((old) => {
      const next = new Set(old);
      if (next.has(entry.id)) next.delete(entry.id);
      else next.add(entry.id);
      return next;
    });
  const n = chosen.length;
  return (
    <>
      <div className="ins-b">
        <h1>{tt('Kies je modellen')}</h1>
        <p className="lead">{tt(lead)}</p>
        <div className="ins-meter">
          <div className="ins-meter-h">
            <span>{tt('Schijfruimte')}</span>
            <span className="ins-meter-fig">
              {formatGb(need)} {tt('van')} {wholeGb(free)} {tt('vrij')}
            </span>
          </div>
          <Bar p={free ? (need / free) * 100 : 0} tone="flame" />
          <div className="ins-meter-n">
            {enginePart > 0 && `${tt('Inclusief de rekenmotor van')} ${formatGb(enginePart)}. `}
            {`${tt('Werkgeheugen: het grootste model gebruikt')} ${formatGb(memory)} ${tt('van')} ${wholeGb(engine.hw.ram)}.`}
          </div>
        </div>
        <div className="ins-pl">
          {engine.catalog.map((entry) => (
            <ModelRow key={entry.id} entry={entry} chosen={picked.has(entry.id)} onToggle={() => toggle(entry)} />
          ))}
        </div>
        <button type="button" className="lnk ins-quiet" onClick={() => setPicked(new Set(defaultSelection(engine.catalog)))}>
          {tt('Terug naar de aanbevolen set')}
        </button>
      </div>
      <ScreenFooter
        back={() => navigate('backToMenu')}
        next={() => {
          engine.setSelection(ids);
          navigate('chooseLocal');
        }}
        nextLabel={n === 1 ? ttf('{n} model installeren', { n }) : ttf('{n} modellen installeren', { n })}
        disabled={n === 0}
      />
    </>
  );
}
