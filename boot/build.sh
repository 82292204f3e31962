#!/usr/bin/env bash
# Assembles the boot page's files at the root of the embedded asset set:
#   boot/build.sh OUT_ROOT
# copies index.html and the drawn logo mark, renders the raster icons from the mark, and copies
# the Geist fonts (with their licence) from their npm packages. Quick when nothing changed.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 OUT_ROOT" >&2; exit 2; }
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$1"
out="$(cd "$1" && pwd)"
# npm works in a folder of the build tree, next to the asset root, never in the sources.
work="$(dirname "$out")/boot-npm"
mkdir -p "$work" "$out/fonts"

# copy_if_changed SRC DST: leaves DST (and its time stamp) alone when it already holds SRC's bytes.
copy_if_changed() {
  cmp -s "$1" "$2" 2>/dev/null || cp "$1" "$2"
}

# The boot page names the product's web site by the host the build settings give the shell's link allowlist.
settings="$here/../cmake/build_settings.cmake"
site_host="${TOVANE_SITE_HOST:-$(sed -n 's/^set(TOVANE_SITE_HOST "\([^"]*\)".*/\1/p' "$settings" | head -1)}"
sed "s|@TOVANE_SITE_HOST@|$site_host|g" "$here/index.html" >"$work/index.html"
copy_if_changed "$work/index.html" "$out/index.html"
copy_if_changed "$here/tovane_beeldmerk.svg" "$out/tovane_beeldmerk.svg"
copy_if_changed "$here/favicon.svg" "$out/favicon.svg"

# Raster icons, remade only when the mark is newer than them.
if [ ! -s "$out/favicon.ico" ] || [ "$here/favicon.svg" -nt "$out/favicon.ico" ] \
  || [ "$here/tools/icon_files.mjs" -nt "$out/favicon.ico" ]; then
  tmp="$(mktemp -d)"
  trap 'rm -rf "$tmp"' EXIT
  node "$here/tools/icon_files.mjs" square "$here/favicon.svg" "$tmp/square.svg"
  for size in 16 32 48 180; do
    rsvg-convert --width "$size" --height "$size" "$tmp/square.svg" -o "$tmp/mark-$size.png"
  done
  cp "$tmp/mark-32.png" "$out/favicon.png"
  cp "$tmp/mark-180.png" "$out/apple-touch-icon.png"
  node "$here/tools/icon_files.mjs" ico "$tmp/favicon.ico" "$tmp/mark-16.png" "$tmp/mark-32.png" "$tmp/mark-48.png"
  mv "$tmp/favicon.ico" "$out/favicon.ico"
fi

# Fonts: npm ci only when the lock file changed since the last install.
copy_if_changed "$here/package.json" "$work/package.json"
if ! cmp -s "$here/package-lock.json" "$work/package-lock.json" || [ ! -d "$work/node_modules/@fontsource-variable" ]; then
  cp "$here/package-lock.json" "$work/package-lock.json"
  (cd "$work" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
geist="$work/node_modules/@fontsource-variable/geist"
mono="$work/node_modules/@fontsource-variable/geist-mono"
copy_if_changed "$geist/files/geist-latin-wght-normal.woff2" "$out/fonts/Geist-400.woff2"
copy_if_changed "$geist/files/geist-latin-wght-normal.woff2" "$out/fonts/Geist-500.woff2"
copy_if_changed "$mono/files/geist-mono-latin-wght-normal.woff2" "$out/fonts/GeistMono-500.woff2"
{
  echo "Geist and Geist Mono (the files in this folder) are used under the SIL Open Font License 1.1."
  echo
  echo "== Geist =="
  cat "$geist/LICENSE"
  echo
  echo "== Geist Mono =="
  cat "$mono/LICENSE"
} >"$work/fonts-LICENSE.txt"
copy_if_changed "$work/fonts-LICENSE.txt" "$out/fonts/LICENSE.txt"
