// Engine screen: Ollama found, to be updated, or to be installed.
import { Ic } from '../ui/icons.jsx';
import { Status, Tech } from '../ui/components.jsx';
import { engineFolder } from '../format.js';
import { ScreenFooter } from '../wizard/frame.jsx';
import { useEngine, useLanguage, useNavigate, useRunActions, useShell } from '../wizard/contexts.js';

const versionProbe = 'GET http://127.0.0.1:11434/api/version';

function CardLine({ found, engine, ollama }) {
  const { tt, ttf } = useLanguage();
  if (found) {
    const version = engine.ollamaVersion ?? ollama.version;
    const folder = engineFolder(ollama.path);
    const n = engine.installedCount;
    return (
      <>
        {version && <span className="mono">{version} </span>}
        {folder && (
          <>
            {tt('gevonden in')} <span className="mono">{folder}</span>
          </>
        )}
        {' · '}
        {n === 1 ? ttf('{n} model aanwezig', { n }) : ttf('{n} modellen aanwezig', { n })}
      </>
    );
  }
  if (engine.engineArt) {
    return (
      <>
        <span className="mono">{engine.manifest.engine?.version}</span>
        {' · '}
        <span className="mono">{engine.engineArt.size_mb} MB</span>
        {' · '}
        {tt('gecontroleerd met sha256')}
      </>
    );
  }
  return tt('Nog geen installatiebestand voor dit systeem');
}

function techLines(texts, found, engine, ollama) {
  const { tt } = texts;
  if (found) return [ollama.path || 'ollama', versionProbe];
  if (engine.engineArt) {
    return [
      `GET ${engine.engineArt.url}`,
      `sha256 ${String(engine.engineArt.sha256 ?? '').slice(0, 16)}…`,
      tt('uitpakken in de eigen map van Tovane (geen beheerdersrechten)'),
      'ollama serve',
      versionProbe,
    ];
  }
  return [versionProbe];
}

export function EngineScreen() {
  const texts = useLanguage();
  const { tt, ttf } = texts;
  const engine = useEngine();
  const { os, bridge } = useShell();
  const { startRun } = useRunActions();
  const navigate = useNavigate();
  const ollama = engine.ollama ?? {};
  const found = ollama.installed === true && !engine.engineNewer;
  const unsupported = ollama.supported === false && ollama.installed !== true;
  const place = os === 'win' ? 'computer' : 'Mac';
  let pill = <Status k="done" text={tt('Gevonden')} />;
  if (!found) pill = <Status k="idle" text={tt(ollama.installed === true ? 'Wordt bijgewerkt' : 'Nog niet geïnstalleerd')} />;
  return (
    <>
      <div className="ins-b">
        <h1>{tt(found ? 'De rekenmotor staat er al' : 'Tovane heeft een rekenmotor nodig')}</h1>
        <p className="lead">
          {found
            ? tt(`Op deze ${place} staat Ollama al. Tovane gebruikt die, en laat de modellen die je al had gewoon staan.`)
            : tt('Dit is het programma dat de modellen op je computer laat draaien. Tovane gebruikt Ollama, gratis en open source. Het komt op je computer en praat met niemand buiten je netwerk.')}
        </p>
        <div className="card ins-eng">
          <span className="place-ic">
            <Ic name="server" size={20} />
          </span>
          <span className="ins-eng-tx">
            <b>Ollama</b>
            <span className="ins-eng-l">
              <CardLine found={found} engine={engine} ollama={ollama} />
            </span>
          </span>
          {pill}
        </div>
        {unsupported && (
          <div className="ins-note">
            <Ic name="info" />
            <span>
              {ttf('Ollama werkt pas vanaf macOS 14. Deze Mac heeft macOS {v}. Met de Tovane-cloud of een Tovane Server werkt het wel.', {
                v: ollama.os_version || '?',
              })}
            </span>
          </div>
        )}
        {!found && !unsupported && (
          <div className="ins-note">
            <Ic name="lock" />
            <span>{tt('Tovane zet Ollama in zijn eigen map. Daarvoor is geen wachtwoord nodig, en als je stopt blijft er niets achter.')}</span>
          </div>
        )}
        <Tech admin label="Wat er precies gebeurt">
          {techLines(texts, found, engine, ollama).map((line, i) => (
            <div key={i}>{line}</div>
          ))}
        </Tech>
      </div>
      <ScreenFooter
        back={() => navigate('backToMenu')}
        next={() => startRun()}
        nextLabel={found ? 'Verder' : 'Ollama installeren'}
        disabled={unsupported || (!found && !engine.engineArt && bridge)}
      />
    </>
  );
}
