#!/usr/bin/env bash
# The cost of the remembered password hash (make and check) at the agent's
# work factor, against the earlier unsalted hash (release build).
# Usage: bench/passwordhash.sh [runs, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target quillbox_passwordhashbench >/dev/null
./build/release/bench/quillbox_passwordhashbench "${1:-20}"
