// The fake engine's data for the copy of the local data into the own team server.
//
// Local engine role (both roles answer these):
//   GET  /api/projects[?archived=1]        [{id, name}] of the projects, or of the archived ones
//   GET  /api/projects/{id}                the whole project record
//   GET  /api/conversations                [{id, title}] of the conversations
//   GET  /api/conversations/{id}           the whole conversation record
//   POST /api/agents/{id}/export           the agent's export document (exports[id], else one made
//                                          from the agent of the engine's state)
//   A record is found by the single, percent-decoded path segment after the collection; an
//   unknown one gets 404 with a plain text body. The log holds each raw request target.
// Team server role (--hub):
//   POST /api/import/records               {kind: [records]}: stores each record by kind and id
//                                          (a record without a string id by its JSON text); a
//                                          record received again replaces the stored one and is
//                                          counted in `repeats`
//   POST /api/agents/import                stores the document under kind "agents"
// Control:
//   POST /__fake/data  {projects, archived_projects, conversations: [records], exports: {id: doc},
//                       generate: {projects|archived_projects|conversations: [{count, bytes, prefix}]},
//                       exit_after_conversations: N}
//                      adds records (replacing those with the same id); generate makes `count`
//                      records of about `bytes` bytes each with ids prefix0, prefix1, ...;
//                      exit_after_conversations ends the process once N conversation records
//                      were sent (an engine that stops in the middle of a copy)
//   POST /__fake/hold  {path, count}       holds the next `count` requests to this path (any
//                                          route not scripted) until POST /__fake/release {path}
//   GET  /__fake/store                     {stored: {kind: [ids]}, received: {kind: n}, repeats,
//                                          imports: [{path, kinds: {kind: n}, authorization}], held}

const collections = ['projects', 'archived_projects', 'conversations'];

function empty_data() {
  return {
    projects: new Map(),
    archived_projects: new Map(),
    conversations: new Map(),
    exports: new Map(),
    exit_after_conversations: null,
    conversations_sent: 0,
  };
}

function empty_store() {
  return { stored: new Map(), received: {}, repeats: 0, imports: [] };
}

function generated(spec, kind) {
  const out = [];
  const prefix = spec.prefix ?? kind.slice(0, 1);
  for (let i = 0; i < (spec.count ?? 0); i++) {
    const id = prefix + i;
    const record = { id, kind, title: kind + ' ' + i, text: '' };
    const pad = Math.max(0, (spec.bytes ?? 0) - JSON.stringify(record).length);
    record.text = 'x'.repeat(pad);
    out.push(record);
  }
  return out;
}

// The one path segment after `prefix` (and before `suffix`), decoded; null when there is not exactly one.
function segment_after(target, prefix, suffix = '') {
  const path = target.split('?')[0];
  if (!path.startsWith(prefix) || !path.endsWith(suffix)) return null;
  const raw = path.slice(prefix.length, path.length - suffix.length);
  if (raw.length === 0 || raw.includes('/')) return null;
  try {
    return decodeURIComponent(raw);
  } catch {
    return null;
  }
}

function store_key(record) {
  return record && typeof record === 'object' && typeof record.id === 'string' ? record.id : JSON.stringify(record);
}

