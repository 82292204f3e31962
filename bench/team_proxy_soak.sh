#!/usr/bin/env bash
# Team proxy soak run (not a test): 256 keep-alive connections through the team proxy's host
# program for DURATION seconds (default 60), as two halves of wrk load against an nginx TLS
# upstream with an RSA-2048 certificate made here. It reads the host program's own figures:
#   before     descriptors and resident memory once the proxy has answered one request;
#   per half   requests, requests/s, p99, socket errors, non-2xx answers, CPU per request
#              (utime+stime / requests), then descriptors (once the connections have closed) and
#              resident memory;
# and ends with the verdicts: no errors and no non-2xx, descriptors back at the baseline, and no
# growth in resident memory between the halves (within 10 % + 2 MiB, room for the allocator).
#   bench/team_proxy_soak.sh [build-dir]    DURATION=60 CONNECTIONS=256
# Run it pinned, e.g. taskset -c 2-7 bench/team_proxy_soak.sh build/ci. nginx and wrk come from
# Debian's packages and are installed here when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/ci}
duration=${DURATION:-60}
connections=${CONNECTIONS:-256}
half=$((duration / 2))
run_name=soak
. bench/team_proxy_setup.sh
key=soak-key-0123456789
body=$(python3 -c 'import json; print(json.dumps({"ok": True, "pad": "x" * 177}))')

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$work/upstream.key" -out "$work/upstream.crt" 2>/dev/null
pin=$(openssl x509 -in "$work/upstream.crt" -outform der | sha256sum | cut -d' ' -f1)
upstream_port=$(free_port)
mkdir -p "$work/upstream"
cat >"$work/upstream.conf" <<EOF
worker_processes $(nproc);
daemon off;
error_log $work/upstream-error.log warn;
pid $work/upstream.pid;
events { worker_connections 8192; }
http {
  client_body_temp_path $work/upstream; proxy_temp_path $work/upstream; fastcgi_temp_path $work/upstream;
  uwsgi_temp_path $work/upstream; scgi_temp_path $work/upstream;
  access_log off;
  server {
    listen 127.0.0.1:$upstream_port ssl backlog=4096;
    ssl_certificate $work/upstream.crt;
    ssl_certificate_key $work/upstream.key;
    ssl_session_cache off;
    ssl_session_tickets off;
    location = /api/soak {
      default_type application/json;
      if (\$http_authorization != "Bearer $key") { return 403; }
      return 200 '$body';
    }
  }
}
EOF
"$nginx_program" -p "$work" -c "$work/upstream.conf" -e "$work/upstream-error.log" &
pids+=($!)
"$host_program" --url "https://127.0.0.1:$upstream_port" --fp "$pin" --key "$key" --device-id soak-device \
  >"$work/host.out" 2>"$work/host.err" &
pids+=($!)
host_pid=$!
proxy_url=""
for _ in $(seq 100); do
  proxy_url=$(head -n1 "$work/host.out" 2>/dev/null || true)
  [ -n "$proxy_url" ] && [ "$(curl -s -o /dev/null -w '%{http_code}' "$proxy_url/api/soak")" = 200 ] && break
  sleep 0.1
done
[ "$(curl -s "$proxy_url/api/soak")" = "$body" ] || { echo "the proxy does not answer the soak route" >&2; cat "$work/host.err" >&2; exit 1; }

descriptors() { find "/proc/$host_pid/fd" -mindepth 1 -maxdepth 1 | wc -l; }
resident_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$host_pid/status"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$host_pid/stat"; }
# Waits up to 30 s for the descriptors to come back to the baseline; prints the count it saw last.
settled_descriptors() {
  local n
  for _ in $(seq 300); do
    n=$(descriptors)
    [ "$n" -le "$1" ] && break
    sleep 0.1
  done
  echo "$n"
}
to_ms() {
  awk -v v="$1" 'BEGIN { n = v + 0; if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n *= 1; else if (v ~ /s$/) n *= 1000; printf "%.3f", n }'
}

baseline_fds=$(descriptors)
baseline_kb=$(resident_kb)
threads=$(( $(nproc) < 8 ? $(nproc) : 8 ))
echo "soak: $connections connections, ${duration} s in two halves of ${half} s, wrk -t $threads; host pid $host_pid"
echo "before: descriptors $baseline_fds, resident ${baseline_kb} kB"
printf '%-5s %9s %9s %9s %7s %7s %10s %6s %9s\n' half requests rps p99_ms errors non2xx cpu_ms/req fds rss_kB
failed=0
declare -a rss
for part in 1 2; do
  ticks_before=$(cpu_ticks)
  # A long time-out: a slow answer on a loaded machine is a latency figure, not a failed request.
  wrk -t "$threads" -c "$connections" -d "${half}s" --timeout 30s --latency "$proxy_url/api/soak" >"$work/wrk.out" 2>&1
  ticks_after=$(cpu_ticks)
  requests=$(awk '/requests in/ {print $1}' "$work/wrk.out")
  rps=$(awk '/Requests\/sec/ {print $2}' "$work/wrk.out")
  p99=$(to_ms "$(awk '$1 == "99%" {print $2}' "$work/wrk.out")")
  errors=$(awk '/Socket errors/ {gsub(",", ""); print $4 + $6 + $8 + $10}' "$work/wrk.out")
  non2xx=$(awk '/Non-2xx/ {print $NF}' "$work/wrk.out")
  cpu=$(awk -v a="$ticks_before" -v b="$ticks_after" -v n="$requests" -v hz="$(getconf CLK_TCK)" \
    'BEGIN { if (n > 0) printf "%.3f", (b - a) * 1000 / hz / n; else print "-" }')
  fds=$(settled_descriptors "$baseline_fds")
  rss[$part]=$(resident_kb)
  printf '%-5s %9s %9.0f %9s %7s %7s %10s %6s %9s\n' "$part" "$requests" "$rps" "$p99" "${errors:-0}" "${non2xx:-0}" \
    "$cpu" "$fds" "${rss[$part]}"
  [ "${errors:-0}" = 0 ] && [ "${non2xx:-0}" = 0 ] || {
    echo "half $part: errors or non-2xx answers: $(grep -E 'Socket errors|Non-2xx' "$work/wrk.out" | tr -s ' ')"; failed=1; }
  [ "$fds" -le "$baseline_fds" ] || { echo "half $part: descriptors $fds, baseline $baseline_fds"; failed=1; }
done
allowed=$((rss[1] + rss[1] / 10 + 2048))
if [ "${rss[2]}" -gt "$allowed" ]; then
  echo "resident memory grew between the halves: ${rss[1]} kB to ${rss[2]} kB"
  failed=1
fi
if [ "$failed" = 0 ]; then
  echo "soak: no errors, no non-2xx, descriptors back at $baseline_fds, resident ${rss[1]} kB then ${rss[2]} kB"
fi
exit "$failed"
