#!/usr/bin/env bash
# The newcomer's check of the demo: a fresh clone of this repository, the
# README's run command, the printed address opened in headless Chromium with
# the page's automatic run: the sample backend goes down, a sale is made and
# printed offline, the backend comes back and the sale is uploaded.
# Prints how long the cold start of the run command took.
# QUILLBOX_RELEASE_CLONE: a fresh clone already built for release by
# scripts/release-clone.sh (the tests share one), used instead of cloning here.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
log="$work/run.log"
cleanup() {
  [ -n "${run_pid:-}" ] && kill "$run_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

clone="${QUILLBOX_RELEASE_CLONE:-}"
built="build included"
if [ -n "$clone" ]; then
  built="built beforehand"
else
  clone="$work/quillbox"
  git clone -q "$repo" "$clone"
fi
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' 2>/dev/null || echo $((20000 + RANDOM % 20000)); }
agent_port=$(free_port); backend_port=$(free_port); control_port=$(free_port); utm_port=$(free_port)

start=$(date +%s)
(cd "$clone" && QUILLBOX_DEMO_PORT=$agent_port QUILLBOX_DEMO_BACKEND_PORT=$backend_port \
   QUILLBOX_DEMO_CONTROL_PORT=$control_port QUILLBOX_DEMO_UTM_PORT=$utm_port exec bash scripts/run.sh) >"$log" 2>&1 &
run_pid=$!
url=""
# The run command builds the release from a fresh clone first (unless it was
# built beforehand): on two busy cores that takes most of a quarter of an hour.
for _ in $(seq 1100); do
  url=$(grep -o 'open http[^ ]*' "$log" | head -n1 | cut -d' ' -f2 || true)
  [ -n "$url" ] && break
  if ! kill -0 "$run_pid" 2>/dev/null; then cat "$log"; echo "check-demo: the run command ended early"; exit 1; fi
  sleep 1
done
[ -n "$url" ] || { tail -50 "$log"; echo "check-demo: no address printed"; exit 1; }
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$agent_port") 2>/dev/null && break
  sleep 0.2
done
ready=$(date +%s)
echo "check-demo: the run command was ready after $((ready - start)) s (fresh clone, $built)"

profile="$work/profile"
dom=$(chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync \
  --user-data-dir="$profile" --virtual-time-budget=120000 --dump-dom "$url&auto=1" 2>/dev/null || true)
if grep -q '<pre id="result">DEMO:ok</pre>' <<<"$dom"; then
  echo "check-demo: 1 passed, 0 failed"
  exit 0
fi
grep -A8 'id="log"' <<<"$dom" || true
grep 'id="result"' <<<"$dom" || true
tail -30 "$log"
echo "check-demo: 0 passed, 1 failed"
exit 1