export function data_copy_routes({ hub, agents, send_json }) {
  let data = empty_data();
  let store = empty_store();
  // path -> {count, waiting: [resolve]}
  let holds = new Map();

  function not_found(res) {
    res.writeHead(404, { 'content-type': 'text/plain' });
    res.end('no such record');
  }

  function keep(kind, record) {
    if (!store.stored.has(kind)) store.stored.set(kind, new Map());
    const kept = store.stored.get(kind);
    const key = store_key(record);
    if (kept.has(key)) store.repeats += 1;
    kept.set(key, record);
    store.received[kind] = (store.received[kind] ?? 0) + 1;
  }

  async function held(path) {
    const hold = holds.get(path);
    if (!hold || hold.count <= 0) return;
    hold.count -= 1;
    await new Promise((resolve) => hold.waiting.push(resolve));
  }

  function local_answer(req, res, method, target) {
    const path = target.split('?')[0];
    if (method === 'GET' && path === '/api/projects') {
      const archived = target.endsWith('?archived=1');
      const records = data[archived ? 'archived_projects' : 'projects'];
      send_json(req, res, 200, [...records.values()].map((p) => ({ id: p.id, name: p.name ?? p.title ?? '' })));
      return true;
    }
    if (method === 'GET' && path === '/api/conversations') {
      send_json(req, res, 200, [...data.conversations.values()].map((c) => ({ id: c.id, title: c.title ?? '' })));
      return true;
    }
    const project = method === 'GET' ? segment_after(target, '/api/projects/') : null;
    if (project !== null) {
      const record = data.projects.get(project) ?? data.archived_projects.get(project);
      record ? send_json(req, res, 200, record) : not_found(res);
      return true;
    }
    const conversation = method === 'GET' ? segment_after(target, '/api/conversations/') : null;
    if (conversation !== null) {
      const record = data.conversations.get(conversation);
      if (!record) {
        not_found(res);
        return true;
      }
      send_json(req, res, 200, record);
      data.conversations_sent += 1;
      if (data.exit_after_conversations !== null && data.conversations_sent >= data.exit_after_conversations) {
        res.on('finish', () => process.exit(0));
      }
      return true;
    }
    const agent_id = method === 'POST' ? segment_after(target, '/api/agents/', '/export') : null;
    if (agent_id !== null) {
      const agent = agents().find((a) => String(a.id) === agent_id);
      const document = data.exports.get(agent_id) ?? (agent ? { format: 'tovane-agent', version: 1, agent } : null);
      document ? send_json(req, res, 200, document) : not_found(res);
      return true;
    }
    return false;
  }

  async function hub_answer(req, res, method, path, json) {
    if (method !== 'POST' || (path !== '/api/import/records' && path !== '/api/agents/import')) return false;
    const kinds = {};
    if (path === '/api/agents/import') {
      keep('agents', json);
      kinds.agents = 1;
    } else {
      for (const [kind, records] of Object.entries(json ?? {})) {
        const list = Array.isArray(records) ? records : [];
        for (const record of list) keep(kind, record);
        kinds[kind] = list.length;
      }
    }
    store.imports.push({ path, kinds, authorization: req.headers.authorization ?? null });
    send_json(req, res, 200, { imported: kinds });
    return true;
  }

  return {
    // Answers a request of the data copy; false when it is none.
    async answer(req, res, method, path, json) {
      await held(path);
      if (hub && (await hub_answer(req, res, method, path, json))) return true;
      return local_answer(req, res, method, req.url);
    },
    // Answers a control request of the data copy; false when it is none.
    async control(req, res, method, path, json) {
      if (method === 'POST' && path === '/__fake/data') {
        for (const kind of collections) {
          const added = [...(json?.[kind] ?? [])];
          for (const spec of json?.generate?.[kind] ?? []) added.push(...generated(spec, kind));
          for (const record of added) data[kind].set(String(record.id), record);
        }
        for (const [id, doc] of Object.entries(json?.exports ?? {})) data.exports.set(id, doc);
        if (json?.exit_after_conversations !== undefined) data.exit_after_conversations = json.exit_after_conversations;
        send_json(req, res, 200, Object.fromEntries(collections.map((k) => [k, data[k].size])));
        return true;
      }
      if (method === 'POST' && path === '/__fake/hold') {
        holds.set(String(json?.path), { count: Number(json?.count ?? 1), waiting: [] });
        send_json(req, res, 200, {});
        return true;
      }
      if (method === 'POST' && path === '/__fake/release') {
        const hold = holds.get(String(json?.path));
        holds.delete(String(json?.path));
        for (const resolve of hold?.waiting ?? []) resolve();
        send_json(req, res, 200, { released: hold?.waiting.length ?? 0 });
        return true;
      }
      if (method === 'GET' && path === '/__fake/store') {
        const stored = {};
        for (const [kind, kept] of store.stored) stored[kind] = [...kept.keys()];
        let waiting = 0;
        for (const hold of holds.values()) waiting += hold.waiting.length;
        send_json(req, res, 200, { stored, received: store.received, repeats: store.repeats, imports: store.imports, held: waiting });
        return true;
      }
      return false;
    },
    reset() {
      for (const hold of holds.values()) for (const resolve of hold.waiting) resolve();
      holds = new Map();
      data = empty_data();
      store = empty_store();
    },
  };
}
