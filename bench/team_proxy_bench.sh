#!/usr/bin/env bash
# Team proxy benchmark (not a test). Starts on 127.0.0.1:
#   upstream  nginx over TLS 1.2 and 1.3 with an RSA-2048 certificate made here, one worker per
#             processor, answering a 200-byte JSON only when the bench key is present (403
#             otherwise), with session caches and tickets off, logging each request's connection,
#             resumption and protocol;
#   nginx     nginx as a peer proxy: keep-alive towards wrk, proxy_pass to the upstream over https
#             with no upstream keep-alive pool and no session reuse, TLS 1.2 and 1.3 offered as ours
#             offers them, the upstream certificate as its only trusted one, the key and client
#             header set, buffering off;
#   ours      the team proxy through its host program, with the same pin and key.
# After checking that both proxies answer 200 over TLS 1.3 and resume no session, wrk drives three targets
# in interleaved rounds: nginx, ours, and the upstream itself reached directly over TLS with
# "connection: close" (a new TLS connection per request). Per row: requests/s, p50, p99, socket
# errors, non-2xx answers, the proxy's CPU per request (utime+stime / requests) and upstream
# connections per request. Each round also runs tls_handshake_bench at each concurrency: bare
# connect + full handshake + pin check + close with the proxy's own TLS setup (a context per
# thread), its CPU per handshake being the floor of the proxy's CPU per request, and again with one
# context shared by all threads and with a context per thread in an OpenSSL library context of its
# own. Then the medians, ratios and goals.
#   bench/team_proxy_bench.sh [build-dir]    ROUNDS=3 DURATION=10 CONNECTIONS="16 128" HANDSHAKES=5000
#   PROXY_WORKERS=N gives the proxy host N runtime threads instead of one per core.
# Run it pinned, e.g. taskset -c 4-7 bench/team_proxy_bench.sh build/ci: nginx, the proxy host and
# the handshake bench each use one process or thread per core it may run on. nginx and wrk come from
# Debian's packages and are installed here when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/ci}
rounds=${ROUNDS:-3}
duration=${DURATION:-10}
connections=${CONNECTIONS:-16 128}
handshakes=${HANDSHAKES:-5000}
run_name=bench
. bench/team_proxy_setup.sh
workers=$(nproc)
proxy_workers=${PROXY_WORKERS:-$workers}
handshake_program=$build/bench/tls_handshake_bench/tls_handshake_bench
[ -x "$handshake_program" ] || { echo "no $handshake_program: build the target tls_handshake_bench first" >&2; exit 2; }
key=bench-key-0123456789
client="2.1.15/linux/bench-device"

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$work/upstream.key" -out "$work/upstream.crt" 2>/dev/null
pin=$(openssl x509 -in "$work/upstream.crt" -outform der | sha256sum | cut -d' ' -f1)
body=$(python3 -c 'import json; print(json.dumps({"ok": True, "pad": "x" * 177}))')
[ ${#body} -eq 200 ] || { echo "bench body is ${#body} bytes" >&2; exit 1; }
upstream_port=$(free_port)
peer_port=$(free_port)

common_head="worker_processes $workers;
daemon off;
error_log $work/%s-error.log warn;
pid $work/%s.pid;
events { worker_connections 4096; }"
mkdir -p "$work/upstream" "$work/peer"
printf '%s\n' "${common_head//%s/upstream}" >"$work/upstream.conf"
cat >>"$work/upstream.conf" <<EOF
http {
  client_body_temp_path $work/upstream; proxy_temp_path $work/upstream; fastcgi_temp_path $work/upstream;
  uwsgi_temp_path $work/upstream; scgi_temp_path $work/upstream;
  log_format bench '\$connection \$connection_requests \$ssl_session_reused \$status \$ssl_protocol';
  access_log $work/upstream-access.log bench buffer=64k flush=1s;
  server {
    listen 127.0.0.1:$upstream_port ssl;
    ssl_certificate $work/upstream.crt;
    ssl_certificate_key $work/upstream.key;
    ssl_session_cache off;
    ssl_session_tickets off;
    ssl_protocols TLSv1.2 TLSv1.3;
    keepalive_requests 1000000;
    location = /api/bench {
      default_type application/json;
      if (\$http_authorization != "Bearer $key") { return 403; }
      return 200 '$body';
    }
  }
}
EOF
printf '%s\n' "${common_head//%s/peer}" >"$work/peer.conf"
cat >>"$work/peer.conf" <<EOF
http {
  client_body_temp_path $work/peer; proxy_temp_path $work/peer; fastcgi_temp_path $work/peer;
  uwsgi_temp_path $work/peer; scgi_temp_path $work/peer;
  access_log off;
  server {
    listen 127.0.0.1:$peer_port;
    keepalive_requests 1000000;
    location / {
      proxy_pass https://127.0.0.1:$upstream_port;
      proxy_http_version 1.1;
      proxy_ssl_verify on;
      proxy_ssl_trusted_certificate $work/upstream.crt;
      proxy_ssl_name 127.0.0.1;
      proxy_ssl_session_reuse off;
      proxy_ssl_protocols TLSv1.2 TLSv1.3;
      proxy_set_header authorization "Bearer $key";
      proxy_set_header x-tovane-client "$client";
      proxy_set_header connection "";
      proxy_buffering off;
    }
  }
}
EOF
"$nginx_program" -p "$work" -c "$work/upstream.conf" -e "$work/upstream-error.log" &
pids+=($!)
upstream_master=$!
"$nginx_program" -p "$work" -c "$work/peer.conf" -e "$work/peer-error.log" &
pids+=($!)
peer_master=$!
"$host_program" --url "https://127.0.0.1:$upstream_port" --fp "$pin" --key "$key" --device-id bench-device \
  --workers "$proxy_workers" >"$work/ours.out" 2>"$work/ours.err" &
pids+=($!)
ours_pid=$!
for _ in $(seq 100); do
  [ -s "$work/ours.out" ] && curl -s -o /dev/null "http://127.0.0.1:$peer_port/" && break
  sleep 0.1
done
ours_url=$(head -n1 "$work/ours.out")
[ -n "$ours_url" ] || { echo "the proxy host did not start" >&2; cat "$work/ours.err" >&2; exit 1; }

declare -A url=([nginx]="http://127.0.0.1:$peer_port/api/bench" [ours]="$ours_url/api/bench"
                [direct]="https://127.0.0.1:$upstream_port/api/bench")
declare -A wrk_headers=([nginx]="" [ours]="" [direct]="authorization: Bearer $key")

upstream_log_lines() { wc -l <"$work/upstream-access.log" 2>/dev/null || echo 0; }
# utime+stime in clock ticks of a process and its children that are nginx workers.
cpu_ticks() {
  local total=0 pid
  for pid in "$@" $(pgrep -P "$1" 2>/dev/null || true); do
    [ -r "/proc/$pid/stat" ] || continue
    total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
  done
  echo "$total"
}
proxy_pids() {
  case $1 in
    nginx) echo "$peer_master" ;;
    ours) echo "$ours_pid" ;;
    direct) echo "" ;;
  esac
}

