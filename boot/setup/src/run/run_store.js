// The run's record outside React. A record is never changed in place: each change makes a new one,
// so components read it with useRunState (use_run_state.js) and redraw whenever it is replaced.
import { newRunState } from './run_state.js';

export function createRunStore(first = newRunState()) {
  let run = first;
  // counts the runs: `set` begins a new one, `update` changes the current one
  let serial = 0;
  const listeners = new Set();
  const publish = () => {
    for (const listener of [...listeners]) listener();
  };
  return {
    get: () => run,
    serial: () => serial,
    // a new record for the next run
    set(next) {
      run = next;
      serial += 1;
      publish();
    },
    // the record `change(run)` makes from the current one; the same record back changes nothing
    update(change) {
      const next = change(run);
      if (next === run) return;
      run = next;
      publish();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
