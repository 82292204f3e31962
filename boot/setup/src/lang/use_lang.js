// Re-renders a component whenever the interface language changes.
import { useEffect, useState } from 'react';
import { getLang } from './lang.js';

export function useLang() {
  const [, setChanges] = useState(0);
  useEffect(() => {
    const onChange = () => setChanges((n) => n + 1);
    window.addEventListener('tovane:langchange', onChange);
    return () => window.removeEventListener('tovane:langchange', onChange);
  }, []);
  return getLang();
}
