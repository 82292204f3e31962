#!/usr/bin/env bash
# Start-up and idle benchmark (not a test): tovane_desktop beside WebKitGTK's MiniBrowser showing the
# same boot page, in one interleaved run of PAIRS pairs for each renderer setting: "default" (each
# program as it starts by itself) and "off" (WEBKIT_DISABLE_DMABUF_RENDERER=1 for both). Runs under
# a private Xvfb, without an engine (the boot page waits for one on both sides). Per run:
#   first paint  ms from the start to the first frame whose page area (the window below its menu bar
#                or toolbar) shows the page's own content, not one flat colour;
#   PSS          MiB of the tree (the program and its WebKit processes) SETTLE s after the start;
#   idle CPU     % of one core the tree used over the IDLE s after that;
#   threads, fds of the program's own process at the end.
# Prints every run, then a Markdown table of medians and ratios (tovane_desktop / MiniBrowser).
# The first pair's frames, every 50 ms from the window's map to the first paint, are kept in
# build/bench-frames/.
#   bench/startup_bench.sh [build-dir]      PAIRS=10 SETTLE=10 IDLE=60 RENDERERS="default off"
# Without a build folder it measures the release preset's program, building it first, and the page
# server of the ci preset's build (the release preset builds no tests), building that when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
pairs=${PAIRS:-10}
settle=${SETTLE:-10}
idle=${IDLE:-60}
renderers=${RENDERERS:-default off}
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
[ -n "$minibrowser" ] && [ -n "$asset_server" ] || { echo "MiniBrowser or tovane_asset_server not found"; exit 1; }
frames_dir=build/bench-frames
rm -rf "$frames_dir" && mkdir -p "$frames_dir"

