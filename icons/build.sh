#!/usr/bin/env bash
# Makes the application icons from the drawn logo mark on its off-white tile:
#   icons/build.sh OUT_DIR
# writes 32x32.png, 128x128.png, 128x128@2x.png, icon.ico (32, 16, 24, 48, 64 and 256 px) and
# icon.icns into OUT_DIR; does nothing when they are newer than their sources.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 OUT_DIR" >&2; exit 2; }
root="$(cd "$(dirname "$0")/.." && pwd)"
mark="$root/boot/tovane_beeldmerk.svg"
tool="$root/boot/tools/icon_files.mjs"
mkdir -p "$1"
out="$(cd "$1" && pwd)"
if [ -s "$out/icon.icns" ] && [ "$out/icon.icns" -nt "$mark" ] && [ "$out/icon.icns" -nt "$tool" ] \
  && [ "$out/icon.icns" -nt "$0" ]; then
  exit 0
fi
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
node "$tool" tile "$mark" "$tmp/tile.svg"
for size in 16 24 32 48 64 128 256 512; do
  rsvg-convert --width "$size" --height "$size" "$tmp/tile.svg" -o "$tmp/$size.png"
done
cp "$tmp/32.png" "$out/32x32.png"
cp "$tmp/128.png" "$out/128x128.png"
cp "$tmp/256.png" "$out/128x128@2x.png"
node "$tool" ico "$out/icon.ico" "$tmp/32.png" "$tmp/16.png" "$tmp/24.png" "$tmp/48.png" "$tmp/64.png" "$tmp/256.png"
node "$tool" icns "$tmp/icon.icns" 16="$tmp/16.png" 32="$tmp/32.png" 128="$tmp/128.png" 256="$tmp/256.png" 512="$tmp/512.png"
mv "$tmp/icon.icns" "$out/icon.icns"
