// The wizard's bridge helpers, link opener, plug-in module and pure derivations, loaded from the
// wizard's sources into node with a stand-in window.
import { beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { fake_window, load_wizard_source as load } from '../lib/node_window.mjs';

let warnings = [];
beforeEach(() => {
  warnings = [];
  console.warn = (...args) => warnings.push(args);
});

test('invokeShellSoft and invokeShell with and without the bridge', async () => {
  const bridge = await load('shell/bridge.js');
  const { calls } = fake_window({ good: { x: 1 }, bad: { reject: 'kapot' }, typed: { reject: { kind: 'net', detail: 'down' } } });
  assert.equal(bridge.hasShellBridge(), true);
  assert.deepEqual(await bridge.invokeShellSoft('good'), { x: 1 });
  assert.equal(await bridge.invokeShellSoft('bad', { a: 1 }), null);
  assert.deepEqual(warnings, [['[surface] invoke bad failed:', 'kapot']]);
  assert.deepEqual(calls, [['good', {}], ['bad', { a: 1 }]]);
  await assert.rejects(bridge.invokeShell('bad'), (e) => e === 'kapot');
  await assert.rejects(bridge.invokeShell('typed'), (e) => e.kind === 'net' && e.detail === 'down');

  globalThis.window = {};
  assert.equal(bridge.hasShellBridge(), false);
  assert.equal(await bridge.invokeShellSoft('good'), null);
  await assert.rejects(bridge.invokeShell('good'), (e) => e.code === bridge.missingBridgeCode);
});

test('listenShell: a cancel before the shell confirms unlistens as soon as it does', async () => {
  const bridge = await load('shell/bridge.js');
  let confirm;
  let unlistened = 0;
  fake_window();
  window.__TOVANE_SHELL__.event = {
    listen: () => new Promise((resolve) => { confirm = () => resolve(() => { unlistened++; }); }),
  };
  const cancel = bridge.listenShell('tovane://x', () => {});
  cancel();
  assert.equal(unlistened, 0);
  confirm();
  await new Promise((r) => setImmediate(r));
  assert.equal(unlistened, 1);

  // confirmed first, cancelled later; cancelling twice unlistens once; a failing unlisten is swallowed
  window.__TOVANE_SHELL__.event = { listen: async () => () => { unlistened++; throw new Error('gone'); } };
  const later = bridge.listenShell('tovane://x', () => {});
  await new Promise((r) => setImmediate(r));
  later();
  later();
  assert.equal(unlistened, 2);

  // no event part, or a refused subscription: nothing to cancel, nothing thrown
  delete window.__TOVANE_SHELL__.event;
  bridge.listenShell('tovane://x', () => {})();
  window.__TOVANE_SHELL__.event = { listen: () => Promise.reject(new Error('no')) };
  bridge.listenShell('tovane://x', () => {})();
  await new Promise((r) => setImmediate(r));
});

test('withTimeCap, errorText', async () => {
  const { withTimeCap, errorText } = await load('shell/bridge.js');
  assert.equal(await withTimeCap(() => Promise.resolve(7), 50, 'late'), 7);
  assert.equal(await withTimeCap(() => new Promise(() => {}), 10, 'late'), 'late');
  assert.equal(await withTimeCap(() => Promise.reject(new Error('x')), 1000, 'failed'), 'failed');
  assert.equal(await withTimeCap(() => { throw new Error('sync'); }, 1000, 'thrown'), 'thrown');
  assert.deepEqual(
    ['text', { kind: 'perm', detail: 'cancelled' }, new Error('boom'), { message: 'm', detail: null }, null, 12].map(errorText),
    ['text', 'cancelled', 'boom', 'm', 'null', '12'],
  );
});

test('openExternal: through the shell, and a fallback that keeps to the shell\'s allowlist', async () => {
  const { openExternal } = await load('shell/external.js');
  let { calls, opened } = fake_window();
  await openExternal('https://ollama.com/download');
  assert.deepEqual(calls, [['open_external', { url: 'https://ollama.com/download' }]]);
  assert.deepEqual(opened, []);

  // the shell refuses: the page opens allowed addresses itself, and refuses the others too
  ({ calls, opened } = fake_window({ open_external: { reject: 'url not in allowlist: x' } }));
  await openExternal('https://www.ollama.com/?a=1');
  assert.deepEqual(opened, [['https://www.ollama.com/?a=1', '_blank', 'noopener']]);
  for (const url of ['https://evil.example/', 'https://ollama.com.evil.example/', 'https://ollama.com:8443/', 'https://ollama.com@evil.example', 'HTTPS://ollama.com/', 'javascript:alert(1)']) {
    await assert.rejects(openExternal(url), { message: `url not in allowlist: ${url}` }, url);
  }
  assert.equal(opened.length, 1);

  // without the bridge the same rule holds
  globalThis.window = { open: (...args) => opened.push(args) };
  await openExternal('https://ollama.com');
  await assert.rejects(openExternal('http://ollama.com/'));
  assert.deepEqual(opened.map((o) => o[0]), ['https://www.ollama.com/?a=1', 'https://ollama.com']);
});

test('the plug-in module: error messages and codes', async () => {
  const { pluginErrorMessage: message, pluginErrorCode: code, invokePlugin } = await load('shell/plugin.js');
  const rows = [
    // [value, message, code]
    [null, '', ''],
    [undefined, '', ''],
    ['not_paired: no device', 'not_paired: no device', 'not_paired'],
    ['cancelled', 'cancelled', 'cancelled'],
    ['cancelled :', 'cancelled :', 'cancelled'],
    ['Cancelled: by user', 'Cancelled: by user', ''],
    ['two words', 'two words', ''],
    [new Error('web_auth: refused'), 'web_auth: refused', 'web_auth'],
    [Object.assign(new Error(''), { name: 'TypeError' }), 'TypeError', ''],
    [{ error: { message: 'inner_fail: x' } }, 'inner_fail: x', 'inner_fail'],
    [{ message: '', reason: 'busy' }, 'busy', 'busy'],
    [{ code: 42, other: 1 }, '{"code":42,"other":1}', ''],
    [{}, 'plugin_error', 'plugin_error'],
    [7, '7', ''],
  ];
  for (const [value, m, c] of rows) {
    assert.equal(message(value), m, String(m));
    assert.equal(code(value), c, String(m));
  }
  fake_window({ 'plugin:tovane-pair|web_auth': { reject: { error: 'not_supported: no plug-in' } } });
  await assert.rejects(invokePlugin('plugin:tovane-pair|', 'web_auth', { url: 'u' }), (e) =>
    e instanceof Error && e.message === 'not_supported: no plug-in' && e.code === 'not_supported');
});

test('the old connection-link record moves to its new key, normalised', async () => {
  const { migrateLinkRecord } = await load('shell/link_record.js');
  const storage = (items) => {
    const map = new Map(Object.entries(items));
    return {
      map,
      getItem: (k) => (map.has(k) ? map.get(k) : null),
      setItem: (k, v) => map.set(k, String(v)),
      removeItem: (k) => map.delete(k),
    };
  };
  const rows = [
    [{ kind: 'desktop', at: 5, n: 'laptop' }, { kind: 'paired', at: '', n: 'laptop', chosen: true }],
    [{ kind: 'cloud', at: '2026', chosen: 'yes' }, { kind: 'cloud', at: '2026', n: '', chosen: false }],
    [{ kind: 'phone' }, null],
  ];
  for (const [old, expected] of rows) {
    const s = storage({ 'tovane-link': JSON.stringify(old) });
    migrateLinkRecord(s);
    assert.equal(s.getItem('tovane-link'), null);
    assert.deepEqual(JSON.parse(s.getItem('tovane_link')), expected);
  }
  const kept = storage({ 'tovane-link': '{"kind":"server"}', tovane_link: '{"kind":"cloud"}' });
  migrateLinkRecord(kept);
  assert.deepEqual([...kept.map], [['tovane_link', '{"kind":"cloud"}']]);
  const broken = storage({ 'tovane-link': '{not json' });
  migrateLinkRecord(broken);
  assert.deepEqual([...broken.map], []);
  migrateLinkRecord({ getItem() { throw new Error('denied'); } });
});

test('derivations: versions, blocks, fits, the engine facts and the space needed', async () => {
  fake_window();
  const c = await load('discovery/catalog.js');
  const { builtinBundleManifest } = await load('discovery/bundle_manifest.js');
  assert.deepEqual(
    [['v0.33.2', '0.33.1'], ['0.33', '0.33.0'], ['0.34', undefined], ['0.34', ''], ['1.10', '1.9'], ['0.33.1', '0.33.2'], ['1.2rc', '1.1']]
      .map(([a, b]) => c.isNewerVersion(a, b)),
    [true, false, false, false, true, false, true],
  );
  assert.equal(c.localBlock({ verdict: 'nofit', dimensions: { disk: 'no', ram: 'no' }, ram_gb: 8 }).kind, 'ram');
  assert.deepEqual(c.localBlock({ verdict: 'nofit', dimensions: { disk: 'no' }, disk_free_gb: 3 }), { kind: 'disk', free: 3 });
  assert.equal(c.localBlock({ verdict: 'good', dimensions: { disk: 'no' } }), null);
  assert.deepEqual(['good', 'tight', 'no', 'odd'].map(c.fitLevel), ['ok', 'slow', 'no', undefined]);
  assert.deepEqual(['creative', 'speed', 'code_generation', 'translation', 'speech-to-text', 'reasoning', 'anything'].map(c.roleLabel), [
    'Schrijven en samenvatten', 'Snelle, korte vragen', 'Code', 'Vertalen', 'Gesprekken uitschrijven', 'Grondig nadenken, langzamer', 'Algemene vragen',
  ]);
  assert.deepEqual([c.platformArtifactKey('win'), c.platformArtifactKey('mac'), c.platformArtifactKey('ios')], ['windows-x86_64', 'darwin-aarch64', 'darwin-aarch64']);

  // nothing loaded yet: the built-in catalogue, and an engine needed exactly when the bridge is there;
  // the built-in artifacts still carry placeholder digests, so no download is offered from them
  const before = c.deriveDiscovery({}, { os: 'win', bridge: true, selection: null });
  assert.deepEqual(before.catalog.map((e) => [e.id, e.rec]), [['qwen3:4b', true], ['gemma3:4b', true], ['qwen2.5-coder:7b', false]]);
  assert.deepEqual([before.needsEngine, before.offlineManifest, before.engineArt, before.engineGb], [true, true, null, 0]);
  assert.ok(Math.abs(before.needGb - 7.84) < 1e-9, String(before.needGb));
  assert.equal(c.deriveDiscovery({}, { os: 'win', bridge: false, selection: null }).needsEngine, false);
  // the same manifest with a real digest offers its archive
  const real = { ...builtinBundleManifest.engine.artifacts['windows-x86_64'], sha256: 'ab'.repeat(32) };
  const manifest = { ...builtinBundleManifest, engine: { ...builtinBundleManifest.engine, artifacts: { 'windows-x86_64': real } } };
  const offered = c.deriveDiscovery({ manifest }, { os: 'win', bridge: true, selection: null });
  assert.deepEqual([offered.engineArt, offered.engineGb], [real, 1.393]);
  assert.ok(Math.abs(offered.needGb - 9.233) < 1e-9, String(offered.needGb));

  // an Ollama older than the manifest's engine needs the engine only with the bridge
  const older = { ollama: { installed: true }, ollamaVersion: '0.33.1', manifest };
  assert.deepEqual(['engineNewer', 'needsEngine'].map((k) => c.deriveDiscovery(older, { os: 'win', bridge: true, selection: null })[k]), [true, true]);
  assert.deepEqual(['engineNewer', 'needsEngine'].map((k) => c.deriveDiscovery(older, { os: 'win', bridge: false, selection: null })[k]), [false, false]);
  // and is kept when no archive with a real digest is offered
  const older_builtin = { ...older, manifest: undefined };
  assert.deepEqual(['engineNewer', 'needsEngine'].map((k) => c.deriveDiscovery(older_builtin, { os: 'win', bridge: true, selection: null })[k]), [false, false]);
  // an unknown Ollama needs nothing
  const unknown = c.deriveDiscovery({ ollama: { installed: null } }, { os: 'win', bridge: true, selection: [] });
  assert.deepEqual([unknown.needsEngine, unknown.engineNewer, unknown.selection, unknown.needGb], [false, false, [], 2]);

  // the smallest installed chat model, embedding models left out, a missing size counting as 0
  const installed = [{ id: 'big', size_bytes: 9e9 }, { id: 'nomic-embed', size_bytes: 1 }, { id: 'small', size_bytes: 2e9 }];
  assert.equal(c.deriveDiscovery({ installed }, { os: 'win', bridge: true, selection: null }).smallest, 'small');
  assert.equal(c.deriveDiscovery({ installed: [...installed, { id: 'nosize' }] }, { os: 'win', bridge: true, selection: null }).smallest, 'nosize');
  assert.equal(c.deriveDiscovery({ installed: [{ id: 'x-embed' }] }, { os: 'win', bridge: true, selection: null }).smallest, null);

  // the built-in manifest
  assert.equal(builtinBundleManifest.engine.artifacts['windows-x86_64'].url,
    'https://github.com/ollama/ollama/releases/download/v0.33.2/ollama-windows-amd64.zip');
  assert.deepEqual(builtinBundleManifest.engine.artifacts['darwin-x86_64'], builtinBundleManifest.engine.artifacts['darwin-aarch64']);
  for (const art of Object.values(builtinBundleManifest.engine.artifacts)) assert.match(art.sha256, /^[0-9a-f]{64}$/);
});

test('number formats: one decimal with halves rounded up, and the folder of an executable', async () => {
  fake_window();
  const { formatDecimal, formatGb, engineFolder } = await load('format.js');
  const { getLang } = await load('lang/lang.js');
  assert.equal(getLang(), 'en', 'node has no stored choice and no browser tag');
  assert.deepEqual([1.25, 1.45, 5.616, 7.233, 0.05, 12.34, 'x', NaN, -0.04].map(formatDecimal), ['1.3', '1.5', '5.6', '7.2', '0.1', '12.3', '0.0', '0.0', '0.0']);
  assert.equal(formatGb(2.5), '2.5 GB');
  assert.deepEqual(
    ['C:\\Program Files\\Ollama\\ollama.exe', '/Applications/Ollama.app/Contents/Resources/ollama', 'C:\\x\\Contents\\Resources\\o.exe', 'ollama', '', undefined].map(engineFolder),
    ['C:\\Program Files\\Ollama', '/Applications/Ollama.app', 'C:\\x', '', undefined, undefined],
  );
});
