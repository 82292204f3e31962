#!/usr/bin/env node
// A stand-in for the local engine's HTTP API on 127.0.0.1, for page tests and C++ tests alike.
//
//   node server.mjs [--port N]      prints "listening PORT" as its first line of standard output
//   --tls-cert F --tls-key K        serve HTTPS with that PEM certificate and key
//   --hub                           the team server role: PUT /api/v1/network/policy, and the
//                                   imports of data_copy_routes.mjs, answer too
//
// Every engine endpoint the embedded pages call answers from a small in-memory engine (models,
// agents, health). Tests change it through the control API under /__fake/:
//   POST /__fake/script  {routes: [route, ...]}  scripted replies, checked before the built-in ones
//   POST /__fake/state   {...}                   merge into the in-memory engine (see default_state)
//   POST /__fake/health  {...}                   merge into the health reply; a null member removes it;
//                                                "http_status" sets the reply's status code
//   GET  /__fake/log                             every request so far (control requests excluded); `open`
//                                                is true while its reply is still being sent;
//                                                `closed_early` marks one whose connection closed
//                                                before its reply was complete
//   GET  /__fake/state                           the in-memory engine
//   POST /__fake/step    {records}               let gated streams send that many more records
//   POST /__fake/reset                           drop scripts, log and state
//
// A route: {method, path, query?, times?, status?, headers?, body?, delay_ms?, close?, stall?, stream?,
//   stream_delay_ms?, framing?, final_separator?, close_after?, hold_open?}
//   - method and path match exactly (query, when given, matches the raw query text without "?");
//     routes are tried in the order given; a route with `times` is used that many times, then dropped.
//   - body: an object or array is sent as JSON; a text is sent as is.
//   - close: "before_head" ends the connection without any reply; "mid_body" sends the head and
//     half the body, then ends the connection.
//   - stall: "mid_body" sends the head and half the body, then nothing more until the client leaves.
//   - stream: a list of records, each sent as "data: " + JSON (a text record is sent as is),
//     followed by a blank line; framing "crlf" uses "\r\n" line ends; final_separator false leaves
//     the last record without its blank line; close_after N ends the connection abruptly after N
//     records; hold_open true keeps the stream open after the last record until the client leaves;
//     stream_delay_ms waits between records; gated true sends each record after the first only
//     when a step was granted through POST /__fake/step {records: N} (N defaults to 1).
//
// With TOVANE_FAKE_ENGINE_SCRIPT naming a JSON file {state, routes}, the engine starts with that
// state merged in and those routes scripted, so a test can shape it before any page asks.
//
// The server stops by itself when the process that started it goes away.
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import { answer_membership } from './own_server_membership.mjs';
import { data_copy_routes } from './data_copy_routes.mjs';
import { answer_own_server_admin } from './own_server_admin.mjs';

const args = process.argv.slice(2);
let port = 0;
let tls_cert = null;
let tls_key = null;
let hub = false;
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--port' && i + 1 < args.length) port = Number(args[++i]);
  else if (args[i] === '--tls-cert' && i + 1 < args.length) tls_cert = fs.readFileSync(args[++i]);
  else if (args[i] === '--tls-key' && i + 1 < args.length) tls_key = fs.readFileSync(args[++i]);
  else if (args[i] === '--hub') hub = true;
}

function default_state() {
  return {
    hardware_tier: 'midden',
    // the models the engine recommends, in order
    catalog: [
      { id: 'qwen3:4b', role: 'fast', size_gb: 2.5 },
      { id: 'gemma3:4b', role: 'general', size_gb: 3.34 },
    ],
    installed: [],
    // percentages sent as progress records by a pull before its "done"
    pull_steps: [0, 35, 70, 100],
    pull_delay_ms: 0,
    ollama_version: '0.33.2',
    agents: [],
    memory: { total_model_ram_gb: 0, total_ram_gb: 16 },
  };
}

