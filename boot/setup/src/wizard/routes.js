// Routes, their rail steps, and which step each screen lights.

export const routeSteps = {
  local: ['menu', 'engine', 'run', 'worker', 'prompt'],
  cloud: ['menu', 'cloud', 'worker', 'prompt'],
  server: ['menu', 'server', 'worker', 'prompt'],
  update: ['update', 'update-run', 'done'],
};

export const stepLabels = {
  menu: 'Kiezen',
  engine: 'Rekenmotor',
  run: 'Installeren',
  worker: 'Karu',
  prompt: 'Eerste vraag',
  cloud: 'Aanmelden',
  server: 'Verbinden',
  update: 'Bijwerken',
  'update-run': 'Installeren',
  done: 'Klaar',
};

export const screenLights = {
  checking: 'update',
  menu: 'menu',
  plan: 'menu',
  engine: 'engine',
  run: 'run',
  'err-net': 'run',
  'err-space': 'run',
  'err-perm': 'engine',
  cloud: 'cloud',
  server: 'server',
  worker: 'worker',
  prompt: 'prompt',
  done: null,
  update: 'update',
  'update-run': 'update-run',
};

// "update" only for the exact fragment; else the shell's global; else "fresh".
export function setupMode(hash, injected) {
  if (hash === '#update') return 'update';
  if (typeof injected === 'string' && injected !== '') return injected;
  return 'fresh';
}

export function firstScreen(mode, hash) {
  if (mode === 'update') return { screen: 'checking', route: hash === '#server' ? 'server' : 'local' };
  if (hash === '#server') return { screen: 'server', route: 'server' };
  return { screen: 'menu', route: 'local' };
}

export function displayedRoute(screen, route) {
  if (screen === 'checking' || screen.startsWith('update') || (screen === 'done' && route === 'update')) return 'update';
  return routeSteps[route] ? route : 'local';
}
