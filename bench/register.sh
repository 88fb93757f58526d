#!/usr/bin/env bash
# Status request p50/p99 with the emulated register idle and while it
# prints in a loop (release build). Usage: bench/register.sh [requests, default 1000]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target quillbox quillbox_registerbench >/dev/null
./build/release/bench/quillbox_registerbench ./build/release/src/quillbox "${1:-1000}"
