// The done screen's lead and rows after an update.
import { getLang, tt, ttf } from '../lang/lang.js';

// The first two dot-separated parts: 2.3.1 gives 2.3.
export const shortVersion = (version) => String(version ?? '').split('.').slice(0, 2).join('.');

// Two decimals always, a decimal comma in every language but English.
export function formatTwoDecimals(x) {
  const rounded = Math.round(Number((Math.abs(x) * 100).toPrecision(12))) / 100;
  const text = rounded.toFixed(2);
  return getLang() === 'en' ? text : text.replace('.', ',');
}

function scoreSentence(switched) {
  const entry = switched.find((s) => typeof s.delta === 'number' && Number.isFinite(s.delta));
  if (!entry) return null;
  const d = formatTwoDecimals(entry.delta);
  if (entry.delta >= 0) return ttf('Het bijgewerkte model is opnieuw gemeten en scoort {d} hoger.', { d });
  if (entry.same) return ttf('Het bijgewerkte model scoort {d} lager.', { d });
  return ttf('Het bijgewerkte model scoort {d} lager. Het vorige model blijft actief.', { d });
}

export function updateSummary({ plan, switched = [], appVersion, installedCount = 0 }) {
  const sentences = [];
  const app = plan?.app ?? null;
  if (app) sentences.push(ttf('Je werkt nu met versie {v}.', { v: shortVersion(appVersion || app) }));
  const score = scoreSentence(switched ?? []);
  if (score) sentences.push(score);
  const rows = [];
  if (app) rows.push({ label: 'App', value: (plan.from ? `${plan.from} → ` : '') + (appVersion || app) });
  if (switched?.length) {
    const a = switched.filter((s) => s.verdict !== 'keep').length;
    rows.push({ label: 'Modellen', value: ttf('{a} bijgewerkt, {b} ongewijzigd', { a, b: Math.max(0, installedCount - a) }) });
  }
  return { lead: sentences.length ? sentences.join(' ') : tt('Alles is bijgewerkt.'), rows };
}
