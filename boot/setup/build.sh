#!/usr/bin/env bash
# Builds the setup wizard into OUT_DIR (the asset root's "setup" folder):
#   boot/setup/build.sh OUT_DIR
# npm ci (only when the lock file changed) and vite build run in a work folder of the build tree
# beside the asset root, never in the sources; nothing is rebuilt when no source changed.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 OUT_DIR" >&2; exit 2; }
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$1"
out="$(cd "$1" && pwd)"
work="${TOVANE_SETUP_WORK:-$(dirname "$(dirname "$out")")/setup-npm}"
mkdir -p "$work"

sources=(index.html vite.config.js package.json package-lock.json src public tools)
cd "$here"
source_sum="$( (echo "$out"; find "${sources[@]}" -type f -print0 | sort -z | xargs -0 sha256sum) | sha256sum | cut -d' ' -f1)"
if [ "$(cat "$work/.built" 2>/dev/null || true)" = "$source_sum" ] && [ -s "$out/index.html" ] && [ -s "$out/favicon.ico" ]; then
  exit 0
fi

if ! cmp -s package-lock.json "$work/package-lock.json" || [ ! -d "$work/node_modules/vite" ]; then
  cp package.json package-lock.json "$work/"
  (cd "$work" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
rm -rf "$work/src" "$work/public" "$work/tools"
cp -r "${sources[@]}" "$work/"
(cd "$work" && TOVANE_SETUP_OUT="$out" ./node_modules/.bin/vite build --logLevel warn)

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
for size in 16 32 48 180; do
  rsvg-convert --width "$size" --height "$size" --keep-aspect-ratio public/tovane_beeldmerk.svg -o "$tmp/$size.png"
done
cp "$tmp/32.png" "$out/favicon.png"
cp "$tmp/180.png" "$out/apple-touch-icon.png"
node tools/make_ico.mjs "$out/favicon.ico" "$tmp/16.png" "$tmp/32.png" "$tmp/48.png"
echo "$source_sum" >"$work/.built"
