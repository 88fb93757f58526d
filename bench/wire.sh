#!/usr/bin/env bash
# The agent on the wire beside nginx, in one run on this machine:
#  1. the status endpoint against nginx serving the same bytes, under wrk
#     with and without keep-alive, on its own and with 20 silent clients;
#  2. CPU per request (from /proc over a wrk run): the status endpoint with
#     nginx serving the same bytes as the reference, and a proxied file with
#     nginx as a reverse proxy in front of the same backend as the reference;
#  3. the agent's memory after start and after those runs;
#  4. a page of 50 files through the agent, straight and through nginx as a
#     reverse proxy (bench/proxy.sh's comparison);
#  5. a catalogue of 200 000 goods stored, against the same pages fetched and
#     parsed alone (WIRE_NO_CATALOGUE=1 skips it: it takes over a minute);
#  6. a page of 50 files (5-50 KB) in headless Chromium through the agent
#     against straight from the backend, a fresh browser context per load.
# The backend is nginx serving static files; nginx runs one worker, like the
# agent's one serving thread. Everything listens on loopback only.
# Sections 1 and 2 measure in interleaved rounds (WIRE_ROUNDS, default 3), agent
# and nginx in turn, and report the median of each figure: a single run moves
# by about a tenth on a shared machine.
# Usage: bench/wire.sh [seconds per wrk run, default 5] [page rounds, default 3]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
duration="${1:-5}"
rounds="${2:-3}"
wire_rounds="${WIRE_ROUNDS:-3}"

