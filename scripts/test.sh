#!/usr/bin/env bash
# Installs what is missing, builds the debug preset (AddressSanitizer and
# UBSan) and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset debug
cmake --build --preset debug
ctest --preset debug
