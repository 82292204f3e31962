// Update screen: what is new, and whether to update the app alone or the app and the models.
import { useEffect, useState } from 'react';
import { PlaceCard, Proof } from '../ui/components.jsx';
import { formatGb } from '../format.js';
import { desktopInfo } from '../shell/platform.js';
import { ScreenFooter } from '../wizard/frame.jsx';
import { shortVersion } from '../update/update_summary.js';
import { useLanguage, useUpdateOffer } from '../wizard/contexts.js';

const afterwards = 'Daarna meet Tovane opnieuw en schakelt pas om als het nieuwe model minstens even goed is.';

function allText(texts, hasApp, n, gb) {
  const { ttf } = texts;
  const lead = hasApp
    ? n === 1 ? 'De app en 1 nieuwe modelversie ({gb}).' : 'De app en {n} nieuwe modelversies ({gb}).'
    : n === 1 ? '1 nieuwe modelversie ({gb}).' : '{n} nieuwe modelversies ({gb}).';
  return ttf(`${lead} ${afterwards}`, { n, gb });
}

export function UpdateScreen() {
  const texts = useLanguage();
  const { tt, ttf } = texts;
  const offer = useUpdateOffer();
  const { app, models = [] } = offer.upd;
  const hasApp = app?.status === 'update';
  const hasModels = models.length > 0;
  const [choice, setChoice] = useState(hasModels ? 'all' : 'app');
  useEffect(() => setChoice(hasModels ? 'all' : 'app'), [hasModels]);

  const current = desktopInfo.appVersion ?? '';
  const totalGb = models.reduce((sum, update) => sum + (Number(update.gb) || 0), 0);
  return (
    <>
      <div className="ins-b">
        <span className="ins-ver mono">{hasApp ? `${current} → ${app.version}` : current}</span>
        <h1>{hasApp ? ttf('Tovane {v} staat klaar', { v: shortVersion(app.version) }) : tt('Er staat een nieuwe modelversie klaar')}</h1>
        <p className="lead">
          {hasApp && app.notes ? `${app.notes} ` : ''}
          {tt('Je chats, Workers en instellingen blijven zoals ze zijn.')}
        </p>
        <div className="places">
          {hasModels && (
            <PlaceCard
              icon="refresh"
              choice="refresh"
              title={tt('Alles bijwerken')}
              badge={tt('Aanbevolen')}
              text={allText(texts, hasApp, models.length, formatGb(totalGb))}
              chosen={choice === 'all'}
              onChoose={() => setChoice('all')}
            />
          )}
          {hasApp && (
            <PlaceCard
              icon="laptop"
              choice="laptop"
              title={tt('Alleen de app')}
              text={tt('Je modellen blijven zoals ze zijn. De nieuwe modelversie kun je later onder Modellen ophalen.')}
              chosen={choice === 'app'}
              onChoose={() => setChoice('app')}
            />
          )}
        </div>
        <Proof label={tt('Wat er verandert')}>
          {hasApp && (
            <div className="kv">
              <span>Tovane</span>
              <span className="mono">{`${current} → ${app.version} · ${tt('ondertekend')}`}</span>
            </div>
          )}
          {models.map((update) => (
            <div className="kv" key={update.id}>
              <span>{tt(update.role)}</span>
              <span>
                <span className="mono">{update.same ? update.id : `${update.from} → ${update.id}`}</span>{' '}
                {ttf('nieuwe versie, +{gb}', { gb: formatGb(update.gb) })}
              </span>
            </div>
          ))}
          {hasModels && (
            <div className="kv">
              <span>{tt('Capability map')}</span>
              <span>{tt('Wordt opnieuw gemeten')}</span>
            </div>
          )}
        </Proof>
      </div>
      <ScreenFooter
        extra={
          <button type="button" className="btn ghost" disabled={!!offer.updAnswered} onClick={offer.later}>
            {tt('Later')}
          </button>
        }
        next={() => offer.startUpdate(choice)}
        nextLabel="Bijwerken"
        disabled={!!offer.updAnswered}
      />
    </>
  );
}
