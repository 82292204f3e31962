// Assistant screen: the first assistant's name and what it may read.
import { useEffect, useRef, useState } from 'react';
import { Ic } from '../ui/icons.jsx';
import { Switch, Tile } from '../ui/components.jsx';
import { ScreenFooter } from '../wizard/frame.jsx';
import { routeFacts } from '../finish/route_facts.js';
import { newName, rightsRecord, saveAssistant, saveFailed } from '../finish/assistant_save.js';
import { useEngine, useFinishing, useLanguage, useNavigate } from '../wizard/contexts.js';

// Shown in Dutch in every language; only the Documents switch can be changed.
const toggles = [
  { key: 'read', label: 'Bestanden lezen die je in een chat zet', on: true },
  { key: 'docs', label: 'De map Documenten lezen', on: true, control: true },
  { key: 'mail', label: 'Je mail lezen', on: false },
  { key: 'auto', label: 'Zelf taken inplannen', on: false },
];

export function WorkerScreen({ route }) {
  const { tt, ttf } = useLanguage();
  const { hw } = useEngine();
  const end = useFinishing();
  const navigate = useNavigate();
  const facts = routeFacts(route);
  const assistant = end.assistant;
  const [name, setName] = useState(assistant?.name || 'Karu');
  const [docs, setDocs] = useState(true);
  const [saving, setSaving] = useState(false);
  const [failed, setFailed] = useState(false);
  const shownId = useRef(assistant?.id);

  // once per arrival, with the context of that moment
  useEffect(() => {
    if (!end.assistant) end.ensureAssistant();
  }, []);

  useEffect(() => {
    if (assistant && assistant.id !== shownId.current && assistant.name) {
      shownId.current = assistant.id;
      setName(assistant.name);
    }
  }, [assistant]);

  const save = async () => {
    setFailed(false);
    const current = end.assistant;
    if (!current) {
      navigate('toPrompt');
      return;
    }
    setSaving(true);
    const rename = newName(name, current.name);
    const result = await saveAssistant(
      current.id,
      { name: rename, permissions: rightsRecord(docs, hw?.documents) },
      { cloud: end.cloudTarget(route) },
    );
    setSaving(false);
    if (rename && result.name?.ok) end.setAssistant({ ...current, name: rename });
    if (saveFailed(result)) setFailed(true);
    else navigate('toPrompt');
  };

  const isOn = (toggle) => (toggle.key === 'docs' ? docs : toggle.on);
  return (
    <>
      <div className="ins-b">
        <h1>{tt('Dit is Karu')}</h1>
        <p className="lead">
          {tt('Je eerste Worker. Hij beantwoordt vragen en kan later grote opdrachten verdelen over andere Workers. Je kunt hem een andere naam geven.')}
        </p>
        <div className="first">
          <Tile w={{ sym: 'assistent', tile: 'tovane' }} s={72} />
          <label className="fld">
            {tt('Naam')}
            <input className="inp" value={name} onChange={(e) => setName(e.target.value)} />
          </label>
        </div>
        <div className="card set">
          <div className="set-r">
            <div>
              <div className="set-l">{ttf('Wat {name} mag', { name })}</div>
              <div className="set-s">{tt('Alleen wat aan staat. De rest vraagt hij eerst.')}</div>
            </div>
          </div>
          {toggles.map((toggle) => (
            <div className="set-r" key={toggle.key} data-right={toggle.key}>
              <div>
                <div className="set-l">{tt(toggle.label)}</div>
                <div className="set-s">{tt(isOn(toggle) ? 'Mag' : 'Mag niet')}</div>
              </div>
              <Switch
                on={isOn(toggle)}
                label={tt(toggle.label)}
                disabled={!toggle.control}
                onChange={toggle.control ? setDocs : undefined}
              />
            </div>
          ))}
        </div>
        <p className="ins-worker-note">
          {ttf('{name} leest alleen, en verandert of verstuurt nooit iets zonder jou.', { name })} {tt(facts.sentence)}
        </p>
        {failed && (
          <div className="ins-note" role="alert">
            <Ic name="info" />
            <span>{tt('Dit kon niet worden opgeslagen. Je kunt het later onder Team aanpassen.')}</span>
          </div>
        )}
      </div>
      <ScreenFooter
        back={() => navigate('workerBack')}
        extra={
          <button type="button" className="btn ghost" onClick={() => navigate('toPrompt')}>
            {tt('Overslaan')}
          </button>
        }
        next={saving ? undefined : save}
        nextLabel="Verder"
      />
    </>
  );
}
