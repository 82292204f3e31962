#!/usr/bin/env bash
# Builds the setup wizard into OUT_DIR (the asset root's "setup" folder):
#   boot/setup/build.sh OUT_DIR
# npm ci (only when the lock file changed) and vite build run in a work folder of the build tree
# beside the asset root, never in the sources; nothing is rebuilt when no source changed.
# The page's icons come from the boot folder's logo mark, made the same way as the boot page's.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 OUT_DIR" >&2; exit 2; }
here="$(cd "$(dirname "$0")" && pwd)"
boot="$(dirname "$here")"
mkdir -p "$1"
out="$(cd "$1" && pwd)"
work="${TOVANE_SETUP_WORK:-$(dirname "$(dirname "$out")")/setup-npm}"
mkdir -p "$work"

# The web hosts (link allowlist and cloud service): the environment's, else the build settings' defaults.
settings="$boot/../cmake/build_settings.cmake"
setting() { sed -n "s/^set($1 \"\([^\"]*\)\".*/\1/p" "$settings" | head -1; }
export TOVANE_SITE_HOST="${TOVANE_SITE_HOST:-$(setting TOVANE_SITE_HOST)}"
export TOVANE_DOCS_HOST="${TOVANE_DOCS_HOST:-$(setting TOVANE_DOCS_HOST)}"
export TOVANE_NUVARO_HOST="${TOVANE_NUVARO_HOST:-$(setting TOVANE_NUVARO_HOST)}"
export TOVANE_OLLAMA_HOST="${TOVANE_OLLAMA_HOST:-$(setting TOVANE_OLLAMA_HOST)}"
export TOVANE_CLOUD_HOST="${TOVANE_CLOUD_HOST:-$(setting TOVANE_CLOUD_HOST)}"

sources=(index.html vite.config.js package.json package-lock.json src)
cd "$here"
source_sum="$( (echo "$out" "$TOVANE_SITE_HOST" "$TOVANE_DOCS_HOST" "$TOVANE_NUVARO_HOST" "$TOVANE_OLLAMA_HOST" "$TOVANE_CLOUD_HOST"
  find "${sources[@]}" "$boot/favicon.svg" "$boot/tovane_beeldmerk.svg" "$boot/tools" -type f -print0 \
  | sort -z | xargs -0 sha256sum) | sha256sum | cut -d' ' -f1)"
if [ "$(cat "$work/.built" 2>/dev/null || true)" = "$source_sum" ] && [ -s "$out/index.html" ] && [ -s "$out/favicon.ico" ]; then
  exit 0
fi

if ! cmp -s package-lock.json "$work/package-lock.json" || [ ! -d "$work/node_modules/vite" ]; then
  cp package.json package-lock.json "$work/"
  (cd "$work" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
rm -rf "$work/src"
cp -r "${sources[@]}" "$work/"
(cd "$work" && TOVANE_SETUP_OUT="$out" TOVANE_BOOT_DIR="$boot" ./node_modules/.bin/vite build --logLevel warn)

cp "$boot/favicon.svg" "$out/tovane_beeldmerk.svg"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
node "$boot/tools/icon_files.mjs" square "$boot/favicon.svg" "$tmp/square.svg"
for size in 16 32 48 180; do
  rsvg-convert --width "$size" --height "$size" "$tmp/square.svg" -o "$tmp/mark-$size.png"
done
cp "$tmp/mark-32.png" "$out/favicon.png"
cp "$tmp/mark-180.png" "$out/apple-touch-icon.png"
node "$boot/tools/icon_files.mjs" ico "$out/favicon.ico" "$tmp/mark-16.png" "$tmp/mark-32.png" "$tmp/mark-48.png"
echo "$source_sum" >"$work/.built"
