#!/usr/bin/env bash
# Page of 50 files through the agent versus straight from the backend, and
# through nginx set up as a reverse proxy in front of the same backend (the
# reference for what a proxy costs): medians, the ratios agent/direct and
# agent/nginx, with the backend answering at once and with 20 ms latency.
# Usage: bench/proxy.sh [runs, default 15]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh nginx:nginx-light
cmake --preset release >/dev/null
cmake --build --preset release --target quillbox quillbox_proxybench >/dev/null
. bench/nginxproxy.sh

work=$(mktemp -d)
cleanup() {
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
backend_port=$(free_port); nginx_port=$(free_port)
start_nginx_proxy "$work" nginx "$backend_port" "$nginx_port"
for latency in 0 20; do
  ./build/release/bench/quillbox_proxybench ./build/release/src/quillbox "${1:-15}" "$latency" "$backend_port" "$nginx_port"
done
