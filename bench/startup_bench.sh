#!/usr/bin/env bash
# Start-up benchmark (not a test): time from process start to the first paint of the boot page and
# the peak memory of the whole process tree, for tovane_desktop and for WebKitGTK's MiniBrowser
# showing the same page; prints both and their ratio. Runs under a private Xvfb.
#   bench/startup_bench.sh [build-dir]   (RUNS=5 by default)
# Without a build folder it measures the release preset's program, building it first, and the page
# server of the ci preset's build (the release preset builds no tests), building that when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-5}
if [ $# -eq 0 ]; then
  bash scripts/install-deps
  build=build/release
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$(nproc)" --target tovane_desktop
else
  build=$1
fi
program="$build/tovane_desktop"
[ -x "$program" ] || { echo "no program at $program: build it, or call the bench without a build folder"; exit 1; }
find_asset_server() { find "$build" build -name tovane_asset_server -type f -perm -u+x 2>/dev/null | head -1 || true; }
asset_server=$(find_asset_server)
if [ -z "$asset_server" ] && [ $# -eq 0 ]; then
  cmake --preset ci >/dev/null
  cmake --build --preset ci -j "$(nproc)" --target tovane_asset_server
  asset_server=$(find_asset_server)
fi
minibrowser=$(dpkg -L libwebkit2gtk-4.1-0 2>/dev/null | grep '/MiniBrowser$' | head -1 || true)

work=$(mktemp -d)
cleanup() { kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

# A failed redirection of exec ends a non-interactive shell, so the fifo is made before it is opened.
mkfifo "$work/display.fifo"
exec 3<> "$work/display.fifo"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
read -r -t 15 number <&3
export DISPLAY=":$number"

# The resident memory of a process and all its descendants, in KiB.
tree_rss() {
  ps -e -o pid=,ppid=,rss= | awk -v root="$1" '
    { parent[$1] = $2; rss[$1] = $3 }
    END { total = 0
          for (p in rss) { q = p; while (q != "" && q != 0 && q != root) q = parent[q]; if (q == root) total += rss[p] }
          print total }'
}

kill_tree() {
  local pids
  pids=$(ps -e -o pid=,ppid= | awk -v root="$1" '{ parent[$1] = $2 } END { for (p in parent) { q = p; while (q != "" && q != 0 && q != root) q = parent[q]; if (q == root) print p } }')
  kill -9 $pids 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# Runs one command; prints "milliseconds-to-first-paint peak-kib".
measure() {
  local start painted="" peak=0 now rss colours pid
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 1 600); do
    rss=$(tree_rss "$pid"); (( rss > peak )) && peak=$rss
    now=$(( ($(date +%s%N) - start) / 1000000 ))
    if [ -z "$painted" ]; then
      # A screenshot can stall while the X server is busy; a stalled one counts as not painted yet.
      colours=$(timeout 5 import -window root png:- 2>/dev/null | identify -format '%k' - 2>/dev/null || echo 1)
      (( colours > 2 )) && painted=$now
    elif (( now > painted + 3000 )); then
      break
    fi
    sleep 0.05
  done
  kill_tree "$pid"
  echo "${painted:-0} $peak"
}

# A home whose settings mark setup as done, so the program opens the boot page.
fresh_home() {
  local home="$work/home-$RANDOM"
  mkdir -p "$home/.config/ai.tovane.desktop"
  printf '{\n  "setup_completed": "bench",\n  "last_run_version": "2.1.15",\n  "managed_engine": false,\n  "ollama_managed": false,\n  "check_updates": false\n}' \
    > "$home/.config/ai.tovane.desktop/config.json"
  echo "$home"
}

run_series() {
  local label=$1; shift
  local total_ms=0 total_kib=0 out
  for i in $(seq 1 "$runs"); do
    out=$("$@")
    echo "  $label run $i: first paint ${out% *} ms, peak $(( ${out#* } / 1024 )) MiB" >&2
    total_ms=$(( total_ms + ${out% *} )); total_kib=$(( total_kib + ${out#* } ))
  done
  echo "$(( total_ms / runs )) $(( total_kib / runs ))"
}

ours() { local h; h=$(fresh_home); HOME=$h XDG_CONFIG_HOME=$h/.config XDG_DATA_HOME=$h/.local/share measure "$program"; }
read -r ours_ms ours_kib < <(run_series ours ours)
echo "tovane_desktop: first paint ${ours_ms} ms, peak memory $(( ours_kib / 1024 )) MiB (mean of $runs runs)"

if [ -n "$minibrowser" ] && [ -n "$asset_server" ]; then
  coproc SERVER { "$asset_server"; }
  read -r _ port <&"${SERVER[0]}"
  theirs() { measure "$minibrowser" "http://127.0.0.1:$port/index.html"; }
  read -r mb_ms mb_kib < <(run_series minibrowser theirs)
  echo "MiniBrowser:    first paint ${mb_ms} ms, peak memory $(( mb_kib / 1024 )) MiB (mean of $runs runs)"
  awk -v a="$ours_ms" -v b="$mb_ms" -v c="$ours_kib" -v d="$mb_kib" \
    'BEGIN { printf "ratio (tovane_desktop / MiniBrowser): time %.2f, memory %.2f\n", (b ? a / b : 0), (d ? c / d : 0) }'
else
  echo "MiniBrowser or tovane_asset_server not found: no comparison"
fi
