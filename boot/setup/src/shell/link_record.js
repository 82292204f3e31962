// Moves the connection-link record from its old storage key to "tovane_link".

function normalised(old) {
  if (!old || typeof old !== 'object') return null;
  let kind = old.kind;
  if (kind === 'desktop' || kind === 'server') kind = 'paired';
  if (kind !== 'paired' && kind !== 'cloud') return null;
  return {
    ...old,
    kind,
    at: typeof old.at === 'string' ? old.at : '',
    n: typeof old.n === 'string' ? old.n : '',
    chosen: old.chosen === undefined ? true : old.chosen === true,
  };
}

export function migrateLinkRecord(storage) {
  try {
    const old = storage.getItem('tovane-link');
    if (old === null) return;
    if (storage.getItem('tovane_link') === null) {
      let record = null;
      try {
        record = normalised(JSON.parse(old));
      } catch {
        record = null;
      }
      if (record) storage.setItem('tovane_link', JSON.stringify(record));
    }
    storage.removeItem('tovane-link');
  } catch {
    // storage that cannot be used keeps whatever it holds
  }
}
