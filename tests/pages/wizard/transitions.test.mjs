// The wizard's screen transitions, loaded from the wizard's sources into node: every event of the
// table lands on a screen the wizard draws, keeps or sets the route as it says, and only a change redraws.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { load_wizard_source as load } from '../lib/node_window.mjs';

const { transitions, navigation, createNavigation } = await load('wizard/transitions.js');
const { screenLights } = await load('wizard/routes.js');

test('each event from a screen: the screen it opens and the route it leaves', () => {
  // [event, payload, from {screen, route}, expected {screen, route}]
  const rows = [
    ['chooseLocal', {}, { screen: 'menu', route: 'server' }, { screen: 'engine', route: 'local' }],
    ['chooseServer', {}, { screen: 'menu', route: 'local' }, { screen: 'server', route: 'server' }],
    ['chooseCloud', {}, { screen: 'menu', route: 'local' }, { screen: 'cloud', route: 'cloud' }],
    ['chooseLocal', {}, { screen: 'cloud', route: 'cloud' }, { screen: 'engine', route: 'local' }],
    ['showPlan', {}, { screen: 'err-space', route: 'local' }, { screen: 'plan', route: 'local' }],
    ['backToMenu', {}, { screen: 'server', route: 'server' }, { screen: 'menu', route: 'server' }],
    ['askEngineAgain', {}, { screen: 'err-perm', route: 'local' }, { screen: 'engine', route: 'local' }],
    ['runStarted', {}, { screen: 'menu', route: 'server' }, { screen: 'run', route: 'local' }],
    ['runOutOfSpace', {}, { screen: 'engine', route: 'cloud' }, { screen: 'err-space', route: 'local' }],
    ['runFailed', { kind: 'space' }, { screen: 'run', route: 'local' }, { screen: 'err-space', route: 'local' }],
    ['runFailed', { kind: 'perm' }, { screen: 'run', route: 'local' }, { screen: 'err-perm', route: 'local' }],
    ['runFailed', { kind: 'net' }, { screen: 'run', route: 'local' }, { screen: 'err-net', route: 'local' }],
    ['runFailed', { kind: 'verify' }, { screen: 'update-run', route: 'update' }, { screen: 'err-net', route: 'update' }],
    ['runResumed', { update: false }, { screen: 'err-net', route: 'local' }, { screen: 'run', route: 'local' }],
    ['runResumed', { update: true }, { screen: 'err-net', route: 'update' }, { screen: 'update-run', route: 'update' }],
    ['runFinished', { update: false }, { screen: 'run', route: 'local' }, { screen: 'worker', route: 'local' }],
    ['runFinished', { update: true }, { screen: 'update-run', route: 'update' }, { screen: 'done', route: 'update' }],
    ['updateOffered', {}, { screen: 'checking', route: 'local' }, { screen: 'update', route: 'update' }],
    ['updateRunStarted', {}, { screen: 'update', route: 'update' }, { screen: 'update-run', route: 'update' }],
    ['updateRunStarted', {}, { screen: 'menu', route: 'server' }, { screen: 'update-run', route: 'update' }],
    ['toWorker', {}, { screen: 'server', route: 'server' }, { screen: 'worker', route: 'server' }],
    ['workerBack', {}, { screen: 'worker', route: 'local' }, { screen: 'run', route: 'local' }],
    ['workerBack', {}, { screen: 'worker', route: 'cloud' }, { screen: 'cloud', route: 'cloud' }],
    ['workerBack', {}, { screen: 'worker', route: 'server' }, { screen: 'server', route: 'server' }],
    ['toPrompt', {}, { screen: 'worker', route: 'cloud' }, { screen: 'prompt', route: 'cloud' }],
    ['toDone', {}, { screen: 'prompt', route: 'local' }, { screen: 'done', route: 'local' }],
  ];
  for (const [event, payload, from, expected] of rows) {
    assert.deepEqual(navigation(from, { event, payload }), expected, `${event} ${JSON.stringify(payload)} from ${from.screen}`);
  }
  // every event of the table is covered by a row
  assert.deepEqual(new Set(rows.map(([event]) => event)), new Set(Object.keys(transitions)));
  // and lands on a screen the wizard draws and lights on its rail
  for (const [event, payload, from] of rows) {
    assert.ok(navigation(from, { event, payload }).screen in screenLights, event);
  }
});

test('an unknown event is refused; an event that changes nothing keeps the state and redraws nothing', () => {
  assert.throws(() => navigation({ screen: 'menu', route: 'local' }, { event: 'go' }), /no screen transition named go/);
  const done = { screen: 'done', route: 'local' };
  assert.equal(navigation(done, { event: 'toDone' }), done);

  const nav = createNavigation({ screen: 'menu', route: 'local' });
  let redraws = 0;
  const stop = nav.subscribe(() => redraws++);
  nav.navigate('chooseServer');
  nav.navigate('chooseServer');
  nav.navigate('backToMenu');
  assert.deepEqual([nav.get(), redraws], [{ screen: 'menu', route: 'server' }, 2]);
  stop();
  nav.navigate('toWorker');
  assert.equal(redraws, 2);
});
