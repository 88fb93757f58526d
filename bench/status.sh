#!/usr/bin/env bash
# The status reply with 2 000 pending events (or the given number): p50/p90
# with the list read from the table at every request (reference) and with
# the list the queue keeps ready, in the handler and through HTTP, and what
# one more event costs the queue (release build).
# Usage: bench/status.sh [pending events, default 2000] [requests, default 50]
# BUILD_DIR=<dir> builds and runs in that folder instead of the release preset's.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if [ -n "${BUILD_DIR:-}" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLBOX_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD_DIR" --target quillbox_statusbench >/dev/null
  build="$BUILD_DIR"
else
  cmake --preset release >/dev/null
  cmake --build --preset release --target quillbox_statusbench >/dev/null
  build=build/release
fi
"./$build/bench/quillbox_statusbench" "${1:-2000}" "${2:-50}"
