// Team servers the engine saw in the local network, and the small text rules of the server screen.

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

function entryServer(entry) {
  if (!isObject(entry) || typeof entry.host !== 'string' || entry.host === '') return null;
  const hub = entry.hub;
  if (!isObject(hub) || !hub.port) return null;
  const host = entry.host.includes(':') && !entry.host.startsWith('[') ? `[${entry.host}]` : entry.host;
  return {
    name: typeof entry.name === 'string' && entry.name !== '' ? entry.name : entry.host,
    host: entry.host,
    url: `https://${host}:${hub.port}`,
    fp: typeof hub.cert_fp === 'string' && hub.cert_fp !== '' ? hub.cert_fp : null,
  };
}

// Network nodes first, then local installations; entries without a host or a hub port are left out.
export function discoverServers(answer) {
  if (!isObject(answer)) return [];
  const lists = [answer.nodes, answer.local_installs].filter(Array.isArray);
  return lists.flat().map(entryServer).filter(Boolean);
}

export const hexOnly = (text) => String(text ?? '').toLowerCase().replace(/[^0-9a-f]/g, '');

export const joinCodeDigits = (text) => String(text ?? '').replace(/\D/g, '').slice(0, 6);

export const isJoinCode = (text) => /^\d{6}$/.test(text);

// The first 16 hexadecimal digits as 8 pairs joined by colons.
export const shownFingerprint = (fp) => (hexOnly(fp).slice(0, 16).match(/.{1,2}/g) ?? []).join(':');
