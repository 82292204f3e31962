// Serves the embedded asset set to the page tests on http://127.0.0.1:PORT/.
// With TOVANE_ASSET_SERVER (the program that answers through the shell's own asset lookup) it runs
// that program; otherwise it serves the staged asset root TOVANE_ASSET_ROOT with the same rules.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { spawn_listening } from './spawn_listening.mjs';

const content_types = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/vnd.microsoft.icon',
  '.woff2': 'application/font-woff',
};

function lookup(root, url_path) {
  let p = url_path.split(/[?#]/)[0];
  if (p.endsWith('/')) p = p.slice(0, -1);
  try {
    p = decodeURIComponent(p);
  } catch {
    // keep it undecoded: it then misses and falls back like any unknown path
  }
  p = p.replace(/^\//, '') || 'index.html';
  for (const candidate of [p, p + '.html', p + '/index.html', 'index.html']) {
    const file = path.join(root, candidate);
    if (!file.startsWith(root + path.sep)) continue;
    if (fs.existsSync(file) && fs.statSync(file).isFile()) return file;
  }
  return null;
}

export async function serve_folder(root) {
  root = path.resolve(root);
  const server = http.createServer((req, res) => {
    const file = lookup(root, req.url);
    if (!file) {
      res.writeHead(404);
      res.end();
      return;
    }
    const body = fs.readFileSync(file);
    res.writeHead(200, { 'content-type': content_types[path.extname(file)] ?? 'application/octet-stream', 'content-length': body.length });
    res.end(body);
  });
  server.keepAliveTimeout = 500;
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    stop: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}

export function asset_root() {
  const root = process.env.TOVANE_ASSET_ROOT;
  if (!root || !fs.existsSync(path.join(root, 'index.html'))) {
    throw new Error('TOVANE_ASSET_ROOT must name the built asset root (run the build first)');
  }
  return root;
}

// Starts serving the asset set; resolves to {origin, stop}.
export async function start_asset_server() {
  const program = process.env.TOVANE_ASSET_SERVER;
  const server = program && fs.existsSync(program) ? await spawn_listening(program, []) : await serve_folder(asset_root());
  return { origin: `http://127.0.0.1:${server.port}`, stop: server.stop };
}
