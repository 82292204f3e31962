// First-question screen: one example question, its streamed answer and where it was made.
import { useEffect, useRef, useState } from 'react';
import { Ic } from '../ui/icons.jsx';
import { Proof, Status, Tile } from '../ui/components.jsx';
import { formatDecimal } from '../format.js';
import { ScreenFooter } from '../wizard/frame.jsx';
import { routeFacts } from '../finish/route_facts.js';
import { askFirstQuestion } from '../finish/chat.js';
import { useEngine, useFinishing, useLanguage, useNavigate } from '../wizard/contexts.js';

const suggestions = [
  'Wat staat er deze week in mijn Documenten dat aandacht vraagt?',
  'Vat het laatste document in Downloads samen',
  'Schrijf een korte mail om een afspraak te verzetten',
];

function sourceNames(sources) {
  if (!Array.isArray(sources)) return '';
  return sources
    .map((source) => (source && (source.label || source.name || source.type)) || '')
    .filter((name) => name !== '')
    .join(', ');
}

function AnswerPanel({ result, cloud, where }) {
  const { tt, ttf } = useLanguage();
  const proof = result.proof ?? {};
  const egress = Array.isArray(proof.egress) && proof.egress.length > 0;
  const title = proof.line
    ? String(proof.line)
    : ttf('Beantwoord {where}.', { where: tt(where) }) + (!cloud && !egress ? ` ${tt('Er ging niets naar buiten.')}` : '');
  const why = result.retried
    ? tt('Het eerste model laadde niet binnen 20 seconden, dus antwoordde het kleinste')
    : result.reason;
  const read = sourceNames(proof.sources);
  const ms = typeof proof.trace?.ms === 'number' ? proof.trace.ms : result.ms;
  return (
    <Proof label={title}>
      {result.model && (
        <div className="kv">
          <span>{tt('Model')}</span>
          <span className="mono">{String(result.model)}</span>
        </div>
      )}
      {why && (
        <div className="kv">
          <span>{tt('Waarom')}</span>
          <span>{String(why)}</span>
        </div>
      )}
      {read && (
        <div className="kv">
          <span>{tt('Gelezen')}</span>
          <span>{read}</span>
        </div>
      )}
      <div className="kv">
        <span>{tt('Tijd')}</span>
        <span>{`${formatDecimal(ms / 1000)} s`}</span>
      </div>
    </Proof>
  );
}

export function PromptScreen({ route }) {
  const { tt } = useLanguage();
  const { smallest } = useEngine();
  const end = useFinishing();
  const navigate = useNavigate();
  const facts = routeFacts(route);
  const cloud = route === 'cloud';
  const [phase, setPhase] = useState('idle');
  const [question, setQuestion] = useState(null);
  const [text, setText] = useState('');
  const [result, setResult] = useState(null);
  const request = useRef(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      request.current?.abort();
    };
  }, []);

  const ask = async (suggestion) => {
    setQuestion(suggestion);
    setText('');
    setResult(null);
    setPhase('wait');
    const target = end.cloudTarget(route);
    const answer = await askFirstQuestion({
      prompt: tt(suggestion),
      personaId: end.assistant?.id,
      cloud,
      path: facts.chatPath,
      token: target?.token,
      smallest,
      hold: (controller) => {
        request.current = controller;
      },
      onState: (next) => mounted.current && setPhase(next),
      onText: (next) => mounted.current && setText(next),
    });
    if (!mounted.current) return;
    setText(answer.text);
    setResult(answer.result);
    setPhase('done');
  };

  const name = end.assistant?.name || 'Karu';
  return (
    <>
      <div className="ins-b">
        <h1>{tt('Stel je eerste vraag')}</h1>
        {question === null ? (
          <>
            <p className="lead">
              {tt('Kies een voorbeeld of typ zelf iets. Onder elk antwoord zie je met welk model het gemaakt is en of er iets naar buiten ging.')}
            </p>
            <div className="sugg">
              {suggestions.map((suggestion) => (
                <button type="button" key={suggestion} onClick={() => ask(suggestion)}>
                  <span>{tt(suggestion)}</span>
                  <Ic name="arrow" />
                </button>
              ))}
            </div>
          </>
        ) : (
          <div className="ins-chat" data-phase={phase}>
            <div className="me">{tt(question)}</div>
            <div className="ans">
              <Tile w={{ sym: 'assistent', tile: 'tovane' }} s={32} />
              <div className="ans-b">
                <div className="who">{name}</div>
                {phase === 'wait' && <Status k="run" text={tt('Denkt na')} />}
                {phase === 'slow' && <Status k="run" text={tt('Het model wordt geladen')} />}
                {phase === 'stream' && (
                  <div className="ans-t">
                    {text}
                    <span className="caret" aria-hidden="true" />
                  </div>
                )}
                {phase === 'done' && (
                  <div className="ans-t">{text !== '' ? text : tt('Er kwam geen antwoord. Probeer het zo nog eens.')}</div>
                )}
                {phase === 'done' && result && <AnswerPanel result={result} cloud={cloud} where={facts.where} />}
              </div>
            </div>
          </div>
        )}
      </div>
      <ScreenFooter
        back={() => navigate('toWorker')}
        next={() => navigate('toDone')}
        nextLabel={phase === 'done' ? 'Naar Tovane' : 'Overslaan'}
      />
    </>
  );
}
