// The controller's part of update mode: the check, the offer, "Later" and the start of the update run.
import { useCallback, useReducer, useRef } from 'react';
import { toast } from '../ui/components.jsx';
import { tt } from '../lang/lang.js';
import { findUpdates, snoozeUpdates } from './update_check.js';
import { planUpdateRun } from './update_stages.js';

export const laterFinishDelayMs = 900;
const noOffer = { app: null, models: [], roles: {} };

// {upd: the offer shown, updAnswered: whether "Later" or "Bijwerken" was pressed}
export function updateModeReducer(state, action) {
  if (action.type === 'offered') return { ...state, upd: action.offer };
  if (action.type === 'answered') return state.updAnswered ? state : { ...state, updAnswered: true };
  throw new Error(`unknown update mode action ${action.type}`);
}

// `catalogNow()` gives the catalogue of the latest render; `finish` records the setup and opens Tovane;
// `runner` is the run's actions (replaceRun, runStages); `navigate` changes screens.
export function useUpdateMode({ catalogNow, finish, runner, navigate }) {
  const [state, dispatch] = useReducer(updateModeReducer, { upd: noOffer, updAnswered: false });
  // "Later" and "Bijwerken" exclude each other: the first one pressed is the only one that acts,
  // even when both are pressed before the page redraws.
  const answered = useRef(false);
  const answerOnce = () => {
    if (answered.current) return false;
    answered.current = true;
    dispatch({ type: 'answered' });
    return true;
  };

  const checkForUpdates = useCallback(async () => {
    let offer = null;
    try {
      offer = await findUpdates(catalogNow);
    } catch {
      offer = null;
    }
    if (!offer) {
      finish();
      return;
    }
    dispatch({ type: 'offered', offer });
    navigate('updateOffered');
  }, [catalogNow, finish, navigate]);

  const startUpdate = useCallback((choice, offer) => {
    if (!answerOnce()) return;
    const plan = planUpdateRun(choice, offer ?? state.upd);
    runner.replaceRun(plan);
    navigate('updateRunStarted');
    runner.runStages();
  }, [runner, navigate, state.upd]);

  const later = useCallback(async () => {
    if (!answerOnce()) return;
    await snoozeUpdates(24);
    toast(tt('We vragen het morgen opnieuw'));
    setTimeout(() => finish(), laterFinishDelayMs);
  }, [finish]);

  return { ...state, checkForUpdates, startUpdate, later };
}
