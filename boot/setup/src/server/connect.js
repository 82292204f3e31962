// Joins a team server: the shell probes it, the announced certificate is compared, the shell joins.
import { invokeShell } from '../shell/bridge.js';
import { preferEffectiveEngineUrl } from '../engine/engine_access.js';
import { hexOnly } from './discover.js';

export const mismatchText = 'Het certificaat van deze server is niet het certificaat dat hij in het netwerk aankondigt.';
export const mismatchCode = 'fingerprint_mismatch';

function mismatch() {
  const error = new Error(mismatchText);
  error.code = mismatchCode;
  return error;
}

// Gives {name, role, fp} after a join; rejects with the shell's error value, or an error with
// `mismatchCode` when the probed certificate is not the announced one.
export async function connectToServer({ found, typed, code, nuvaro }) {
  const address = found ? found.url : String(typed ?? '').trim();
  const probe = await invokeShell('hub_probe', { url: address });
  if (found && found.fp && hexOnly(found.fp) !== hexOnly(probe?.fp)) throw mismatch();
  const reply = nuvaro
    ? await invokeShell('hub_join_nuvaro', { url: probe.url, fp: probe.fp })
    : await invokeShell('hub_join', { url: probe.url, code, fp: probe.fp, kind: 'invite' });
  // from here on the wizard's engine requests go to the team server through the shell's proxy
  preferEffectiveEngineUrl();
  return {
    name: reply?.name || found?.name || probe.url,
    role: reply?.role,
    fp: reply?.cert_fp || probe.fp,
  };
}
