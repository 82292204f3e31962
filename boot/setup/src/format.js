// Number formats of the wizard: one decimal, a decimal point only in English.
import { getLang } from './lang/lang.js';

export function formatDecimal(x) {
  const number = typeof x === 'number' && Number.isFinite(x) ? x : 0;
  // toPrecision first so a half that binary floating point stores a hair low still rounds up
  const rounded = Math.round(Number((number * 10).toPrecision(12))) / 10;
  const text = rounded.toFixed(1);
  return getLang() === 'en' ? text : text.replace('.', ',');
}

export const formatGb = (x) => `${formatDecimal(x)} GB`;

// The folder of an executable, without a trailing Contents/Resources pair of an app bundle.
export function engineFolder(path) {
  if (!path) return undefined;
  const parts = path.split(/[\\/]/);
  const separators = path.match(/[\\/]/g) ?? [];
  parts.pop();
  if (parts.length >= 2 && parts[parts.length - 2] === 'Contents' && parts[parts.length - 1] === 'Resources') {
    parts.splice(-2, 2);
  }
  return parts.reduce((out, part, i) => (i === 0 ? part : out + separators[i - 1] + part), '');
}
