#!/usr/bin/env bash
# fdatasync + fsync calls per sale, counted by strace on the running agent:
# 100 sales (or the given number) with the rollback journal (reference) and
# with the write-ahead log, in one run (release build, backend unreachable).
# Usage: bench/fsync.sh [sales, default 100]
# BUILD_DIR=<dir> builds and runs in that folder instead of the release preset's.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if [ -n "${BUILD_DIR:-}" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLBOX_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD_DIR" --target quillbox quillbox_fsyncbench >/dev/null
  build="$BUILD_DIR"
else
  cmake --preset release >/dev/null
  cmake --build --preset release --target quillbox quillbox_fsyncbench >/dev/null
  build=build/release
fi
"./$build/bench/quillbox_fsyncbench" "./$build/src/quillbox" "${1:-100}"
