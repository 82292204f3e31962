# Shared set-up of the team proxy's bench scripts, sourced with $build and $run_name set: finds the
# host program, installs nginx and wrk when missing, and makes the work folder that the exit clears
# along with every process recorded in $pids.
host_program=$build/tests/kit/team_proxy_host/tovane_team_proxy_host
[ -x "$host_program" ] || { echo "no $host_program: build the target tovane_team_proxy_host first" >&2; exit 2; }

missing=()
command -v nginx >/dev/null 2>&1 || missing+=(nginx-light)
command -v wrk >/dev/null 2>&1 || missing+=(wrk)
if ((${#missing[@]})); then
  sudo_cmd=""
  [ "$(id -u)" = 0 ] || sudo_cmd="sudo"
  $sudo_cmd env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
nginx_program=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d "/tmp/tovane-proxy-$run_name-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf -- "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
