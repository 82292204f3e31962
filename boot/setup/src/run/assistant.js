// The first assistant: the engine's own, an existing one by name, or a new one.
import { engineRequest } from '../engine/engine_access.js';

const knownNames = ['karu', 'nilo', 'assistent'];

const persona = {
  description: 'Beantwoordt vragen van iedereen en verdeelt grote opdrachten over de rest van het team.',
  tone: 'friendly',
  language: 'nl',
};

// {agent, created} or {agent: null, error}; `cloud` is {base, token} for the cloud service's API.
export async function findOrCreateAssistant(cloud = null, name = 'Karu') {
  const request = (method, path, body) => engineRequest(method, path, body, cloud?.base, cloud?.token);
  const own = await request('GET', '/api/v1/workers/assistant');
  if (own.ok && own.data?.agent) return { agent: own.data.agent, created: own.data.created };
  if (own.status !== 0 && own.status !== 404 && own.status !== 405) return { agent: null, error: `http_${own.status}` };
  const listed = await request('GET', '/api/agents');
  const data = listed.ok ? listed.data : null;
  const agents = Array.isArray(data) ? data : Array.isArray(data?.agents) ? data.agents : [];
  const wanted = String(name).toLowerCase();
  const found = agents.find((a) => {
    if (!a || typeof a !== 'object') return false;
    if (a.tovane === true) return true;
    const n = typeof a.name === 'string' ? a.name.trim().toLowerCase() : '';
    return knownNames.includes(n) || (n !== '' && n === wanted);
  });
  if (found) return { agent: found, created: false };
  const made = await request('POST', '/api/agents', { name, role: 'general', persona });
  if (made.ok && made.data?.id !== undefined && made.data?.id !== null) return { agent: made.data, created: true };
  return { agent: null, error: made.error || `http_${made.status}` };
}