# The check: both proxies answer 200 with the body, the upstream saw fresh sessions only.
for target in nginx ours; do
  status=$(curl -s -o "$work/check.json" -w '%{http_code}' "${url[$target]}")
  [ "$status" = 200 ] && [ "$(cat "$work/check.json")" = "$body" ] || {
    echo "check: $target answered $status" >&2; cat "$work/ours.err" >&2; exit 1; }
done
sleep 1.2  # the access log's flush interval
if awk '$3 == "r"' "$work/upstream-access.log" | grep -q .; then
  echo "check: an upstream TLS session was resumed" >&2; exit 1
fi
# Both proxies make the same handshake: TLS 1.3, with one key share.
if awk '$5 != "TLSv1.3"' "$work/upstream-access.log" | grep -q .; then
  echo "check: an upstream connection was not TLS 1.3" >&2; exit 1
fi
echo "check: nginx and ours answer 200 over TLS 1.3, no resumed session"

printf '%-7s %4s %5s %9s %9s %9s %6s %7s %10s %11s\n' target c round rps p50_ms p99_ms errors non2xx cpu_ms/req upconn/req
results=$work/results
: >"$results"
to_ms() {  # wrk latency text (e.g. 812.00us, 1.20ms, 1.02s) to milliseconds
  awk -v v="$1" 'BEGIN { n = v + 0; if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n *= 1; else if (v ~ /s$/) n *= 1000; printf "%.3f", n }'
}
for round in $(seq "$rounds"); do
  for c in $connections; do
    for target in nginx ours direct; do
      sleep 1.2
      lines_before=$(upstream_log_lines)
      pid=$(proxy_pids "$target")
      ticks_before=0
      [ -n "$pid" ] && ticks_before=$(cpu_ticks "$pid")
      header_args=()
      [ -n "${wrk_headers[$target]}" ] && header_args+=(-H "${wrk_headers[$target]}")
      [ "$target" = direct ] && header_args+=(-H "connection: close")
      threads=$((c < workers ? c : workers))
      wrk -t "$threads" -c "$c" -d "${duration}s" --latency "${header_args[@]}" "${url[$target]}" >"$work/wrk.out" 2>&1
      ticks_after=0
      [ -n "$pid" ] && ticks_after=$(cpu_ticks "$pid")
      sleep 1.2
      lines_after=$(upstream_log_lines)
      requests=$(awk '/requests in/ {print $1}' "$work/wrk.out")
      rps=$(awk '/Requests\/sec/ {print $2}' "$work/wrk.out")
      p50=$(to_ms "$(awk '$1 == "50%" {print $2}' "$work/wrk.out")")
      p99=$(to_ms "$(awk '$1 == "99%" {print $2}' "$work/wrk.out")")
      errors=$(awk '/Socket errors/ {gsub(",", ""); print $4 + $6 + $8 + $10}' "$work/wrk.out")
      non2xx=$(awk '/Non-2xx/ {print $NF}' "$work/wrk.out")
      cpu=$(awk -v a="$ticks_before" -v b="$ticks_after" -v n="$requests" -v hz="$(getconf CLK_TCK)" \
        'BEGIN { if (n > 0) printf "%.3f", (b - a) * 1000 / hz / n; else print "-" }')
      # New upstream connections (a connection's first request) per upstream request in this row.
      conn=$(tail -n +"$((lines_before + 1))" "$work/upstream-access.log" | head -n "$((lines_after - lines_before))" |
        awk '{ n++; if ($2 == 1) c++ } END { if (n) printf "%.2f", c / n; else print "-" }')
      [ "$target" = direct ] && cpu="-"
      printf '%-7s %4s %5s %9.0f %9s %9s %6s %7s %10s %11s\n' "$target" "$c" "$round" "$rps" "$p50" "$p99" \
        "${errors:-0}" "${non2xx:-0}" "$cpu" "$conn" | tee -a "$results"
    done
    for contexts in per-thread shared own-library; do
      sleep 1.2
      "$handshake_program" --port "$upstream_port" --fp "$pin" --connections "$c" --count "$handshakes" \
        --threads "$workers" --contexts "$contexts" >"$work/handshake.out" ||
        { echo "handshake bench failed: $(cat "$work/handshake.out")" >&2; exit 1; }
      read -r _ _ _ failed _ _ _ cpu _ rate <"$work/handshake.out"
      case $contexts in per-thread) row=handshk ;; shared) row=hsshare ;; own-library) row=hsownlib ;; esac
      printf '%-7s %4s %5s %9.0f %9s %9s %6s %7s %10s %11s\n' "$row" "$c" "$round" "$rate" - - "$failed" 0 "$cpu" - |
        tee -a "$results"
    done
  done
