// Server screen: find a team server, check its certificate, and join it with a code or a Nuvaro sign-in.
import { useEffect, useState } from 'react';
import { Ic } from '../ui/icons.jsx';
import { Status } from '../ui/components.jsx';
import { errorText, sleep } from '../shell/bridge.js';
import { engineGetJson, engineHealthy } from '../engine/engine_access.js';
import { ScreenFooter } from '../wizard/frame.jsx';
import { discoverServers, isJoinCode, joinCodeDigits, shownFingerprint } from '../server/discover.js';
import { connectToServer, mismatchCode, mismatchText } from '../server/connect.js';
import { useFinishing, useLanguage, useNavigate } from '../wizard/contexts.js';

const healthChecks = 60;

// Waits for the engine (bounded), then asks it once for the servers it saw.
function useServerSearch() {
  const [search, setSearch] = useState({ done: false, found: null });
  useEffect(() => {
    let closed = false;
    (async () => {
      for (let i = 0; i < healthChecks && !closed; i++) {
        if (await engineHealthy()) break;
        if (!closed) await sleep(1000);
      }
      if (closed) return;
      const answer = await engineGetJson('/api/network/discover');
      if (!closed) setSearch({ done: true, found: discoverServers(answer)[0] ?? null });
    })();
    return () => {
      closed = true;
    };
  }, []);
  return search;
}

function title(texts, phase, result, search) {
  const { tt, ttf } = texts;
  if (phase === 2) return ttf('Verbonden met {name}', { name: result.name });
  if (search.found) return tt('Tovane Server gevonden');
  return tt(search.done ? 'Geen Tovane Server gevonden' : 'We zoeken je Tovane Server');
}

function Waiting({ status, text }) {
  const { tt } = useLanguage();
  return (
    <div className="ins-wait ins-wait-stack">
      <Status k="run" text={tt(status)} />
      <p className="small">{tt(text)}</p>
    </div>
  );
}

function Connected({ result, navigate }) {
  const texts = useLanguage();
  const { tt } = texts;
  return (
    <>
      <div className="ins-b">
        <h1>{title(texts, 2, result)}</h1>
        <p className="lead">
          {tt('Je vragen worden voortaan op de server van je bedrijf beantwoord. Op deze computer komen geen modellen te staan.')}
        </p>
        <div className="card">
          <div className="kv">
            <span>{tt('Server')}</span>
            <span>{result.name}</span>
          </div>
          <div className="kv">
            <span>{tt('Certificaat')}</span>
            <span className="mono">{shownFingerprint(result.fp)}</span>
          </div>
          <div className="kv">
            <span>{tt('Team')}</span>
            <span>{tt(result.role === 'admin' ? 'Je bent beheerder' : 'Je bent lid')}</span>
          </div>
        </div>
      </div>
      <ScreenFooter next={() => navigate('toWorker')} />
    </>
  );
}

function lead(search) {
  if (search.found) return 'Vul de code van 6 cijfers in die je beheerder je gaf. Je vindt hem ook in het netwerkbord, onder Koppelen.';
  if (search.done) return 'In je eigen netwerk antwoordde geen Tovane Server. Vul het adres in dat je beheerder je gaf, en de code.';
  return 'We kijken alleen in je eigen netwerk. Dit duurt een paar seconden.';
}

export function ServerScreen() {
  const texts = useLanguage();
  const { tt } = texts;
  const end = useFinishing();
  const navigate = useNavigate();
  const search = useServerSearch();
  const [phase, setPhase] = useState(0);
  const [typed, setTyped] = useState('');
  const [code, setCode] = useState('');
  const [note, setNote] = useState(null);
  const [result, setResult] = useState(null);
  const setServer = end.setServer;
  const { found } = search;
  const haveAddress = !!found || typed.trim() !== '';

  // Not guarded against a second connect: each one sets the phase and the note when it ends.
  const connect = async (nuvaro) => {
    setNote(null);
    setPhase(nuvaro ? 3 : 1);
    try {
      const joined = await connectToServer({ found, typed, code, nuvaro });
      setResult(joined);
      setServer?.({ name: joined.name, role: joined.role });
      setPhase(2);
    } catch (error) {
      // the shell's texts are shown as they come; only the page's own text is translated
      setNote(error?.code === mismatchCode ? tt(mismatchText) : errorText(error));
      setPhase(0);
    }
  };

  if (phase === 2 && result) return <Connected result={result} navigate={navigate} />;

  let body;
  if (phase === 1) {
    body = <Waiting status="Certificaat wordt gecontroleerd" text="Deze computer onthoudt het certificaat van de server, en praat alleen met precies die server." />;
  } else if (phase === 3) {
    body = <Waiting status="Wacht op je aanmelding bij Nuvaro" text="Meld je aan in het browservenster dat net openging. Dit venster gaat dan vanzelf verder." />;
  } else {
    body = (
      <>
        <p className="lead">{tt(lead(search))}</p>
        <div className={`scan${found ? ' found' : ''}`} aria-hidden="true">
          <span className="scan-ring" />
          <span className="scan-ring" />
          <span className="scan-tile" data-mode="deep">
            <Ic name="server" size={26} />
          </span>
        </div>
        {found && (
          <div className="ins-found">
            <div className="ins-found-n">{found.name}</div>
            <div className="ins-found-h">{found.host}</div>
          </div>
        )}
        {search.done && !found && (
          <label className="fld">
            {tt('Adres van de server')}
            <input className="inp mono" value={typed} placeholder="https://192.168.1.40:7337" spellCheck={false} onChange={(e) => setTyped(e.target.value)} />
          </label>
        )}
        {search.done && (
          <>
            <label className="fld code">
              {tt('Code van je beheerder')}
              <input
                className="inp mono"
                value={code}
                inputMode="numeric"
                maxLength={6}
                placeholder="000000"
                autoFocus
                autoComplete="one-time-code"
                onChange={(e) => setCode(joinCodeDigits(e.target.value))}
              />
            </label>
            <p className="ins-or">
              {tt('Of')}{' '}
              <button type="button" className="lnk" disabled={!haveAddress} onClick={() => connect(true)}>
                {tt('meld je aan met je Nuvaro-account')}
              </button>
            </p>
          </>
        )}
        {note && (
          <div className="ins-note" role="alert">
            <Ic name="info" />
            <span>{note}</span>
          </div>
        )}
      </>
    );
  }

  return (
    <>
      <div className="ins-b">
        <h1>{title(texts, phase, result, search)}</h1>
        {body}
      </div>
      {phase === 0 && (
        <ScreenFooter back={() => navigate('backToMenu')} next={() => connect(false)} nextLabel="Verbinden" disabled={!isJoinCode(code) || !haveAddress} />
      )}
      {phase === 1 && <ScreenFooter />}
      {phase === 3 && <ScreenFooter back={() => setPhase(0)} />}
    </>
  );
}
