// The origins that external links may open: the list the shell's open_external checks, built from
// the same build settings (the fallback hosts serve the sources run without the build).
/* global __TOVANE_LINK_HOSTS__ */
const hosts =
  typeof __TOVANE_LINK_HOSTS__ !== 'undefined' ? __TOVANE_LINK_HOSTS__ : ['tovane.ai', 'tovane.nl', 'nuvaro.com', 'ollama.com'];

export const linkOrigins = hosts.flatMap((host) => [`https://${host}`, `https://www.${host}`]);

// Byte-for-byte prefix match, the rule the shell uses: origin alone, or followed by "/", "#" or "?".
export function isUrlAllowed(url) {
  if (typeof url !== 'string') return false;
  return linkOrigins.some(
    (origin) => url === origin || ['/', '#', '?'].some((next) => url.startsWith(origin + next)),
  );
}
