// The interface language as React state: components redraw whenever it changes.
import { useSyncExternalStore } from 'react';
import { getLang } from './lang.js';

// Calls `listener` after each language change; gives the function that stops it.
export function subscribeLanguage(listener) {
  window.addEventListener('tovane:langchange', listener);
  return () => window.removeEventListener('tovane:langchange', listener);
}

export function useLang() {
  return useSyncExternalStore(subscribeLanguage, getLang);
}