function default_health() {
  return {
    status: 'ok',
    engine: 'tovane',
    version: '2.1.15',
    pid: process.pid,
    commit: 'fake-engine',
    built_at: '2026-01-01T00:00:00Z',
    started_at: Math.floor(Date.now() / 1000),
  };
}

let state = default_state();
let health = default_health();
let health_status = 200;
let routes = [];
let log = [];
let next_agent = 1;
// Steps granted to gated streams, and the streams waiting for one.
let step_permits = 0;
// Projects, conversations and agent exports of the local data copy, and the team server's store.
const data_copy = data_copy_routes({ hub, agents: () => state.agents, send_json });

// The start-up script, when the environment names one.
if (process.env.TOVANE_FAKE_ENGINE_SCRIPT) {
  const start = JSON.parse(fs.readFileSync(process.env.TOVANE_FAKE_ENGINE_SCRIPT, 'utf8'));
  Object.assign(state, start.state || {});
  routes.push(...(start.routes || []));
}
let step_waiters = [];

function grant_steps(n) {
  step_permits += n;
  while (step_permits > 0 && step_waiters.length > 0) {
    step_permits -= 1;
    step_waiters.shift()();
  }
}

function next_step() {
  if (step_permits > 0) {
    step_permits -= 1;
    return Promise.resolve();
  }
  return new Promise((resolve) => step_waiters.push(resolve));
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function cors_headers(req) {
  return {
    'access-control-allow-origin': req.headers.origin || '*',
    'access-control-allow-methods': 'GET, POST, PUT, PATCH, DELETE, OPTIONS',
    'access-control-allow-headers': req.headers['access-control-request-headers'] || 'content-type, authorization',
    'access-control-allow-private-network': 'true',
    'access-control-max-age': '600',
    vary: 'Origin',
  };
}

function send_json(req, res, status, value) {
  const body = JSON.stringify(value);
  res.writeHead(status, { ...cors_headers(req), 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) });
  res.end(body);
}

// Resolves once the bytes were handed to the socket, so an abrupt close after it cannot drop them.
function write_flushed(res, data) {
  return new Promise((resolve) => res.write(data, () => resolve()));
}

function frame(record, crlf) {
  const nl = crlf ? '\r\n' : '\n';
  const text = typeof record === 'string' ? record : 'data: ' + JSON.stringify(record);
  return { text, sep: nl + nl };
}

