// The shared fake engine: its scripting, failure injection and request log, as other tests rely on them.
import { after, before, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { start_fake_engine } from './lib/fake_engine.mjs';

let engine;
before(async () => { engine = await start_fake_engine(); });
after(async () => { await engine?.stop(); });
beforeEach(async () => { await engine.reset(); });

// Sends one raw HTTP/1.1 request and gives back everything the server sent until it closed.
function raw(path, method = 'GET', body = '') {
  return new Promise((resolve, reject) => {
    const socket = net.connect(Number(new URL(engine.url).port), '127.0.0.1');
    const chunks = [];
    socket.on('connect', () => socket.end(`${method} ${path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n` +
      `Content-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`));
    socket.on('data', (c) => chunks.push(c));
    socket.on('close', () => resolve(Buffer.concat(chunks).toString('utf8')));
    socket.on('error', reject);
  });
}

test('health answers the engine identity and can be scripted, member by member', async () => {
  const first = await (await fetch(engine.url + '/api/health')).json();
  assert.equal(first.status, 'ok');
  assert.equal(first.engine, 'tovane');
  assert.equal(typeof first.pid, 'number');
  await engine.health({ status: 'starting', commit: 'abc', engine: null, http_status: 503 });
  const reply = await fetch(engine.url + '/api/health');
  assert.equal(reply.status, 503);
  const second = await reply.json();
  assert.equal(second.status, 'starting');
  assert.equal(second.commit, 'abc');
  assert.equal('engine' in second, false);
});

test('a preflight is answered for any origin and logged', async () => {
  const reply = await fetch(engine.url + '/api/models/pull', {
    method: 'OPTIONS',
    headers: { origin: 'http://127.0.0.1:1234', 'access-control-request-method': 'POST', 'access-control-request-headers': 'content-type' },
  });
  assert.equal(reply.status, 204);
  assert.equal(reply.headers.get('access-control-allow-origin'), 'http://127.0.0.1:1234');
  assert.equal(reply.headers.get('access-control-allow-headers'), 'content-type');
  assert.match(reply.headers.get('access-control-allow-methods'), /POST/);
  assert.deepEqual((await engine.log()).map((r) => r.method), ['OPTIONS']);
});

test('a pull streams progress records and "done", after which the model counts as installed', async () => {
  const text = await raw('/api/models/pull', 'POST', JSON.stringify({ name: 'qwen3:4b' }));
  const records = [...text.matchAll(/^data: (.*)$/gm)].map((m) => JSON.parse(m[1]));
  assert.equal(records.at(-1).type, 'done');
  assert.ok(records.some((r) => r.type === 'progress' && r.percent === 100));
  const models = await (await fetch(engine.url + '/api/onboarding/recommended-models')).json();
  assert.equal(models.any_installed, true);
  assert.deepEqual(models.models.map((m) => [m.id, m.installed]), [['qwen3:4b', true], ['gemma3:4b', false]]);
});

test('scripted routes answer in order, each as often as asked, before the built-in engine', async () => {
  await engine.script([
    { method: 'GET', path: '/api/health', status: 500, body: 'down', times: 2 },
    { method: 'GET', path: '/api/health', query: 'x=1', body: { status: 'query' } },
  ]);
  const statuses = [];
  for (let i = 0; i < 3; i++) statuses.push((await fetch(engine.url + '/api/health')).status);
  assert.deepEqual(statuses, [500, 500, 200]);
  assert.equal((await (await fetch(engine.url + '/api/health?x=1')).json()).status, 'query');
});

test('stream framing and breakage can be injected', async () => {
  await engine.script([
    { method: 'POST', path: '/a', stream: [{ type: 'done' }], framing: 'crlf' },
    { method: 'POST', path: '/b', stream: [{ type: 'progress' }, { type: 'done' }], final_separator: false },
    { method: 'POST', path: '/c', stream: [{ type: 'progress' }, { type: 'done' }], close_after: 1 },
    { method: 'GET', path: '/d', close: 'before_head' },
    { method: 'GET', path: '/e', body: { big: 'x'.repeat(1000) }, close: 'mid_body' },
  ]);
  assert.match(await raw('/a', 'POST'), /\r\n\r\n(?:[0-9a-f]+\r\n)?data: \{"type":"done"\}\r\n\r\n/);
  const b = await raw('/b', 'POST');
  assert.match(b, /data: \{"type":"done"\}(\r\n0\r\n\r\n)?$/);
  assert.doesNotMatch(b, /data: \{"type":"done"\}\n\n/);
  const c = await raw('/c', 'POST');
  assert.match(c, /"progress"/);
  assert.doesNotMatch(c, /"done"/);
  assert.equal(await raw('/d'), '');
  await assert.rejects(async () => (await fetch(engine.url + '/e')).json());
});

test('the request log keeps method, path, query, headers and body; reset empties it', async () => {
  await fetch(engine.url + '/api/v1/models/fit?ids=a%2Cb');
  await fetch(engine.url + '/api/agents', { method: 'POST', headers: { 'content-type': 'application/json' }, body: '{"name":"Karu"}' });
  const log = await engine.log();
  assert.deepEqual(log.map((r) => [r.method, r.path, r.query]), [['GET', '/api/v1/models/fit', 'ids=a%2Cb'], ['POST', '/api/agents', '']]);
  assert.deepEqual(log[1].json, { name: 'Karu' });
  assert.equal(log[1].headers['content-type'], 'application/json');
  await engine.reset();
  assert.deepEqual(await engine.log(), []);
});

test('a logged request is open while its reply is still being sent, and not once the client left', async () => {
  await engine.script([{ method: 'POST', path: '/api/models/pull', gated: true, stream: [{ type: 'progress' }, { type: 'done' }] }]);
  const controller = new AbortController();
  const reply = await fetch(engine.url + '/api/models/pull', { method: 'POST', body: '{}', signal: controller.signal });
  const reader = reply.body.getReader();
  await reader.read();
  assert.deepEqual((await engine.log()).map((r) => r.open), [true]);
  controller.abort();
  await reader.read().catch(() => {});
  const closed = async () => !(await engine.log())[0].open;
  for (let i = 0; i < 200 && !(await closed()); i++) await new Promise((r) => setTimeout(r, 10));
  assert.equal(await closed(), true);
  await fetch(engine.url + '/api/health');
  for (let i = 0; i < 200 && (await engine.log())[1].open; i++) await new Promise((r) => setTimeout(r, 10));
  assert.equal((await engine.log())[1].open, false);
});
