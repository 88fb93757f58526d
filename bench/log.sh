#!/usr/bin/env bash
# One log line's cost on the thread that writes it: through qDebug's stream
# and handed over finished, against the text built alone and with debug
# switched off (release build).
# Usage: bench/log.sh [lines, default 200000]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target quillbox_logbench >/dev/null
./build/release/bench/quillbox_logbench "${1:-200000}"
