#!/usr/bin/env bash
# The till's Debian package: installs what is missing, builds the release
# agent and its window module (nothing else of the tree) and packs them with
# CPack into build/release/quillbox_<version>_<arch>.deb, whose path it
# prints last. Install it with `sudo apt install ./<that file>`.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release >/dev/null
# The agent's target brings its window module with it.
cmake --build --preset release --target quillbox
cd build/release
cpack -G DEB >cpack.log 2>&1 || { cat cpack.log; exit 1; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' CPackConfig.cmake)
echo "$PWD/quillbox_${version}_$(dpkg --print-architecture).deb"
