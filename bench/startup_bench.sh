#!/usr/bin/env bash
# Start-up and idle benchmark (not a test): tovane_desktop beside WebKitGTK's MiniBrowser showing the
# same boot page, in one interleaved run of PAIRS pairs for each renderer setting: "default" (each
# program as it starts by itself) and "off" (WEBKIT_DISABLE_DMABUF_RENDERER=1 for both). Runs under
# a private Xvfb, beside the development stand-in engine (tests/kit/fake_engine/server.mjs on a free
# port, named in each home's settings), so tovane_desktop's boot page finds it and comes to rest on a
# still panel. Each pair runs, for each setting:
#   tovane_desktop on the boot page: first paint, PSS, idle CPU, threads, fds;
#   MiniBrowser on the same page (served without the shell, so its boot page keeps waiting and
#                spinning): first paint, PSS, threads, fds;
#   MiniBrowser on about:blank: idle CPU, the floor an idle tovane_desktop is held to;
#   tovane_desktop in the setup wizard (a profile whose setup is not done): first paint, PSS;
#   MiniBrowser on the same wizard page (served the same way): first paint, PSS.
# The figures:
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
# Each run gets a control group of its own where one can be made (cgroup v1 cpuacct or v2), so its
# CPU time is read in nanoseconds and counts threads and processes that ended on the way; elsewhere
# it falls back to whole clock ticks per process.
groups=""
if [ -w /sys/fs/cgroup/cpuacct/cgroup.procs ]; then groups=/sys/fs/cgroup/cpuacct
elif [ -w /sys/fs/cgroup/cgroup.procs ] && [ -f /sys/fs/cgroup/cgroup.controllers ]; then groups=/sys/fs/cgroup
fi
group_seq=0
# Nanoseconds of CPU the group's processes have used.
group_ns() {
  if [ -f "$1/cpuacct.usage" ]; then cat "$1/cpuacct.usage"
  else awk '$1 == "usage_usec" { print $2 * 1000 }' "$1/cpu.stat"; fi
}
cleanup() {
  local g
  kill $(jobs -p) 2>/dev/null || true
  if [ -n "$groups" ]; then for g in "$groups"/tovane-startup-bench-$$-*; do if [ -d "$g" ]; then drop_group "$g"; fi; done; fi
  rm -rf "$work"
}
trap cleanup EXIT
# Kills what is left in a run's group and removes the (empty) group.
drop_group() {
  local _ left
  for _ in $(seq 1 50); do
    left=$(cat "$1/cgroup.procs" 2>/dev/null || true)
    [ -n "$left" ] || break
    kill -9 $left 2>/dev/null || true
    sleep 0.1
  done
  rmdir "$1" 2>/dev/null || true
}

# A failed redirection of exec ends a non-interactive shell, so the fifo is made before it is opened.
mkfifo "$work/display.fifo"
exec 3<> "$work/display.fifo"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
read -r -t 15 number <&3
export DISPLAY=":$number"

coproc SERVER { "$asset_server"; }
read -r _ port <&"${SERVER[0]}"
node tests/kit/fake_engine/server.mjs --port 0 > "$work/engine.out" 2>&1 &
engine_port=""
for _ in $(seq 1 300); do
  engine_port=$(awk '$1 == "listening" { print $2; exit }' "$work/engine.out")
  [ -n "$engine_port" ] && break
  sleep 0.1
