// Runs the shared fake engine (tests/kit/fake_engine/server.mjs) for a page test and drives it.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { spawn_listening } from './spawn_listening.mjs';

const server_script = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../kit/fake_engine/server.mjs');

export async function start_fake_engine() {
  const server = await spawn_listening(process.execPath, [server_script]);
  const url = `http://127.0.0.1:${server.port}`;
  async function control(method, control_path, body) {
    const reply = await fetch(url + '/__fake/' + control_path, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!reply.ok) throw new Error(`fake engine ${control_path}: HTTP ${reply.status}`);
    return reply.json();
  }
  return {
    url,
    script: (routes) => control('POST', 'script', { routes }),
    state: (changes) => control('POST', 'state', changes),
    health: (changes) => control('POST', 'health', changes),
    log: () => control('GET', 'log'),
    reset: () => control('POST', 'reset'),
    // Lets gated streams send `records` more records.
    step: (records = 1) => control('POST', 'step', { records }),
    // Requests the pages made, preflights left out, optionally only those to one path.
    async requests(only_path) {
      const all = (await control('GET', 'log')).filter((r) => r.method !== 'OPTIONS');
      return only_path ? all.filter((r) => r.path === only_path) : all;
    },
    stop: server.stop,
  };
}
