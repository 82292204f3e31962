// Whether an address names this computer: secrets such as the cloud token are only sent there.

const loopbackHosts = new Set(['localhost', '[::1]']);

export function isLoopbackUrl(url) {
  let parsed;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.protocol !== 'http:' && parsed.protocol !== 'https:') return false;
  const host = parsed.hostname.toLowerCase();
  if (loopbackHosts.has(host)) return true;
  // the URL parser has already normalised IPv4 forms, so 127.0.0.0/8 is a prefix test
  return /^127\.\d+\.\d+\.\d+$/.test(host);
}
