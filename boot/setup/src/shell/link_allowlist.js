// The origins that external links may open; the same list the shell's open_external checks.
export const linkOrigins = [
  'https://tovane.app',
  'https://www.tovane.app',
  'https://tovane.nl',
  'https://www.tovane.nl',
  'https://nuvaro.com',
  'https://www.nuvaro.com',
  'https://ollama.com',
  'https://www.ollama.com',
];

// Byte-for-byte prefix match, the rule the shell uses: origin alone, or followed by "/", "#" or "?".
export function isUrlAllowed(url) {
  if (typeof url !== 'string') return false;
  return linkOrigins.some(
    (origin) => url === origin || ['/', '#', '?'].some((next) => url.startsWith(origin + next)),
  );
}
