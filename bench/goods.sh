#!/usr/bin/env bash
# A hypermarket's catalogue through the agent (release build): download and
# store time, index build, peak memory, and typed searches p50/p95/p99 next
# to the plain statement on the same file. Takes a little over a minute: the
# agent's first catalogue run comes a minute after its start.
# Usage: bench/goods.sh [goods, default 200000] [searches, default 1000]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target quillbox quillbox_goodsbench >/dev/null
./build/release/bench/quillbox_goodsbench ./build/release/src/quillbox "${1:-200000}" "${2:-1000}"
