// Builds the wizard into one script, one style sheet and content-hashed assets with relative addresses.
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

const fontNames = [
  [/^geist-mono-latin-wght-normal/, 'GeistMono-500'],
  [/^geist-latin-wght-normal/, 'Geist-400'],
];

function assetFileName(info) {
  const base = (info.name ?? '').split('/').pop();
  for (const [pattern, name] of fontNames) {
    if (pattern.test(base)) return `assets/${name}-[hash][extname]`;
  }
  return 'assets/[name]-[hash][extname]';
}

// The link allowlist's hosts, as the shell's build settings name them (build.sh passes them on).
const linkHosts = ['TOVANE_SITE_HOST', 'TOVANE_DOCS_HOST', 'TOVANE_NUVARO_HOST', 'TOVANE_OLLAMA_HOST'].map((name) => {
  const host = process.env[name];
  if (!host) throw new Error(`${name} is not set: build the wizard with build.sh`);
  return host;
});

// The cloud service's host, from the same build settings.
const cloudHost = process.env.TOVANE_CLOUD_HOST;
if (!cloudHost) throw new Error('TOVANE_CLOUD_HOST is not set: build the wizard with build.sh');

export default defineConfig({
  base: './',
  define: { __TOVANE_LINK_HOSTS__: JSON.stringify(linkHosts), __TOVANE_CLOUD_HOST__: JSON.stringify(cloudHost) },
  esbuild: { jsx: 'automatic' },
  // the page's icons are copied beside it by build.sh, from the boot folder that owns the logo mark
  publicDir: false,
  resolve: {
    alias: {
      '@fonts': fileURLToPath(new URL('./node_modules/@fontsource-variable', import.meta.url)),
      '@boot': process.env.TOVANE_BOOT_DIR || fileURLToPath(new URL('..', import.meta.url)),
    },
  },
  build: {
    outDir: process.env.TOVANE_SETUP_OUT || 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: assetFileName,
      },
    },
  },
});