async function send_stream(req, res, status, records, opts = {}) {
  res.writeHead(status, { ...cors_headers(req), 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
  const crlf = opts.framing === 'crlf';
  for (let i = 0; i < records.length; i++) {
    if (opts.close_after !== undefined && i >= opts.close_after) {
      res.socket?.destroy();
      return;
    }
    if (i > 0 && opts.delay_ms) await sleep(opts.delay_ms);
    if (i > 0 && opts.gated) await next_step();
    if (res.destroyed) return;
    const { text, sep } = frame(records[i], crlf);
    const last = i === records.length - 1;
    await write_flushed(res, last && opts.final_separator === false ? text : text + sep);
  }
  if (opts.close_after !== undefined && opts.close_after <= records.length) {
    res.socket?.destroy();
    return;
  }
  if (opts.hold_open) return;
  res.end();
}

function route_matches(route, method, path, query) {
  if ((route.method || 'GET').toUpperCase() !== method) return false;
  if (route.path !== path) return false;
  if (route.query !== undefined && route.query !== query) return false;
  return true;
}

async function answer_scripted(req, res, route) {
  if (route.delay_ms) await sleep(route.delay_ms);
  if (route.close === 'before_head') {
    req.socket.destroy();
    return;
  }
  const status = route.status ?? 200;
  if (route.stream) {
    await send_stream(req, res, status, route.stream, {
      framing: route.framing,
      final_separator: route.final_separator,
      close_after: route.close_after,
      hold_open: route.hold_open,
      delay_ms: route.stream_delay_ms,
      gated: route.gated,
    });
    return;
  }
  let body = '';
  let type = 'text/plain; charset=utf-8';
  if (route.body !== undefined && route.body !== null && typeof route.body === 'object') {
    body = JSON.stringify(route.body);
    type = 'application/json';
  } else if (route.body !== undefined && route.body !== null) {
    body = String(route.body);
  }
  const headers = { ...cors_headers(req), 'content-type': type, ...(route.headers || {}) };
  if (route.close === 'mid_body' || route.stall === 'mid_body') {
    const bytes = Buffer.from(body);
    res.writeHead(status, { ...headers, 'content-length': bytes.length });
    await write_flushed(res, bytes.subarray(0, Math.floor(bytes.length / 2)));
    if (route.stall === 'mid_body') return;
    res.socket?.destroy();
    return;
  }
  res.writeHead(status, { ...headers, 'content-length': Buffer.byteLength(body) });
  res.end(body);
}

function installed_record(id) {
  return { id, name: id, size_bytes: 1_000_000_000, size_gb: 1, digest: 'sha256:' + 'ab'.repeat(32) };
}

function pull_records(id) {
  const layer = 'pulling ' + '0123456789ab';
  const records = [{ type: 'progress', status: 'pulling manifest' }];
  for (const p of state.pull_steps) {
    records.push({ type: 'progress', status: layer, percent: p, completed: p * 10_000_000, total: 1_000_000_000 });
  }
  records.push({ type: 'done', model: id });
  return records;
}

async function pull(req, res, id) {
  await send_stream(req, res, 200, pull_records(id), { delay_ms: state.pull_delay_ms });
  if (!state.installed.includes(id)) state.installed.push(id);
}

function find_agent(id) {
  return state.agents.find((a) => String(a.id) === id);
}

// The built-in engine: answers every endpoint the pages call.
async function answer_builtin(req, res, method, path, url, json) {
  if (hub && answer_membership(req, res, method, path, json, state)) return;
  const key = method + ' ' + path;
  const segments = path.split('/').map((s) => {
    try {
      return decodeURIComponent(s);
    } catch {
      return s;
    }
  });
  switch (key) {
    case 'GET /':
      res.writeHead(200, { ...cors_headers(req), 'content-type': 'text/html; charset=utf-8' });
      res.end('<!doctype html><html lang="nl"><head><meta charset="utf-8"><title>Tovane engine</title></head>' +
        '<body><h1 id="fake-engine">Tovane engine</h1></body></html>');
      return;
    case 'GET /api/health':
      return send_json(req, res, health_status, health);
    case 'PUT /api/v1/network/policy':
      if (!hub) break;
      state.network_policy = json;
      return send_json(req, res, 200, json ?? {});
    case 'GET /api/ollama/status':
      return send_json(req, res, 200, { reachable: true, installed: state.ollama_version });
    case 'GET /api/system/ollama-version':
      return send_json(req, res, 200, { installed: state.ollama_version });
    case 'GET /api/setup/recommendations':
      return send_json(req, res, 200, {
        fit: { verdict: 'good', dimensions: { disk: 'ok', ram: 'ok' }, disk_free_gb: 200, ram_gb: 16, chip: 'Fake CPU' },
        models: state.catalog.map((m) => ({ ...m, is_installed: state.installed.includes(m.id) })),
      });
    case 'GET /api/setup/bundle-manifest':
      return send_json(req, res, 200, {
        manifest_version: 1,
        published_at: '2026-09-05',
        engine: { name: 'ollama', version: state.ollama_version, artifacts: {}, fallback_download_page: '' },
        models: state.catalog.map((m) => ({ id: m.id, role: m.role, size_gb: m.size_gb })),
        agent: { name: 'Vuviriro', role: 'general' },
      });
    case 'GET /api/models/installed':
      return send_json(req, res, 200, { models: state.installed.map(installed_record) });
    case 'GET /api/v1/models/fit': {
      const ids = (url.searchParams.get('ids') || '').split(',').filter(Boolean);
      return send_json(req, res, 200, { models: ids.map((id) => ({ id, fit: 'good' })) });
    }
    case 'GET /api/memory/status':
      return send_json(req, res, 200, state.memory);
    case 'GET /api/onboarding/recommended-models':
      return send_json(req, res, 200, {
        hardware_tier: state.hardware_tier,
        any_installed: state.installed.length > 0,
        models: state.catalog.map((m) => ({ id: m.id, role: m.role, installed: state.installed.includes(m.id) })),
      });
    case 'POST /api/models/pull':
      return pull(req, res, String(json?.name ?? ''));
    case 'POST /api/benchmark/run':
      return send_stream(req, res, 200, [{ type: 'progress', percent: 50 }, { type: 'complete' }]);
    case 'POST /api/benchmark/stop':
      return send_json(req, res, 200, {});
    case 'POST /api/setup/warmup':
      return send_stream(req, res, 200, [{ type: 'progress', percent: 100 }, { type: 'done' }]);
    case 'GET /api/v1/workers/assistant': {
      const agent = state.agents.find((a) => a.tovane);
      return agent ? send_json(req, res, 200, { agent, created: false }) : send_json(req, res, 404, { detail: 'Not Found' });
    }
    case 'GET /api/agents':
      return send_json(req, res, 200, state.agents);
    case 'POST /api/agents': {
      const agent = { ...(json && typeof json === 'object' ? json : {}), id: 'agent-' + next_agent++ };
      state.agents.push(agent);
      return send_json(req, res, 200, agent);
    }
    case 'POST /api/chat':
    case 'POST /api/chat/hosted-relay':
      return send_stream(req, res, 200, [
        { type: 'meta', routing: { model: state.catalog[0]?.id ?? 'model', reasoning: 'lokaal' }, proof: { local: true } },
        { type: 'chunk', content: 'Hallo, ' },
        { type: 'chunk', content: 'ik ben je assistent.' },
      ]);
    case 'GET /api/network/discover':
      return send_json(req, res, 200, { nodes: [], local_installs: [] });
    case 'GET /api/auth/nuvaro/proxy/me':
      return send_json(req, res, 401, { detail: 'Not authenticated' });
    case 'GET /api/v1/models/updates':
    case 'GET /api/model-updates':
      return send_json(req, res, 200, { updates: [] });
    case 'GET /api/capabilities':
      return send_json(req, res, 200, { models: state.installed.map((id) => ({ id })) });
  }
  // Endpoints with an id in the path: /api/models/{id}/update, /api/models/{id}/deactivate,
  // /api/v1/models/{id}/manifest, /api/agents/{id}, /api/v1/agents/{id}/worker.
  if (method === 'POST' && segments.length === 5 && segments[1] === 'api' && segments[2] === 'models') {
    const id = segments[3];
    if (segments[4] === 'update') return pull(req, res, id);
    if (segments[4] === 'deactivate') return send_json(req, res, 200, { ok: true });
  }
  if (method === 'GET' && segments.length === 6 && path.startsWith('/api/v1/models/') && segments[5] === 'manifest') {
    const id = segments[4];
    if (!state.installed.includes(id)) return send_json(req, res, 404, { detail: 'Not Found' });
    return send_json(req, res, 200, { manifest: { digest: 'sha256:' + 'ab'.repeat(32), digest_short: 'abababababab' } });
  }
  if (method === 'PATCH' && segments.length === 4 && segments[2] === 'agents') {
    const agent = find_agent(segments[3]);
    if (!agent) return send_json(req, res, 404, { detail: 'Not Found' });
    Object.assign(agent, json && typeof json === 'object' ? json : {});
    return send_json(req, res, 200, agent);
  }
  if (method === 'PATCH' && segments.length === 6 && path.startsWith('/api/v1/agents/') && segments[5] === 'worker') {
    const agent = find_agent(segments[4]);
    if (!agent) return send_json(req, res, 404, { detail: 'Not Found' });
    agent.worker = json;
    return send_json(req, res, 200, { ok: true });
  }
  send_json(req, res, 404, { detail: 'Not Found' });
}

function parse_json(text) {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

async function answer_control(req, res, method, path, json) {
  switch (method + ' ' + path) {
    case 'POST /__fake/script':
      routes.push(...(Array.isArray(json) ? json : json?.routes ?? []));
      return send_json(req, res, 200, { routes: routes.length });
    case 'POST /__fake/state':
      Object.assign(state, json || {});
      return send_json(req, res, 200, state);
    case 'GET /__fake/state':
      return send_json(req, res, 200, state);
    case 'POST /__fake/health':
      for (const [k, v] of Object.entries(json || {})) {
        if (k === 'http_status') health_status = Number(v);
        else if (v === null) delete health[k];
        else health[k] = v;
      }
      return send_json(req, res, 200, health);
    case 'GET /__fake/log':
      return send_json(req, res, 200, log);
    case 'POST /__fake/step':
      grant_steps(Number(json?.records ?? 1));
      return send_json(req, res, 200, { permits: step_permits, waiting: step_waiters.length });
    case 'POST /__fake/reset':
      grant_steps(step_waiters.length);
      step_permits = 0;
      state = default_state();
      health = default_health();
      health_status = 200;
      routes = [];
      log = [];
      next_agent = 1;
      data_copy.reset();
      return send_json(req, res, 200, {});
  }
  if (await data_copy.control(req, res, method, path, json)) return;
  send_json(req, res, 404, { detail: 'unknown control path' });
}

const handle = (req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', async () => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const method = req.method.toUpperCase();
    const path = url.pathname;
    const query = url.search.startsWith('?') ? url.search.slice(1) : '';
    const body = Buffer.concat(chunks).toString('utf8');
    const json = parse_json(body);
    try {
      if (path.startsWith('/__fake/')) {
        if (method === 'OPTIONS') {
          res.writeHead(204, cors_headers(req));
          res.end();
          return;
        }
        return await answer_control(req, res, method, path, json);
      }
      const entry = { method, path, query, target: req.url, headers: req.headers, body, json, time: Date.now(), open: true };
      log.push(entry);
      res.on('close', () => {
        entry.open = false;
        if (!res.writableFinished) entry.closed_early = true;
      });
      if (method === 'OPTIONS') {
        res.writeHead(204, cors_headers(req));
        res.end();
        return;
      }
      const index = routes.findIndex((r) => route_matches(r, method, path, query));
      if (index >= 0) {
        const route = routes[index];
        if (route.times !== undefined && --route.times <= 0) routes.splice(index, 1);
        return await answer_scripted(req, res, route);
      }
      if (await data_copy.answer(req, res, method, path, json)) return;
      if (answer_own_server_admin(res, method, path, hub, (status, value) => send_json(req, res, status, value))) return;
      await answer_builtin(req, res, method, path, url, json);
    } catch (e) {
      if (!res.headersSent) send_json(req, res, 500, { detail: String(e) });
      else res.socket?.destroy();
    }
  });
};
const server = tls_cert && tls_key ? https.createServer({ cert: tls_cert, key: tls_key }, handle) : http.createServer(handle);

// Keep-alive connections must not hold the process open after a stop.
server.keepAliveTimeout = 1000;

server.listen(port, '127.0.0.1', () => {
  process.stdout.write('listening ' + server.address().port + '\n');
});

const parent = process.ppid;
setInterval(() => {
  if (process.ppid !== parent) process.exit(0);
}, 500).unref();
for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(signal, () => process.exit(0));