done
[ -n "$engine_port" ] || { echo "the stand-in engine did not start: $(cat "$work/engine.out")"; exit 1; }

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
# files of kept frames (empty: none kept); $paint 0 skips the wait for a first paint (reported as 0);
# $quiet_s is the idle window in seconds (0: no idle figure, reported as 0).
measure() {
  local start pid win="" painted="" shot geometry w h colours n=0 group=""
  if [ -n "$groups" ]; then
    group_seq=$(( group_seq + 1 ))
    group="$groups/tovane-startup-bench-$$-$group_seq"
    mkdir "$group"
  fi
  start=$(date +%s%N)
  if [ -n "$group" ]; then
    # The shell joins the group before it becomes the program, so every process of the tree is in it.
    sh -c 'echo $$ > "$1/cgroup.procs" && shift && exec "$@"' sh "$group" "$@" >/dev/null 2>&1 &
  else
    "$@" >/dev/null 2>&1 &
  fi
  pid=$!
  while [ "$paint" = 1 ] && [ -z "$painted" ] && (( $(now_ms "$start") < 60000 )); do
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
  # CPU seconds the tree used over the idle window.
  local used=0 before
  if (( quiet_s > 0 )) && [ -n "$group" ]; then
    before=$(group_ns "$group")
    sleep "$quiet_s"
    used=$(awk -v a="$before" -v b="$(group_ns "$group")" 'BEGIN { printf "%.6f", (b - a) / 1e9 }')
  elif (( quiet_s > 0 )); then
    tree_ticks "$pid" > "$work/ticks-before"
    sleep "$quiet_s"
    tree_ticks "$pid" > "$work/ticks-after"
    # Processes present at both ends; a process that started in between counts from zero.
    used=$(awk -v hz="$(getconf CLK_TCK)" 'NR == FNR { before[$1] = $2; next }
      { total += $2 - (($1 in before) ? before[$1] : 0) } END { printf "%.6f", total / hz }' \
      "$work/ticks-before" "$work/ticks-after")
  fi
  local threads fds
  threads=$(awk '/^Threads:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
  fds=$(ls "/proc/$pid/fd" 2>/dev/null | wc -l)
  kill_tree "$pid"
  [ -n "$group" ] && drop_group "$group"
  awk -v p="${painted:-0}" -v k="$pss" -v u="$used" -v s="$quiet_s" -v t="$threads" -v f="$fds" \
    'BEGIN { printf "%d %d %.3f %d %d\n", p, k, (s > 0 ? 100 * u / s : 0), t, f }'
}

# A home whose settings manage no engine and name the stand-in's address. "boot": setup is done, so
# the program opens the boot page; "wizard": setup is not done yet, so it opens the setup wizard.
fresh_home() {
  local home="$work/home-$RANDOM$RANDOM" done='"bench"'
  [ "$1" = wizard ] && done=null
  mkdir -p "$home/.config/ai.tovane.desktop"
  printf '{\n  "setup_completed": %s,\n  "last_run_version": "2.1.15",\n  "managed_engine": false,\n  "ollama_managed": false,\n  "check_updates": false,\n  "engine_url": "http://127.0.0.1:%s"\n}' \
    "$done" "$engine_port" > "$home/.config/ai.tovane.desktop/config.json"
  echo "$home"
}

# env arguments for one renderer setting: "default" leaves the variable as the caller has it unset.
renderer_env() { if [ "$1" = off ]; then echo "WEBKIT_DISABLE_DMABUF_RENDERER=1"; else echo "-u WEBKIT_DISABLE_DMABUF_RENDERER"; fi; }

# One run of a program in a fresh home ("boot" or "wizard" settings) with one renderer setting.
run_in_home() {
  local setting=$1 kind=$2 h; shift 2
  h=$(fresh_home "$kind")
  # shellcheck disable=SC2046
  measure env $(renderer_env "$setting") HOME="$h" XDG_CONFIG_HOME="$h/.config" XDG_DATA_HOME="$h/.local/share" "$@"
}
ours() { paint=1 quiet_s=$idle run_in_home "$1" boot "$program"; }
theirs() { paint=1 quiet_s=0 run_in_home "$1" boot "$minibrowser" "http://127.0.0.1:$port/index.html"; }
blank() { paint=0 quiet_s=$idle run_in_home "$1" boot "$minibrowser" about:blank; }
wizard() { paint=1 quiet_s=0 run_in_home "$1" wizard "$program"; }
theirs_wizard() { paint=1 quiet_s=0 run_in_home "$1" wizard "$minibrowser" "http://127.0.0.1:$port/setup/index.html"; }

results="$work/results"
: > "$results"
# Pairs of the settings take turns, so a machine that gets busier part-way weighs on both alike.
for i in $(seq 1 "$pairs"); do
  for setting in $renderers; do
    for who in ours theirs blank wizard theirs_wizard; do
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
# A run whose program was gone when its PSS was read (it ended at its start) has no figures.
column_of() { awk -v s="$1" -v w="$2" -v c="$3" '$1 == s && $2 == w && $4 > 0 { print $c }' "$results" | median; }

echo
cpu_source="whole clock ticks per process"; [ -n "$groups" ] && cpu_source="a control group's nanosecond counter"
echo "Medians of $pairs interleaved pairs; the stand-in engine; Xvfb 1920x1080; $(nproc) cores usable;"
echo "idle CPU from $cpu_source."
failed=$(awk '$4 == 0 { printf "%s%s %s", (n++ ? ", " : ""), $1, $2 }' "$results")
[ -n "$failed" ] && echo "Left out, ended before their figures were read: $failed."
echo
echo "| renderer | figure | tovane_desktop | MiniBrowser | ratio |"
echo "|---|---|---|---|---|"
for setting in $renderers; do
  label=$setting; [ "$setting" = off ] && label="DMA-BUF off"
  # name:column:scale:our run:MiniBrowser's run ("-": none); a name holds no colon
  for row in "first paint, boot page (ms):3:1:ours:theirs" "first paint, wizard (ms):3:1:wizard:theirs_wizard" \
             "tree PSS after ${settle} s, boot page (MiB):4:1024:ours:theirs" \
             "tree PSS after ${settle} s, wizard (MiB):4:1024:wizard:theirs_wizard" \
             "idle CPU over ${idle} s, boot page at rest; MiniBrowser on a blank page (% of a core):5:1:ours:blank" \
             "threads, program process:6:1:ours:theirs" "descriptors, program process:7:1:ours:theirs"; do
    IFS=: read -r name col scale mine other <<< "$row"
    a=$(column_of "$setting" "$mine" "$col"); b=0
    [ "$other" != - ] && b=$(column_of "$setting" "$other" "$col")
    awk -v l="$label" -v n="$name" -v a="$a" -v b="$b" -v s="$scale" -v o="$other" \
      'BEGIN { fa = n ~ /CPU/ ? "%.3f" : (s == 1 && a != int(a)) ? "%.2f" : "%.0f"
               theirs = o == "-" ? "—" : sprintf(fa, b / s)
               printf "| %s | %s | " fa " | %s | %s |\n", l, n, a / s, theirs, (b > 0 ? sprintf("%.2f", a / b) : "n/a") }'
  done
done
