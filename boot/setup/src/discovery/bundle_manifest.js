// The bundle manifest built into the wizard, used while the engine offers none.
// The sha256 values are placeholders: they must be replaced by the digests of the published archives.
const pendingDigest = '0'.repeat(64);

// Whether an artifact still carries the placeholder digest, which no download can match.
export const hasPendingDigest = (artifact) => artifact?.sha256 === pendingDigest;
const releases = 'https://github.com/ollama/ollama/releases/download/v0.33.2';
const darwin = { url: `${releases}/ollama-darwin.tgz`, sha256: pendingDigest, size_mb: 151 };

export const builtinBundleManifest = Object.freeze({
  manifest_version: 1,
  published_at: '2026-09-05',
  engine: {
    name: 'ollama',
    version: '0.33.2',
    artifacts: {
      'darwin-aarch64': darwin,
      'darwin-x86_64': { ...darwin },
      'windows-x86_64': { url: `${releases}/ollama-windows-amd64.zip`, sha256: pendingDigest, size_mb: 1393 },
    },
    fallback_download_page: 'https://ollama.com/download',
  },
  models: [
    { id: 'qwen3:4b', role: 'fast', size_gb: 2.5 },
    { id: 'gemma3:4b', role: 'general', size_gb: 3.34 },
    { id: 'qwen2.5-coder:7b', role: 'coding', size_gb: 4.68, optional: true },
  ],
  agent: { name: 'Vuviriro', role: 'general' },
  voice: {
    id: 'large-v3-turbo-q5_0',
    label: 'Whisper large-v3-turbo (Q5)',
    size_mb: 547,
    role: 'speech-to-text',
    note: 'The engine downloads this speech model itself on its first start; it is listed so the installer can show its cost and keep the size in one place.',
  },
});
