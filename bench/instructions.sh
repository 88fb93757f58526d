#!/usr/bin/env bash
# Instructions per request in user space, counted by callgrind, for the
# status endpoint and for a proxied 33 KB file: the agent against nginx (one
# process, no master) serving the same status bytes and proxying the same
# file from the same backend. Unlike CPU time these counts hardly move from
# run to run on a shared machine, so they show what a change to the serving
# path did. Kernel work is not counted; callgrind counts a large memcpy about
# a byte at a time, so each copy of the 33 KB file adds some 33 000.
# Usage: bench/instructions.sh [seconds per count, default 5]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
duration="${1:-5}"

bash scripts/setup.sh nginx:nginx-light valgrind
cmake --preset release >/dev/null
cmake --build --preset release --target quillbox >/dev/null
agent_bin="$root/build/release/src/quillbox"
. "$root/bench/nginxproxy.sh"
. "$root/bench/agenthome.sh"

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  sleep 0.5
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
backend_port=$(free_port); reference_port=$(free_port); agent_port=$(free_port)
status_path=/quillbox_common/dedovo/off/status

mkdir -p "$work/www/files" "$work/www/quillbox_common/dedovo/off" "$work/cg"
echo '{}' >"$work/www/quillbox_common/dedovo/off/config"
head -c 33792 /dev/urandom | base64 -w 100 >"$work/www/files/proxied.js"
truncate -s 33792 "$work/www/files/proxied.js"
chmod -R a+rX "$work/www" && chmod a+x "$work"

# The backend: plain nginx, not counted.
{ nginx_conf_head "$work" nginx 1024; cat <<EOF; } >"$work/nginx.conf"
  types { application/javascript js; application/json json; }
  server { listen 127.0.0.1:$backend_port; root $work/www; keepalive_requests 100000; }
}
EOF
nginx -c "$work/nginx.conf" -p "$work"

# The agent under callgrind, bound to the backend.
home="$work/home"
write_agent_home "$home" "$agent_port" "$backend_port"
(cd "$work/cg" && exec env $(agent_env "$home") \
  valgrind --tool=callgrind --callgrind-out-file="$work/cg/agent.%p" "$agent_bin" >"$work/agent.out" 2>&1) &
agent_pid=$!
pids+=("$agent_pid")
for _ in $(seq 300); do
  curl -s -o /dev/null "http://127.0.0.1:$agent_port$status_path" && break
  sleep 0.2
done
curl -sf "http://127.0.0.1:$agent_port$status_path" >"$work/www/status.json"

# The reference: nginx in one process under callgrind, the same status bytes
# from a file and the same file proxied from the backend.
{ nginx_conf_head "$work" reference 1024; cat <<EOF; } >"$work/reference.conf"
  types { application/json json; }
  upstream backend { server 127.0.0.1:$backend_port; keepalive 32; }
  server {
    listen 127.0.0.1:$reference_port;
    keepalive_requests 100000;
    location = /status.json { root $work/www; }
    location / { proxy_pass http://backend; proxy_http_version 1.1; proxy_set_header Connection ""; }
  }
}
EOF
valgrind --tool=callgrind --callgrind-out-file="$work/cg/reference.%p" \
  nginx -c "$work/reference.conf" -p "$work" -g 'daemon off; master_process off;' >"$work/reference.out" 2>&1 &
reference_pid=$!
pids+=("$reference_pid")
for _ in $(seq 300); do
  curl -s -o /dev/null "http://127.0.0.1:$reference_port/status.json" && break
  sleep 0.2
done

count() { # pid url -> instructions per request
  local pid="$1" url="$2" n file
  wrk -t1 -c4 -d2s "$url" >/dev/null
  callgrind_control -z "$pid" >/dev/null 2>&1
  n=$(wrk -t1 -c4 -d"${duration}s" "$url" | awk '/requests in/ {print $1}')
  sleep 0.5
  rm -f "$work"/cg/*.[0-9]*.[0-9]*
  callgrind_control -d "$pid" >/dev/null 2>&1
  sleep 1
  file=$(ls -t "$work"/cg/*."$pid".* 2>/dev/null | head -1)
  awk -v n="$n" '/^(summary|totals):/ {printf "%.0f", $2 / n; exit}' "$file"
}

echo "user-space instructions per request (callgrind, wrk -t1 -c4 ${duration}s, kept connections)"
status_agent=$(count "$agent_pid" "http://127.0.0.1:$agent_port$status_path")
status_nginx=$(count "$reference_pid" "http://127.0.0.1:$reference_port/status.json")
proxied_agent=$(count "$agent_pid" "http://127.0.0.1:$agent_port/files/proxied.js")
proxied_nginx=$(count "$reference_pid" "http://127.0.0.1:$reference_port/files/proxied.js")
line() { # label agent nginx
  awk -v l="$1" -v a="$2" -v n="$3" 'BEGIN { printf "  %-22s agent %8d   nginx %8d   agent/nginx %.2f\n", l, a, n, a / n }'
}
line "status endpoint:" "$status_agent" "$status_nginx"
line "proxied 33 KB file:" "$proxied_agent" "$proxied_nginx"
