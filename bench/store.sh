#!/usr/bin/env bash
# Per-call microseconds of generateId and of single-row lookups that find
# nothing (release build). Usage: bench/store.sh [calls, default 10000]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target quillbox_storebench >/dev/null
./build/release/bench/quillbox_storebench "${1:-10000}"