done

echo
echo "medians over $rounds rounds:"
python3 - "$results" <<'EOF'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1]) if line.strip()]
def med(target, c, column):
    values = [float(r[column]) for r in rows if r[0] == target and r[1] == c and r[column] != "-"]
    return statistics.median(values) if values else float("nan")
for c in sorted({r[1] for r in rows}, key=int):
    for t in ("nginx", "ours", "direct"):
        cpu = f"  cpu/req {med(t, c, 8):.3f} ms" if t != "direct" else ""
        print(f"  c={c:>3} {t:<6} rps {med(t, c, 3):8.0f}  p50 {med(t, c, 4):7.2f} ms  p99 {med(t, c, 5):7.2f} ms{cpu}")
    floor = med("handshk", c, 8)
    print(f"  c={c:>3} bare handshakes {med('handshk', c, 3):8.0f}/s  cpu/handshake {floor:.3f} ms"
          f"  (one shared context: {med('hsshare', c, 3):.0f}/s, {med('hsshare', c, 8):.3f} ms;"
          f" own library contexts: {med('hsownlib', c, 3):.0f}/s, {med('hsownlib', c, 8):.3f} ms)")
    print(f"  c={c:>3} ours/nginx rps {med('ours', c, 3) / med('nginx', c, 3):.2f}"
          f"  p99 {med('ours', c, 5) / med('nginx', c, 5):.2f}"
          f"  cpu/req {med('ours', c, 8) / med('nginx', c, 8):.2f}"
          f"  ours/direct rps {med('ours', c, 3) / med('direct', c, 3):.2f}")
    # The goals: at least nginx's requests per second, no higher p99, at most 1.1x its CPU per request.
    goals = [("rps", med('ours', c, 3) >= med('nginx', c, 3)), ("p99", med('ours', c, 5) <= med('nginx', c, 5)),
             ("cpu/req", med('ours', c, 8) <= 1.1 * med('nginx', c, 8))]
    print(f"  c={c:>3} goals " + "  ".join(f"{name} {'met' if met else 'missed'}" for name, met in goals) +
          f"; ours - floor {med('ours', c, 8) - floor:.3f} ms")
EOF
