#!/usr/bin/env bash
# 2 000 sales (or the given number) created through HTTP one after another:
# p50/p99 latency and sales per second (release build, backend unreachable).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target quillbox quillbox_salesbench >/dev/null
./build/release/bench/quillbox_salesbench ./build/release/src/quillbox "${1:-2000}"
