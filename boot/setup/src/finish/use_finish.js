// The controller's part of the last screens: the kept assistant and the finish.
import { useCallback, useRef, useState } from 'react';
import { errorText, hasShellBridge, invokeShell, withTimeCap } from '../shell/bridge.js';
import { desktopInfo } from '../shell/platform.js';
import { tt, ttf } from '../lang/lang.js';
import { buildSetupSummary, writeSetupState } from '../state/setup_state.js';
import { findOrCreateAssistant } from '../run/assistant.js';
import { cloudTarget } from './cloud_access.js';

export const summaryWriteCapMs = 8000;

// `nav` is the wizard's navigation (its route now, and navigate); `runStore` holds the run whose models
// the summary records; `cloudOrigin` replaces the cloud service's built-in origin (the test bed's).
export function useFinish({ nav, runStore, cloudOrigin, firstAssistant = null }) {
  const [assistant, setAssistant] = useState(firstAssistant);
  const [finishing, setFinishing] = useState(false);
  const [finishError, setFinishError] = useState(null);
  const busy = useRef(false);
  const kept = useRef(null);
  kept.current = assistant;

  // The cloud route's requests go to the cloud service with the stored token; others to the engine.
  const targetFor = useCallback((route) => (route === 'cloud' ? cloudTarget(cloudOrigin) : null), [cloudOrigin]);

  const ensureAssistant = useCallback(async () => {
    const found = await findOrCreateAssistant(targetFor(nav.get().route), 'Karu');
    if (found.agent) setAssistant(found.agent);
  }, [nav, targetFor]);

  const finish = useCallback(async () => {
    if (busy.current) return;
    busy.current = true;
    setFinishing(true);
    setFinishError(null);
    const record = buildSetupSummary({
      version: desktopInfo.appVersion,
      mode: nav.get().route,
      models: runStore.get().models.map((model) => model.id),
      assistant: kept.current,
    });
    await withTimeCap(() => writeSetupState('state.json', record), summaryWriteCapMs, null);
    try {
      await invokeShell('mark_setup_complete');
    } catch (error) {
      busy.current = false;
      setFinishing(false);
      setFinishError(
        hasShellBridge()
          ? ttf('Tovane openen lukte niet: {e}', { e: errorText(error) })
          : tt('Dit venster draait buiten de desktop-app; open Tovane daar om verder te gaan.'),
      );
      nav.navigate('toDone');
    }
  }, [nav, runStore]);

  return { assistant, setAssistant, ensureAssistant, finish, finishing, finishError, cloudTarget: targetFor };
}
