#!/usr/bin/env bash
# Installs what is missing, builds the debug preset (AddressSanitizer and
# UBSan) and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset debug
cmake --build --preset debug
# Tests that need a tool (chromium) fail here when it is missing instead of
# skipping: setup.sh has installed it.
export QUILLBOX_REQUIRE_TOOLS=1
ctest --preset debug