bash scripts/setup.sh nginx:nginx-light
cmake --preset release >/dev/null
cmake --build --preset release --target quillbox quillbox_httpbench quillbox_proxybench quillbox_goodsbench >/dev/null
agent_bin="$root/build/release/src/quillbox"
. "$root/bench/nginxproxy.sh"
. "$root/bench/agenthome.sh"
httpbench="$root/build/release/bench/quillbox_httpbench"

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  # Every nginx started here, the proxy bench's too should that bench fail.
  for pidfile in "$work"/*.pid; do
    [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null || true
  done
  sleep 0.3
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
backend_port=$(free_port); rproxy_port=$(free_port); agent_port=$(free_port)

# The backend's files: a page and 50 files of 5 to 50 KB.
mkdir -p "$work/www/files" "$work/www/quillbox_common/dedovo/off"
echo '{}' >"$work/www/quillbox_common/dedovo/off/config"
page='<!DOCTYPE html><html><head><meta charset="utf-8">'
for i in $(seq 0 49); do
  size=$(( (5 + (i * 37) % 46) * 1024 ))
  head -c "$size" /dev/urandom | base64 -w 100 >"$work/www/files/f$i.css"
  truncate -s "$size" "$work/www/files/f$i.css"
  page+="<link rel=\"stylesheet\" href=\"/files/f$i.css\">"
done
page+='</head><body>page</body></html>'
printf '%s' "$page" >"$work/www/page.html"
head -c 33792 /dev/urandom | base64 -w 100 >"$work/www/files/proxied.js"
truncate -s 33792 "$work/www/files/proxied.js"

{ nginx_conf_head "$work" nginx 4096; cat <<EOF; } >"$work/nginx.conf"
  default_type text/plain;
  types { text/css css; application/javascript js; text/html html; application/json json; }
  upstream backend { server 127.0.0.1:$backend_port; keepalive 32; }
  server { listen 127.0.0.1:$backend_port; root $work/www; keepalive_requests 100000; }
  server {
    listen 127.0.0.1:$rproxy_port;
    location / { proxy_pass http://backend; proxy_http_version 1.1; proxy_set_header Connection ""; }
  }
}
EOF
# nginx's workers run as another user: they read the files, nothing else.
chmod -R a+rX "$work/www" && chmod a+x "$work"
nginx -c "$work/nginx.conf" -p "$work"

# The agent, release build, in a home of its own, bound to the backend.
home="$work/home"
write_agent_home "$home" "$agent_port" "$backend_port" max_tcp_connections=200
env $(agent_env "$home") "$agent_bin" >"$work/agent.out" 2>&1 &
agent_pid=$!
pids+=("$agent_pid")
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$agent_port/quillbox_common/dedovo/off/status" && break
  sleep 0.1
done
status_path=/quillbox_common/dedovo/off/status
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
sleep 2
rss_start=$(rss_kb "$agent_pid")
curl -s "http://127.0.0.1:$agent_port$status_path" >"$work/www/status.json"
echo "status reply: $(wc -c <"$work/www/status.json") bytes; nginx serves the same bytes from a file"
echo

wrk_run() { # label url [extra wrk args...]
  local label="$1" url="$2"; shift 2
  local out rps p99 errs
  out=$(wrk -t2 -c50 -d"${duration}s" --latency "$@" "$url")
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {print $2}' <<<"$out")
  errs=$(awk '/Socket errors|Non-2xx/ {printf "%s ", $0}' <<<"$out")
  printf '  %-44s %10s req/s   p99 %9s   %s\n' "$label" "$rps" "$p99" "$errs"
  printf '%s|%s|%s\n' "$label" "$rps" "$p99" >>"$work/figures"
}
to_ms() { awk -v v="$1" 'BEGIN { if (v ~ /us$/) print v/1000; else if (v ~ /ms$/) print v+0; else if (v ~ /s$/) print v*1000; else print v }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
figure() { # label field: the median of that field over the label's rounds
  grep -F "$1|" "$work/figures" | cut -d'|' -f"$2" | while read -r v; do to_ms "$v"; done | median
}
ratio_line() { # what agent_label nginx_label
  awk -v w="$1" -v ar="$(figure "$2" 2)" -v nr="$(figure "$3" 2)" -v ap="$(figure "$2" 3)" -v np="$(figure "$3" 3)" \
    'BEGIN { printf "  %-34s throughput agent/nginx %.2f (goal >= 0.8 kept alive)   p99 agent/nginx %.2f\n", w, ar/nr, ap/np }'
}

if [ -n "${WIRE_HOLD:-}" ]; then
  # Leaves everything running for a look by hand until interrupted.
  echo "agent http://127.0.0.1:$agent_port/page.html  backend http://127.0.0.1:$backend_port/page.html" \
    " nginx proxy http://127.0.0.1:$rproxy_port/page.html  agent log: $home"
  sleep infinity
fi
echo "1. status endpoint, wrk -t2 -c50 ${duration}s, ${wire_rounds} interleaved rounds"
silent_for=$((wire_rounds * duration * 4 + 8 * wire_rounds + 8))
for silent in 0 20; do
  if [ "$silent" -gt 0 ]; then
    "$httpbench" silent "$agent_port" 20 "$silent_for" >/dev/null &
    pids+=($!)
    "$httpbench" silent "$backend_port" 20 "$silent_for" >/dev/null &
    pids+=($!)
    sleep 1
  fi
  for _ in $(seq "$wire_rounds"); do
    wrk_run "agent keep-alive ($silent silent)" "http://127.0.0.1:$agent_port$status_path"
    wrk_run "nginx keep-alive ($silent silent)" "http://127.0.0.1:$backend_port/status.json"
    wrk_run "agent close ($silent silent)" "http://127.0.0.1:$agent_port$status_path" -H "Connection: close"
    wrk_run "nginx close ($silent silent)" "http://127.0.0.1:$backend_port/status.json" -H "Connection: close"
  done
done
echo
echo "  medians of the rounds:"
for silent in 0 20; do
  ratio_line "keep-alive, $silent silent:" "agent keep-alive ($silent silent)" "nginx keep-alive ($silent silent)"
  ratio_line "Connection: close, $silent silent:" "agent close ($silent silent)" "nginx close ($silent silent)"
done
echo

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
cpu_run() { # label url pid: one round, kept for cpu_line
  local label="$1" url="$2" pid="$3" before after out n
  before=$(cpu_ticks "$pid")
  out=$(wrk -t2 -c20 -d"${duration}s" "$url")
  after=$(cpu_ticks "$pid")
  n=$(awk '/requests in/ {print $1}' <<<"$out")
  awk -v t=$((after - before)) -v n="$n" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.1f\n", t / hz * 1e6 / n }' \
    >>"$work/cpu-$label"
}
cpu_line() { # label text
  printf '  %-36s %7.1f us CPU per request (median; rounds: %s)\n' "$2" "$(median <"$work/cpu-$1")" \
    "$(paste -sd' ' "$work/cpu-$1")"
}
if [ -n "${WIRE_PROFILE:-}" ]; then
  perf record -g -o "$WIRE_PROFILE" -p "$agent_pid" -- sleep "$duration" >/dev/null 2>&1 &
  profiler=$!
  wrk -t2 -c20 -d"${duration}s" "http://127.0.0.1:$agent_port/files/proxied.js" >/dev/null
  wait "$profiler"
fi
if [ -n "${WIRE_STRACE:-}" ]; then
  timeout -s INT "$duration" strace -c -f -p "$agent_pid" -o "$WIRE_STRACE" &
  profiler=$!
  sleep 0.3
  wrk -t1 -c5 -d"$((duration - 1))s" "http://127.0.0.1:$agent_port/files/proxied.js" | awk '/requests in/'
  wait "$profiler" || true
  strace -f -tt -p "$agent_pid" -e trace=read,write,accept4,close,connect -o "$WIRE_STRACE.one" &
  profiler=$!
  sleep 0.5
  curl -s -o /dev/null -w 'one request: %{time_total}s\n' "http://127.0.0.1:$agent_port/files/proxied.js"
  sleep 0.3
  kill -INT "$profiler"; wait "$profiler" || true
fi
echo "2. CPU per request (wrk -t2 -c20 ${duration}s, keep-alive; process CPU from /proc; ${wire_rounds} interleaved rounds)"
nginx_worker=$(pgrep -P "$(cat "$work/nginx.pid")" | head -1)
for _ in $(seq "$wire_rounds"); do
  cpu_run status-agent "http://127.0.0.1:$agent_port$status_path" "$agent_pid"
  cpu_run status-nginx "http://127.0.0.1:$backend_port/status.json" "$nginx_worker"
  cpu_run proxied-agent "http://127.0.0.1:$agent_port/files/proxied.js" "$agent_pid"
  cpu_run proxied-nginx "http://127.0.0.1:$rproxy_port/files/proxied.js" "$nginx_worker"
done
cpu_line status-agent "status endpoint, agent:"
cpu_line status-nginx "the same bytes from nginx (worker):"
echo "  goal for the agent: <= 10 us"
echo "   proxied 33 KB file:"
cpu_line proxied-agent "through the agent:"
cpu_line proxied-nginx "through nginx as a proxy (worker):"
echo "  goal for the agent: <= 50 us (the nginx worker's figure includes the backend it also serves)"
echo

echo "3. memory of the agent (headless): $((rss_start / 1024)) MB after start, $(( $(rss_kb "$agent_pid") / 1024 )) MB after the runs above (goal <= 40 MB, flat)"
echo

echo "4. a page of 50 files through the agent, straight from the backend and through nginx as a reverse proxy"
proxy_backend=$(free_port); proxy_nginx=$(free_port)
start_nginx_proxy "$work" nginx-proxy "$proxy_backend" "$proxy_nginx"
"$root/build/release/bench/quillbox_proxybench" "$agent_bin" 15 0 "$proxy_backend" "$proxy_nginx" | sed 's/^/  /'
[ -f "$work/nginx-proxy.pid" ] && kill "$(cat "$work/nginx-proxy.pid")" 2>/dev/null || true
echo

if [ -z "${WIRE_NO_CATALOGUE:-}" ]; then
  echo "5. a catalogue of 200 000 goods stored by the agent against the same pages fetched and parsed alone"
  echo "   (the agent's first catalogue run comes a minute after its start)"
  "$root/build/release/bench/quillbox_goodsbench" "$agent_bin" 200000 10 | grep -E "download and store|reference" | sed 's/^/  /'
  echo
fi

[ -n "${WIRE_NO_PAGE:-}" ] && exit 0

echo "6. page of 50 files in headless Chromium, ${rounds} rounds x 10 loads, fresh context per load"
node_dir="$root/build/bench-node"
if [ ! -d "$node_dir/node_modules/playwright-core" ]; then
  mkdir -p "$node_dir"
  (cd "$node_dir" && npm init -y >/dev/null && npm install --silent playwright-core@1 >/dev/null)
fi
NODE_PATH="$node_dir/node_modules" node "$root/bench/pageload.js" \
  "http://127.0.0.1:$agent_port/page.html" "http://127.0.0.1:$backend_port/page.html" \
  "http://127.0.0.1:$rproxy_port/page.html" "$rounds"