work=$(mktemp -d)
cleanup() { kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

# A failed redirection of exec ends a non-interactive shell, so the fifo is made before it is opened.
mkfifo "$work/display.fifo"
exec 3<> "$work/display.fifo"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
read -r -t 15 number <&3
export DISPLAY=":$number"

coproc SERVER { "$asset_server"; }
read -r _ port <&"${SERVER[0]}"

# The process and all its descendants, one id a line.
tree_pids() {
  ps -e -o pid=,ppid= | awk -v root="$1" '{ parent[$1] = $2 }
    END { for (p in parent) { q = p; while (q != "" && q != 0 && q != root) q = parent[q]; if (q == root) print p } }'
}
# Proportional set size of the tree, in KiB.
tree_pss() {
  local total=0 p kib
  for p in $(tree_pids "$1"); do
    kib=$(awk '/^Pss:/ { print $2 }' "/proc/$p/smaps_rollup" 2>/dev/null || true)
    total=$(( total + ${kib:-0} ))
  done
  echo "$total"
}
# User and system clock ticks the tree has used, with each process's id, one "pid ticks" a line.
tree_ticks() {
  local p
  for p in $(tree_pids "$1"); do
    awk -v p="$p" '{ sub(/^.*\) /, ""); print p, $12 + $13 }' "/proc/$p/stat" 2>/dev/null || true
  done
}
kill_tree() {
  kill -9 $(tree_pids "$1") 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
now_ms() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }

# Runs one command; prints "first-paint-ms pss-kib idle-cpu-percent threads fds". $frames names the
# files of kept frames (empty: none kept).
measure() {
  local start pid win="" painted="" shot geometry w h colours n=0 t0 t1 elapsed
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 &
  pid=$!
  while [ -z "$painted" ] && (( $(now_ms "$start") < 60000 )); do
    # xdotool can hang on a busy X server, so it gets the same limit as a screenshot.
    [ -z "$win" ] && win=$(timeout 5 xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -1 || true)
    if [ -n "$win" ]; then
      shot="$work/frame.png"
      [ -n "$frames" ] && shot=$(printf '%s-%03d.png' "$frames" "$n")
      n=$(( n + 1 ))
      elapsed=$(now_ms "$start")
      # A screenshot can stall while the X server is busy; a stalled one counts as not painted yet.
      if timeout 5 import -window "$win" "$shot" 2>/dev/null; then
        geometry=$(identify -format '%w %h' "$shot" 2>/dev/null || echo "0 0")
        read -r w h <<< "$geometry"
        # The page area leaves out the menu bar or toolbar at the top and a status line at the bottom.
        if (( h > 160 )); then
          colours=$(convert "$shot" -crop "${w}x$(( h - 120 ))+0+90" +repage -format '%k' info: 2>/dev/null || echo 1)
          (( colours > 1 )) && painted=$elapsed
        fi
      fi
    fi
    sleep 0.05
  done
  while (( $(now_ms "$start") < settle * 1000 )); do sleep 0.1; done
  local pss; pss=$(tree_pss "$pid")
  tree_ticks "$pid" > "$work/ticks-before"
  sleep "$idle"
  tree_ticks "$pid" > "$work/ticks-after"
  # Processes present at both ends; a process that started in between counts from zero.
  local used
  used=$(awk 'NR == FNR { before[$1] = $2; next } { total += $2 - (($1 in before) ? before[$1] : 0) } END { print total + 0 }' \
    "$work/ticks-before" "$work/ticks-after")
  local threads fds
  threads=$(awk '/^Threads:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
  fds=$(ls "/proc/$pid/fd" 2>/dev/null | wc -l)
  kill_tree "$pid"
  awk -v p="${painted:-0}" -v k="$pss" -v u="$used" -v hz="$(getconf CLK_TCK)" -v s="$idle" -v t="$threads" -v f="$fds" \
    'BEGIN { printf "%d %d %.3f %d %d\n", p, k, 100 * u / hz / s, t, f }'
}

# A home whose settings mark setup as done and no engine managed, so the program opens the boot page.
fresh_home() {
  local home="$work/home-$RANDOM$RANDOM"
  mkdir -p "$home/.config/ai.tovane.desktop"
  printf '{\n  "setup_completed": "bench",\n  "last_run_version": "2.1.15",\n  "managed_engine": false,\n  "ollama_managed": false,\n  "check_updates": false\n}' \
    > "$home/.config/ai.tovane.desktop/config.json"
  echo "$home"
}

# env arguments for one renderer setting: "default" leaves the variable as the caller has it unset.
renderer_env() { if [ "$1" = off ]; then echo "WEBKIT_DISABLE_DMABUF_RENDERER=1"; else echo "-u WEBKIT_DISABLE_DMABUF_RENDERER"; fi; }

ours() {
  local h; h=$(fresh_home)
  # shellcheck disable=SC2046
  measure env $(renderer_env "$1") HOME="$h" XDG_CONFIG_HOME="$h/.config" XDG_DATA_HOME="$h/.local/share" "$program"
}
theirs() {
  local h; h=$(fresh_home)
  # shellcheck disable=SC2046
  measure env $(renderer_env "$1") HOME="$h" XDG_CONFIG_HOME="$h/.config" XDG_DATA_HOME="$h/.local/share" \
    "$minibrowser" "http://127.0.0.1:$port/index.html"
}

results="$work/results"
: > "$results"
# Pairs of the settings take turns, so a machine that gets busier part-way weighs on both alike.
for i in $(seq 1 "$pairs"); do
  for setting in $renderers; do
    for who in ours theirs; do
      frames=""
      [ "$i" = 1 ] && frames="$frames_dir/$setting-$who"
      out=$("$who" "$setting")
      echo "$setting $who $out" >> "$results"
      read -r p k c t f <<< "$out"
      echo "  $setting pair $i $who: first paint $p ms, PSS $(( k / 1024 )) MiB, idle CPU $c%, threads $t, fds $f" >&2
    done
  done
done

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column_of() { awk -v s="$1" -v w="$2" -v c="$3" '$1 == s && $2 == w { print $c }' "$results" | median; }

echo
echo "Medians of $pairs interleaved pairs; boot page without an engine; Xvfb 1920x1080; $(nproc) cores usable."
echo
echo "| renderer | figure | tovane_desktop | MiniBrowser | ratio |"
echo "|---|---|---|---|---|"
for setting in $renderers; do
  label=$setting; [ "$setting" = off ] && label="DMA-BUF off"
  for row in "first paint (ms):3:1" "tree PSS after ${settle} s (MiB):4:1024" "idle CPU over ${idle} s (% of a core):5:1" \
             "threads, program process:6:1" "descriptors, program process:7:1"; do
    IFS=: read -r name col scale <<< "$row"
    a=$(column_of "$setting" ours "$col"); b=$(column_of "$setting" theirs "$col")
    awk -v l="$label" -v n="$name" -v a="$a" -v b="$b" -v s="$scale" \
      'BEGIN { fa = (s == 1 && a != int(a)) || n ~ /CPU/ ? "%.2f" : "%.0f"; fmt = "| %s | %s | " fa " | " fa " | %s |\n"
               printf fmt, l, n, a / s, b / s, (b > 0 ? sprintf("%.2f", a / b) : "n/a") }'
  done
done
