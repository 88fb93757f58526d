#!/usr/bin/env bash
# A fresh clone of this repository's HEAD in the folder given, with its
# release build of what the demo (scripts/run.sh) and the package
# (scripts/package.sh) need: the demo check and the package check then run
# on it and build nothing themselves, so the release is built once.
# Prints how long the build took.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
clone="${1:?usage: release-clone.sh <folder>}"

rm -rf "$clone"
mkdir -p "$(dirname "$clone")"
git clone -q "$repo" "$clone"
cd "$clone"
mkdir -p build
log="$clone/build/release-clone.log"
start=$(date +%s)
cmake --preset release >"$log" 2>&1 || { cat "$log"; exit 1; }
. scripts/demo-targets.sh
cmake --build --preset release --target "${demo_targets[@]}" >>"$log" 2>&1 || { tail -60 "$log"; echo "release-clone: the release build failed"; exit 1; }
echo "release-clone: $(git rev-parse --short HEAD) built for release in $(($(date +%s) - start)) s"
