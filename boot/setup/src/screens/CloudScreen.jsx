// Cloud screen: sign-in in the system browser, the wait for its return, and the signed-in summary.
import { useEffect, useRef, useState } from 'react';
import { Ic } from '../ui/icons.jsx';
import { Status, toast } from '../ui/components.jsx';
import { invokeShellSoft } from '../shell/bridge.js';
import { ScreenFooter } from '../wizard/frame.jsx';
import { siteDomain } from '../cloud/origins.js';
import { lookupCloudIdentity } from '../cloud/identity.js';
import {
  cloudReachable, completeCloudLogin, hasEmailShape, hasStoredState, keepIdentity, returnPrefix, startCloudLogin,
  storedBearerToken, watchDeepLinks,
} from '../cloud/sign_in.js';
import { useFinishing, useLanguage, useNavigate } from '../wizard/contexts.js';

const capitalised = (text) => (text ? text[0].toUpperCase() + text.slice(1) : '');

function Unreachable({ onBack, onLocal }) {
  const { tt } = useLanguage();
  return (
    <>
      <div className="ins-b">
        <span className="ins-err-ic">
          <Ic name="globe" size={22} />
        </span>
        <h1>{tt('De Tovane-cloud is niet bereikbaar')}</h1>
        <p className="lead">
          {tt('Je hebt geen internetverbinding, of de cloud reageert niet. Lokaal installeren werkt wel zonder account en zonder internet, als de modellen eenmaal binnen zijn.')}
        </p>
      </div>
      <ScreenFooter back={onBack} next={onLocal} nextLabel="Toch lokaal installeren" />
    </>
  );
}

function SignedInLead({ org, plan }) {
  const { tt, ttf } = useLanguage();
  if (org) {
    return (
      <p className="lead">
        {tt('Je werkt in de omgeving')} <b>{org}</b>
        {plan && `, ${ttf('met het {plan}-pakket.', { plan })}`}
      </p>
    );
  }
  if (plan) return <p className="lead">{ttf('Je werkt met het {plan}-pakket.', { plan })}</p>;
  return <p className="lead">{tt('Je bent aangemeld.')}</p>;
}

function SignedIn({ identity, typed, navigate }) {
  const { tt } = useLanguage();
  const org = identity?.org ?? '';
  const plan = capitalised(identity?.plan ?? '');
  return (
    <>
      <div className="ins-b">
        <h1>{tt('Je bent aangemeld')}</h1>
        <SignedInLead org={org} plan={plan} />
        <div className="card">
          <div className="kv">
            <span>{tt('Account')}</span>
            <span>{identity?.email || typed}</span>
          </div>
          {(org || plan) && (
            <div className="kv">
              <span>{tt('Omgeving')}</span>
              <span>{[org, plan].filter(Boolean).join(' · ')}</span>
            </div>
          )}
          <div className="kv">
            <span>{tt('Waar je vragen heen gaan')}</span>
            <span>{tt('Tovane-cloud, Eindhoven')}</span>
          </div>
          <div className="kv">
            <span>{tt('Op deze computer')}</span>
            <span>{tt('Niets')}</span>
          </div>
        </div>
      </div>
      <ScreenFooter next={() => navigate('toWorker')} />
    </>
  );
}

export function CloudScreen() {
  const { tt, ttf } = useLanguage();
  const end = useFinishing();
  const navigate = useNavigate();
  const [phase, setPhase] = useState(0);
  const [email, setEmail] = useState('');
  const [unreachable, setUnreachable] = useState(false);
  const [checking, setChecking] = useState(false);
  const [shown, setShown] = useState(null);
  const typed = email.trim();
  const typedRef = useRef(typed);
  typedRef.current = typed;
  const setCloud = end.setCloud;

  useEffect(() => {
    if (phase !== 1) return undefined;
    const onReturn = async (url, { current }) => {
      if (!url.startsWith(returnPrefix)) return;
      // the shell keeps the last return link as its current one: one of an earlier start is stale
      if (current && !hasStoredState(url)) return;
      if (!(await completeCloudLogin(url))) {
        setPhase(0);
        return;
      }
      const token = storedBearerToken();
      const identity = await lookupCloudIdentity(token);
      if (identity) keepIdentity(identity);
      invokeShellSoft('stash_cloud_credentials', { credentials: { token, identity } });
      setShown(identity ?? { email: typedRef.current });
      setCloud?.({ token, identity });
      setPhase(2);
    };
    return watchDeepLinks(onReturn);
  }, [phase, setCloud]);

  const start = async () => {
    setChecking(true);
    try {
      if (!(await cloudReachable())) {
        setUnreachable(true);
        return;
      }
      await startCloudLogin(typed);
      setPhase(1);
    } catch {
      setUnreachable(true);
    } finally {
      setChecking(false);
    }
  };

  const reopen = async () => {
    try {
      await startCloudLogin(typed);
      toast(tt('Inlogpagina opnieuw geopend'));
    } catch {
      setUnreachable(true);
    }
  };

  if (unreachable) return <Unreachable onBack={() => setUnreachable(false)} onLocal={() => navigate('chooseLocal')} />;
  if (phase === 2) return <SignedIn identity={shown} typed={typed} navigate={navigate} />;

  if (phase === 1) {
    return (
      <>
        <div className="ins-b">
          <h1>{tt('Aanmelden bij de Tovane-cloud')}</h1>
          <p className="lead">
            {tt('Meld je aan in het browservenster dat net openging. Dit venster gaat dan vanzelf verder.')}
            {typed && (
              <>
                {' '}
                <b>{typed}</b>
              </>
            )}
          </p>
          <div className="ins-wait ins-wait-line">
            <Status k="run" text={tt('Wacht op je aanmelding')} />
            <button type="button" className="lnk" onClick={reopen}>
              {tt('Opnieuw openen')}
            </button>
          </div>
        </div>
        <ScreenFooter />
      </>
    );
  }

  return (
    <>
      <div className="ins-b">
        <h1>{tt('Aanmelden bij de Tovane-cloud')}</h1>
        <p className="lead">{ttf('Je meldt je aan in je browser, op {domain}. Er komt niets op deze computer te staan.', { domain: siteDomain })}</p>
        <label className="fld">
          {tt('E-mailadres')}
          <input className="inp" type="email" autoComplete="email" value={email} onChange={(e) => setEmail(e.target.value)} />
        </label>
        <div className="ins-note">
          <Ic name="shield" />
          <span>
            {tt('Je vragen worden in Eindhoven beantwoord. Bij sommige modellen gaat een vraag naar een externe aanbieder (Mistral, Groq of Cerebras). In het netwerkbord zie je wat er naar buiten gaat.')}
          </span>
        </div>
      </div>
      <ScreenFooter
        back={() => navigate('backToMenu')}
        next={start}
        nextLabel="Aanmelden in de browser"
        disabled={checking || !hasEmailShape(email)}
      />
    </>
  );
}
