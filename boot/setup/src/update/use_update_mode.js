// The controller's part of update mode: the check, the offer, "Later" and the start of the update run.
import { useCallback, useRef, useState } from 'react';
import { toast } from '../ui/components.jsx';
import { tt } from '../lang/lang.js';
import { findUpdates, snoozeUpdates } from './update_check.js';
import { planUpdateRun } from './update_stages.js';

export const laterFinishDelayMs = 900;
const noOffer = { app: null, models: [], roles: {} };

// `latest` is the controller's ref: {catalog, finish, runner}. `go` changes screens.
export function useUpdateMode(latest, go) {
  const [upd, setUpd] = useState(noOffer);
  // "Later" and "Bijwerken" exclude each other: the first one pressed is the only one that acts.
  const answered = useRef(false);
  const [updAnswered, setUpdAnswered] = useState(false);
  const answerOnce = () => {
    if (answered.current) return false;
    answered.current = true;
    setUpdAnswered(true);
    return true;
  };

  const checkForUpdates = useCallback(async () => {
    let offer = null;
    try {
      offer = await findUpdates(() => latest.current.catalog);
    } catch {
      offer = null;
    }
    if (!offer) {
      latest.current.finish();
      return;
    }
    setUpd(offer);
    go('update', 'update');
  }, [latest, go]);

  const startUpdate = useCallback((choice, offer) => {
    if (!answerOnce()) return;
    const plan = planUpdateRun(choice, offer ?? upd);
    const { runner } = latest.current;
    runner.replaceRun((run) => Object.assign(run, plan));
    go('update-run', 'update');
    runner.runStages();
  }, [latest, go, upd]);

  const later = useCallback(async () => {
    if (!answerOnce()) return;
    await snoozeUpdates(24);
    toast(tt('We vragen het morgen opnieuw'));
    setTimeout(() => latest.current.finish(), laterFinishDelayMs);
  }, [latest]);

  return { upd, updAnswered, checkForUpdates, startUpdate, later };
}
