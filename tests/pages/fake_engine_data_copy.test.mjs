// The fake engine's data for the local data copy: records found by the decoded path segment, raw
// targets in the log, and the team server role's record store with holds.
import { after, before, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { spawn_listening } from './lib/spawn_listening.mjs';

const server_script = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../kit/fake_engine/server.mjs');
let server;
let url;

async function control(method, control_path, body) {
  const reply = await fetch(url + '/__fake/' + control_path, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  assert.equal(reply.status, 200, control_path);
  return reply.json();
}

function post(target, body) {
  return fetch(url + target, {
    method: 'POST',
    headers: { 'content-type': 'application/json', authorization: 'Bearer k' },
    body: JSON.stringify(body),
  });
}

before(async () => {
  server = await spawn_listening(process.execPath, [server_script, '--hub']);
  url = `http://127.0.0.1:${server.port}`;
});
after(async () => { await server?.stop(); });
beforeEach(async () => { await control('POST', 'reset'); });

test('records are found by the one decoded segment, and the log keeps the raw target', async () => {
  await control('POST', 'data', {
    projects: [{ id: 'a/../b', name: 'A' }],
    archived_projects: [{ id: 'old', name: 'Old' }],
    conversations: [{ id: '50%', title: 'T' }, { id: 'é', title: 'E' }],
    exports: { 'x?y#z': { id: 'x?y#z', tools: [] } },
  });
  await control('POST', 'state', { agents: [{ id: 'a1', name: 'Agent' }] });
  assert.deepEqual(await (await fetch(url + '/api/projects')).json(), [{ id: 'a/../b', name: 'A' }]);
  assert.deepEqual(await (await fetch(url + '/api/projects?archived=1')).json(), [{ id: 'old', name: 'Old' }]);
  assert.deepEqual(await (await fetch(url + '/api/conversations')).json(), [{ id: '50%', title: 'T' }, { id: 'é', title: 'E' }]);
  assert.equal((await (await fetch(url + '/api/projects/a%2F..%2Fb')).json()).name, 'A');
  assert.equal((await (await fetch(url + '/api/projects/old')).json()).name, 'Old');
  assert.equal((await (await fetch(url + '/api/conversations/50%25')).json()).title, 'T');
  assert.equal((await (await fetch(url + '/api/conversations/%C3%A9')).json()).title, 'E');
  assert.deepEqual(await (await post('/api/agents/x%3Fy%23z/export', null)).json(), { id: 'x?y#z', tools: [] });
  assert.equal((await (await post('/api/agents/a1/export', null)).json()).agent.name, 'Agent');
  // An unknown id gets a body that is not JSON; two segments or a broken escape name no record.
  const unknown = await fetch(url + '/api/conversations/nope');
  assert.equal(unknown.status, 404);
  assert.equal(unknown.headers.get('content-type'), 'text/plain');
  for (const target of ['/api/projects/a/b', '/api/conversations/%E0%A4%A']) {
    assert.equal((await fetch(url + target)).status, 404, target);
  }
  const targets = (await control('GET', 'log')).map((r) => r.target);
  assert.ok(targets.includes('/api/projects/a%2F..%2Fb'));
  assert.ok(targets.includes('/api/agents/x%3Fy%23z/export'));
});

test('generated records have the asked size and ids', async () => {
  await control('POST', 'data', { generate: { conversations: [{ count: 3, bytes: 2048, prefix: 'c' }] } });
  const list = await (await fetch(url + '/api/conversations')).json();
  assert.deepEqual(list.map((c) => c.id), ['c0', 'c1', 'c2']);
  const text = await (await fetch(url + '/api/conversations/c2')).text();
  assert.equal(Buffer.byteLength(text), 2048);
});

test('the store keeps one record per kind and id, counts what came again, and shows the imports', async () => {
  assert.equal((await post('/api/import/records', { projects: [{ id: 'p1', v: 1 }], conversations: [{ id: 'c1' }, 7] })).status, 200);
  const again = await post('/api/import/records', { projects: [{ id: 'p1', v: 2 }, { id: 'p2' }] });
  assert.deepEqual(await again.json(), { imported: { projects: 2 } });
  await post('/api/agents/import', { id: 'a1', name: 'A' });
  const store = await control('GET', 'store');
  assert.deepEqual(store.stored, { projects: ['p1', 'p2'], conversations: ['c1', '7'], agents: ['a1'] });
  assert.deepEqual(store.received, { projects: 3, conversations: 2, agents: 1 });
  assert.equal(store.repeats, 1);
  assert.deepEqual(store.imports.map((i) => [i.path, i.kinds, i.authorization]), [
    ['/api/import/records', { projects: 1, conversations: 2 }, 'Bearer k'],
    ['/api/import/records', { projects: 2 }, 'Bearer k'],
    ['/api/agents/import', { agents: 1 }, 'Bearer k'],
  ]);
});

test('a held import waits for its release; a scripted status answers without storing', async () => {
  await control('POST', 'hold', { path: '/api/import/records', count: 1 });
  const held = post('/api/import/records', { conversations: [{ id: 'c1' }] });
  for (let i = 0; i < 200 && (await control('GET', 'store')).held !== 1; i++) await new Promise((r) => setTimeout(r, 10));
  assert.equal((await control('GET', 'store')).held, 1);
  assert.deepEqual((await control('GET', 'store')).stored, {});
  assert.deepEqual(await control('POST', 'release', { path: '/api/import/records' }), { released: 1 });
  assert.equal((await held).status, 200);
  await control('POST', 'script', { routes: [{ method: 'POST', path: '/api/import/records', status: 409, times: 1 }] });
  assert.equal((await post('/api/import/records', { conversations: [{ id: 'c2' }] })).status, 409);
  assert.deepEqual((await control('GET', 'store')).stored, { conversations: ['c1'] });
});
