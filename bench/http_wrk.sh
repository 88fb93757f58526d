#!/usr/bin/env bash
# Requests per second and latency of the local HTTP server under wrk, once on
# its own and once while 20 silent clients hold connections open (each is
# closed by the server after its read time-out and reopened at once).
# Usage: bench/http_wrk.sh [seconds per run, default 10]
set -euo pipefail
cd "$(dirname "$0")/.."
duration="${1:-10}"

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target quillbox_httpbench >/dev/null
bin=build/release/bench/quillbox_httpbench

portfile=$(mktemp)
"$bin" serve 0 >"$portfile" &
server=$!
trap 'kill $server 2>/dev/null || true; rm -f "$portfile"' EXIT
for _ in $(seq 100); do
  [ -s "$portfile" ] && break
  sleep 0.1
done
port=$(head -n1 "$portfile")

run() {
  local label="$1"
  local out
  out=$(wrk -t2 -c20 -d"${duration}s" --latency "http://127.0.0.1:$port/bench")
  local rps p50 p99 errors
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p50=$(awk '$1=="50%" {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {print $2}' <<<"$out")
  errors=$(awk '/Socket errors|Non-2xx/ {print}' <<<"$out" | tr '\n' ' ')
  printf '%-28s requests/s %10s   p50 %8s   p99 %8s   %s\n' "$label" "$rps" "$p50" "$p99" "$errors"
}

run "plain"
"$bin" silent "$port" 20 "$((duration + 2))" &
holder=$!
sleep 1
run "with 20 silent connections"
wait $holder
