#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when
# they are missing. Safe to run again: an up-to-date machine does nothing.
# A bench names what else it needs: a package, or "command:package" for one
# needed only when no package gives that command yet (nginx:nginx-light).
# Usage: scripts/setup.sh [package | command:package ...]
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-dev
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite
  qt6-serialport-dev qt6-5compat-dev
  qt6-webengine-dev qt6-webengine-dev-tools
  libgl-dev zlib1g-dev libssl-dev openssl
  socat wrk xvfb xauth trayer xdotool x11-utils qt6-qpa-plugins
  chromium
  nodejs curl python3
  strace
  dpkg-dev file desktop-file-utils
)

for extra in "$@"; do
  case "$extra" in
    *:*) command -v "${extra%%:*}" >/dev/null || PACKAGES+=("${extra#*:}") ;;
    *) PACKAGES+=("$extra") ;;
  esac
done

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
