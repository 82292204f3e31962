// The done screen's lead and rows per route; labels stay Dutch here and are translated when shown.
import { tt, ttf } from '../lang/lang.js';
import { formatGb } from '../format.js';
import { updateSummary } from '../update/update_summary.js';

const expectedBytes = (model) => (model.total > 0 ? model.total : (Number(model.gb) || 0) * 1e9);

function localSummary({ runModels, installedCount, ollamaVersion, manifest, measured, os }) {
  const n = runModels.length > 0 ? runModels.length : installedCount ?? 0;
  const kinds = measured?.kinds ? measured.kinds.size ?? measured.kinds.length ?? 0 : 0;
  const gb = runModels.reduce((sum, model) => sum + expectedBytes(model), 0) / 1e9;
  const engine = `Ollama ${ollamaVersion || manifest?.engine?.version || ''}`.trim();
  const rows = [
    { label: 'Rekenmotor', value: engine },
    { label: 'Modellen', value: ttf('{n}, samen {gb}', { n, gb: formatGb(gb) }) },
  ];
  if (kinds > 0) rows.push({ label: 'Gemeten', value: ttf('{k} soorten werk, {q} vragen', { k: kinds, q: measured.entries ?? 0 }) });
  rows.push({ label: 'Naar buiten', value: tt('Niets') });
  const mac = os !== 'win';
  const count = n === 1
    ? tt(mac ? 'Eén model staat op je Mac.' : 'Eén model staat op je computer.')
    : ttf(mac ? '{n} modellen staan op je Mac.' : '{n} modellen staan op je computer.', { n });
  const offline = tt(kinds > 0 ? 'Ze zijn gemeten. Karu werkt ook zonder internet.' : 'Karu werkt ook zonder internet.');
  return { lead: `${count} ${offline}`, rows };
}

function cloudSummary({ identity }) {
  let environment = '—';
  if (identity) environment = [identity.org, identity.plan].filter(Boolean).join(' · ') || identity.email || '';
  return {
    lead: tt('Je werkt in de Tovane-cloud. Lokale modellen kun je later toevoegen onder Modellen.'),
    rows: [
      { label: 'Omgeving', value: environment },
      { label: 'Op deze computer', value: tt('Niets') },
    ],
  };
}

function serverSummary({ serverName }) {
  return {
    lead: ttf('Je werkt op {name}, met de Workers van je team.', { name: serverName || 'Tovane Server' }),
    rows: [
      { label: 'Server', value: serverName || '' },
      { label: 'Op deze computer', value: tt('Geen modellen') },
    ],
  };
}

// facts: runModels, installedCount, ollamaVersion, manifest, measured, os, identity, serverName,
// plan, switched, appVersion.
export function summary(route, facts) {
  if (route === 'update') return updateSummary(facts);
  if (route === 'cloud') return cloudSummary(facts);
  if (route === 'server') return serverSummary(facts);
  return localSummary({ ...facts, runModels: facts.runModels ?? [] });
}
