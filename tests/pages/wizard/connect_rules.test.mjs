// The server join's switch to the effective engine address, the loopback rule that guards the cloud
// token, and the identity read from a token, loaded from the wizard's sources into node.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fake_window, load_wizard_source as load } from '../lib/node_window.mjs';

const fp = '0f'.repeat(32);

// The recording window, and a fetch that records the addresses it was asked for.
function fake_shell(answers) {
  const { calls } = fake_window(answers);
  const fetched = [];
  globalThis.fetch = async (url, options) => {
    fetched.push({ url, authorization: options?.headers?.Authorization });
    return new Response(JSON.stringify({ status: 'ok' }), { status: 200 });
  };
  return { calls, fetched };
}

test('a join switches the engine requests to the effective address; a failed one does not', async () => {
  const { engineGetJson } = await load('engine/engine_access.js');
  const { connectToServer, mismatchCode } = await load('server/connect.js');
  const { calls, fetched } = fake_shell({
    engine_url_local: 'http://127.0.0.1:8765/',
    engine_url: 'http://127.0.0.1:41999',
    hub_probe: { url: 'https://10.0.0.5:7337', fp },
    hub_join: { name: 'Kantoor', role: 'member', cert_fp: fp },
  });
  await engineGetJson('/api/health');
  assert.equal(fetched.at(-1).url, 'http://127.0.0.1:8765/api/health');

  // an announced certificate that differs stops before the join, and the engine stays local
  const found = { name: 'Kantoor', host: '10.0.0.5', url: 'https://10.0.0.5:7337', fp: 'ee'.repeat(32) };
  await assert.rejects(connectToServer({ found, code: '123456' }), (e) => e.code === mismatchCode);
  await engineGetJson('/api/health');
  assert.equal(fetched.at(-1).url, 'http://127.0.0.1:8765/api/health');
  assert.equal(calls.filter(([c]) => c === 'hub_join').length, 0);

  const joined = await connectToServer({ found: null, typed: '  10.0.0.5:7337 ', code: '123456' });
  assert.deepEqual(joined, { name: 'Kantoor', role: 'member', fp });
  assert.deepEqual(calls.filter(([c]) => c === 'hub_probe').map(([, a]) => a), [{ url: 'https://10.0.0.5:7337' }, { url: '10.0.0.5:7337' }]);
  const local_asks = calls.filter(([c]) => c === 'engine_url_local').length;
  await engineGetJson('/api/agents');
  await engineGetJson('/api/health');
  assert.deepEqual(fetched.slice(-2).map((r) => r.url), ['http://127.0.0.1:41999/api/agents', 'http://127.0.0.1:41999/api/health']);
  assert.equal(calls.filter(([c]) => c === 'engine_url_local').length, local_asks, 'the local address is not asked again');
});

test('only addresses of this computer count as loopback', async () => {
  const { isLoopbackUrl } = await load('engine/loopback.js');
  const rows = [
    ['http://127.0.0.1:8765', true],
    ['http://127.8.9.10:1', true],
    ['http://localhost:8765/', true],
    ['http://LOCALHOST:8765', true],
    ['http://[::1]:8765', true],
    ['https://127.0.0.1', true],
    ['http://0x7f000001:8765', true],
    ['http://127.0.0.1.example.com', false],
    ['http://localhost.example.com:8765', false],
    ['http://192.168.1.40:8765', false],
    ['http://[::ffff:c0a8:128]', false],
    ['https://team.example.com', false],
    ['ftp://127.0.0.1', false],
    ['', false],
    [null, false],
  ];
  for (const [url, loopback] of rows) assert.equal(isLoopbackUrl(url), loopback, String(url));
});

test('the identity lookup sends the token to a loopback engine only', async () => {
  const { lookupCloudIdentity } = await load('cloud/identity.js');
  const { preferEffectiveEngineUrl } = await load('engine/engine_access.js');
  for (const [engine, asked] of [['http://127.0.0.1:8765', true], ['http://192.168.1.9:8765', false]]) {
    const { fetched } = fake_shell({ engine_url_local: engine, engine_url: engine });
    // drops the address the engine module cached before
    preferEffectiveEngineUrl();
    const identity = await lookupCloudIdentity('tok.en');
    assert.equal(fetched.length, asked ? 1 : 0, engine);
    if (asked) {
      assert.deepEqual(fetched[0], { url: 'http://127.0.0.1:8765/api/auth/nuvaro/proxy/me', authorization: 'Bearer tok.en' });
      assert.deepEqual(identity, { displayName: 'Nuvaro', email: '', plan: '', org: '' });
    } else {
      assert.equal(identity, null);
    }
  }
});

test('identities from profiles and token payloads', async () => {
  const { identityFromProfile, tokenIdentity } = await load('cloud/identity.js');
  const b64url = (value) => Buffer.from(typeof value === 'string' || Buffer.isBuffer(value) ? value : JSON.stringify(value)).toString('base64url');
  const rows = [
    ['display name first', { display_name: 'Ana de Vries', name: 'Ana', email: 'ana@x.nl', plan: 'pro' }, { displayName: 'Ana de Vries', email: 'ana@x.nl', plan: 'pro' }],
    ['then the name', { name: 'Bo', email: 'bo@x.nl' }, { displayName: 'Bo', email: 'bo@x.nl', plan: '' }],
    ['only an e-mail address', { email: 'carla.smit@x.nl' }, { displayName: 'carla.smit', email: 'carla.smit@x.nl', plan: '' }],
    ['nothing known', {}, { displayName: 'Nuvaro', email: '', plan: '' }],
    ['a plan that is not text', { name: 'D', plan: 3 }, { displayName: 'D', email: '', plan: '' }],
    ['not an object', 'ana', null],
    ['a list', [{ name: 'x' }], null],
  ];
  for (const [name, profile, identity] of rows) {
    assert.deepEqual(identityFromProfile(profile), identity, name);
    assert.deepEqual(tokenIdentity(`h.${b64url(profile)}.s`), identity, `${name}, from a token`);
  }
  // non-ASCII names survive the UTF-8 decoding
  assert.equal(tokenIdentity(`h.${b64url({ name: 'Zoë Ærø' })}.s`).displayName, 'Zoë Ærø');
  for (const bad of ['no-dots', `h.${b64url('not json')}.s`, 'h.%%%.s', `h.${Buffer.from('{"name":"x?>"}').toString('base64')}.s`, `h.${b64url(Buffer.from([0xff, 0xfe]))}.s`]) {
    assert.equal(tokenIdentity(bad), null, bad);
  }
});

test('the hosted chat carries the cloud token to a loopback engine only', async () => {
  const { streamChat } = await load('finish/chat.js');
  const { preferEffectiveEngineUrl } = await load('engine/engine_access.js');
  for (const [engine, authorization] of [['http://127.0.0.1:8765', 'Bearer tok.en'], ['http://192.168.1.9:8765', undefined]]) {
    const { fetched } = fake_shell({ engine_url_local: engine, engine_url: engine });
    preferEffectiveEngineUrl();
    await streamChat({ messages: [] }, () => {}, undefined, { cloud: true, token: 'tok.en' });
    assert.deepEqual(fetched, [{ url: `${engine}/api/chat/hosted-relay`, authorization }], engine);
  }
});
