#!/usr/bin/env bash
# Page of 50 files through the agent versus straight from the backend:
# medians and the ratio agent/direct, with the backend answering at once and
# with 20 ms latency. Usage: bench/proxy.sh [runs, default 15]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target quillbox quillbox_proxybench >/dev/null
for latency in 0 20; do
  ./build/release/bench/quillbox_proxybench ./build/release/src/quillbox "${1:-15}" "$latency"
done
