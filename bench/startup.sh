#!/usr/bin/env bash
# Start to listening, headless: the agent with every module on (simulated
# devices on pseudo-terminal cables, the Pirit simulator, the stand-in Arcus2
# library) and with the defaults, at a restart and at a first start, against
# a Qt program that only listens (release build).
# Usage: bench/startup.sh [rounds, default 15]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target quillbox quillbox_startupbench quillbox_listenonly quillbox_fakearcus >/dev/null
build=build/release
"./$build/bench/quillbox_startupbench" "$build/src/quillbox" "$build/bench/quillbox_listenonly" \
  "$build/tests/support/arcus/dll/libarccom.so" "${1:-15}"
