#!/usr/bin/env bash
# Builds the setup wizard into OUT_DIR: npm ci when the lock file changed, vite build and the raster
# icons when any source changed. Quick and without output changes when nothing changed.
set -euo pipefail
out_dir=${1:?usage: build.sh OUT_DIR}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd)
cd "$here"

lock_sum=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ "$(cat node_modules/.tovane-lock 2>/dev/null || true)" != "$lock_sum" ]; then
  npm ci --no-audit --no-fund --loglevel=error
  echo "$lock_sum" > node_modules/.tovane-lock
fi

# One stamp per output folder, kept outside it so it never becomes an asset.
source_sum=$( (echo "$out_dir"; find index.html vite.config.js package-lock.json build.sh src public tools -type f -print0 \
  | sort -z | xargs -0 sha256sum) | sha256sum | cut -d' ' -f1)
stamp="node_modules/.tovane-build-$(echo -n "$out_dir" | sha256sum | cut -c1-16)"
if [ "$(cat "$stamp" 2>/dev/null || true)" = "$source_sum" ] && [ -f "$out_dir/index.html" ] \
  && [ -f "$out_dir/favicon.ico" ]; then
  exit 0
fi

TOVANE_SETUP_OUT="$out_dir" npx --no-install vite build --logLevel warn
icon=public/tovane_beeldmerk.svg
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for size in 16 32 48 180; do
  rsvg-convert --width "$size" --height "$size" --keep-aspect-ratio "$icon" -o "$tmp/$size.png"
done
cp "$tmp/32.png" "$out_dir/favicon.png"
cp "$tmp/180.png" "$out_dir/apple-touch-icon.png"
node tools/make_ico.mjs "$out_dir/favicon.ico" "$tmp/16.png" "$tmp/32.png" "$tmp/48.png"
echo "$source_sum" > "$stamp"
