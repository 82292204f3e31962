// The interface language: chosen once at load, Dutch source texts looked up in the tables.
import en from './tables/en.js';
import de from './tables/de.js';
import fr from './tables/fr.js';
import es from './tables/es.js';

// Each screen group keeps its own rows in tables/<group>/<language>.js; they join the shared tables here.
// The bundler fills the glob in; the sources loaded by node (pure-function tests) run without the groups.
let groupTables = {};
try {
  groupTables = import.meta.glob('./tables/*/*.js', { eager: true, import: 'default' });
} catch {
  groupTables = {};
}

export const languages = [
  { code: 'nl', label: 'Nederlands' },
  { code: 'en', label: 'English' },
  { code: 'de', label: 'Deutsch' },
  { code: 'fr', label: 'Français' },
  { code: 'es', label: 'Español' },
];

const tables = { en: { ...en }, de: { ...de }, fr: { ...fr }, es: { ...es } };
for (const [path, rows] of Object.entries(groupTables)) {
  const code = path.split('/').pop().replace(/\.js$/, '');
  if (tables[code]) Object.assign(tables[code], rows);
}
const isCode = (value) => languages.some((entry) => entry.code === value);
const storageKey = 'tovane_lang';

// The stored choice when it is a code exactly, else the browser tag's first two letters, else English.
export function chooseLanguage(readStored, browserTag) {
  let stored;
  try {
    stored = readStored();
  } catch {
    return 'en';
  }
  if (isCode(stored)) return stored;
  const tag = String(browserTag || 'en').slice(0, 2).toLowerCase();
  return isCode(tag) ? tag : 'en';
}

let current = chooseLanguage(
  () => (typeof window === 'undefined' ? null : window.localStorage.getItem(storageKey)),
  typeof navigator === 'undefined' ? '' : navigator.language,
);

export const getLang = () => current;

export function setLang(code) {
  current = isCode(code) ? code : 'en';
  try {
    window.localStorage.setItem(storageKey, current);
  } catch {
    // the page still switches when the choice cannot be kept
  }
  document.documentElement.setAttribute('lang', current);
  window.dispatchEvent(new Event('tovane:langchange'));
}

// The text in one language: its table's entry, else the Dutch source text.
function lookup(code, text) {
  if (code === 'nl' || typeof text !== 'string') return text;
  const entry = tables[code][text];
  return typeof entry === 'string' && entry !== '' ? entry : text;
}

// The text with each {name} replaced by its value.
function fill(text, values) {
  let out = text;
  if (typeof out !== 'string') return out;
  for (const [name, value] of Object.entries(values ?? {})) {
    out = out.split(`{${name}}`).join(String(value));
  }
  return out;
}

export const tt = (text) => lookup(current, text);
export const ttf = (text, values = {}) => fill(tt(text), values);

// The lookup and fill of one language, for code that is handed its language instead of reading the current one.
export function textsIn(code) {
  const language = isCode(code) ? code : 'en';
  const texts = (text) => lookup(language, text);
  return { lang: language, tt: texts, ttf: (text, values = {}) => fill(texts(text), values) };
}

export function langLabel(code = current) {
  return (languages.find((entry) => entry.code === code) ?? languages[0]).label;
}

export function labelToCode(label) {
  return languages.find((entry) => entry.label === label)?.code ?? 'nl';
}
