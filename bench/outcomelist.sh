#!/usr/bin/env bash
# Sales made every 50 ms through HTTP while the sales list updater writes
# 5 000 downloaded sales (or the given number): p50/p99 of the sales with no
# download, with the agent's short transactions, and with a page per
# transaction resting under the lock (release build, about two minutes).
# Usage: bench/outcomelist.sh [sales, default 5000] [rest per row ms, default 10]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target quillbox_outcomelistbench >/dev/null
./build/release/bench/quillbox_outcomelistbench "${1:-5000}" "${2:-10}"
