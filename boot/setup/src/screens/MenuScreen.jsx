// Choice screen: where the models will run.
import { useState } from 'react';
import { Ic } from '../ui/icons.jsx';
import { formatGb } from '../format.js';
import { pendingGb } from '../discovery/catalog.js';
import { ScreenFooter } from '../wizard/frame.jsx';
import { PlaceCard } from '../ui/components.jsx';
import { useEngine, useLanguage, useNavigate, useShell } from '../wizard/contexts.js';

const localText = {
  win: 'De modellen komen op je computer en werken daarna ook zonder internet. Er gaat niets naar buiten. Ophalen kost {gb} en duurt 10 minuten tot een uur.',
  mac: 'De modellen komen op je Mac en werken daarna ook zonder internet. Er gaat niets naar buiten. Ophalen kost {gb} en duurt 10 minuten tot een uur.',
};

function blockText(texts, block) {
  const { ttf } = texts;
  if (block.kind === 'disk') {
    return ttf('Deze computer heeft nog {free} vrij. Dat is te weinig voor een lokaal model.', { free: formatGb(block.free ?? 0) });
  }
  return ttf('Deze computer heeft {ram} GB geheugen. Voor lokale modellen is minstens 16 GB nodig.', {
    ram: Math.round(block.ram ?? 0),
  });
}

const primaryLabel = { local: 'Installeren', server: 'Verbinden', cloud: 'Aanmelden' };

export function MenuScreen() {
  const texts = useLanguage();
  const { tt, ttf } = texts;
  const engine = useEngine();
  const { os } = useShell();
  const navigate = useNavigate();
  // the start value follows the block, which may arrive while the screen shows, until the user picks
  const [picked, setPlace] = useState(null);
  const place = picked === null || (picked === 'local' && engine.block) ? (engine.block ? 'server' : 'local') : picked;
  const gb = formatGb(pendingGb(engine.catalog, engine.selection));
  const next = () => {
    if (place === 'local') navigate('chooseLocal');
    else if (place === 'server') navigate('chooseServer');
    else navigate('chooseCloud');
  };
  return (
    <>
      <div className="ins-b">
        <h1>{tt('Waar gaat Tovane rekenen?')}</h1>
        <p className="lead">
          {tt('Je Workers zijn overal hetzelfde. Alleen de plek waar de modellen draaien verschilt. Je kunt later wisselen, en de drie kunnen naast elkaar bestaan.')}
        </p>
        <div className="places">
          <PlaceCard
            icon="laptop"
            title={tt('Op deze computer')}
            badge={engine.offlineManifest ? tt('offline manifest') : null}
            text={ttf(localText[os] ?? localText.mac, { gb })}
            reason={engine.block ? blockText(texts, engine.block) : null}
            chosen={place === 'local'}
            disabled={!!engine.block}
            onChoose={() => setPlace('local')}
          />
          <PlaceCard
            icon="server"
            title={tt('Verbinden met een Tovane Server')}
            text={tt('Als je bedrijf een eigen server heeft. Je hebt een code van 6 cijfers van je beheerder nodig. Op deze computer komt niets te staan.')}
            chosen={place === 'server'}
            onChoose={() => setPlace('server')}
          />
          <PlaceCard
            icon="globe"
            title={tt('In de Tovane-cloud')}
            text={tt('Werkt meteen, met een account. De modellen draaien in Eindhoven. Soms komt een antwoord van een externe aanbieder (Mistral, Groq of Cerebras): bij elk antwoord zie je of dat zo is. Lokaal kan er later alsnog bij.')}
            chosen={place === 'cloud'}
            onChoose={() => setPlace('cloud')}
          />
        </div>
        {!engine.block && (
          <button type="button" className="lnk ins-plan-link" onClick={() => navigate('showPlan')}>
            {tt('Ik kies zelf welke modellen')}
            <Ic name="arrow" size={14} />
          </button>
        )}
      </div>
      <ScreenFooter
        next={next}
        nextLabel={primaryLabel[place]}
        disabled={place === 'local' && engine.selection.length === 0}
      />
    </>
  );
}
