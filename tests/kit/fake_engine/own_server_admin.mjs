// The admin route of the team server role (--hub): POST /api/admin/engine/restart answers
// {"restarting": true}, then the process ends with RESTART_EXIT_CODE once the clock has passed the
// next whole second, so that the engine stand-in, which starts it again on that code, gives the new
// process a new pid and a strictly later started_at. Scripted routes for the path take precedence.

export const RESTART_EXIT_CODE = 75;

// Answers the request when it is one of this module's routes; answers whether it did.
export function answer_own_server_admin(res, method, path, hub, send) {
  if (!hub || method !== 'POST' || path !== '/api/admin/engine/restart') return false;
  send(200, { restarting: true });
  res.on('finish', () => {
    const wait = 1000 - (Date.now() % 1000) + 50;
    setTimeout(() => process.exit(RESTART_EXIT_CODE), wait);
  });
  return true;
}
