#!/usr/bin/env bash
# Installs what is missing, builds the agent and starts it bound to a demo
# shop and point of sale, with its settings, logs and data in build/demo-home
# (your own settings are not touched). Without a display it runs offscreen.
# Ctrl-C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target quillbox

home="$PWD/build/demo-home"
port="${QUILLBOX_DEMO_PORT:-8051}"
mkdir -p "$home/.config/QUILLBOX" "$home/.local/share" "$home/.cache" "$home/runtime"
chmod 700 "$home/runtime"
conf="$home/.config/QUILLBOX/Quillbox.conf"
if [ ! -f "$conf" ]; then
  cat >"$conf" <<CONF
[quillbox]
client_id=id1
pos_id=1

[http_server]
address=127.0.0.1
port=$port
CONF
fi

export QUILLBOX_LOG_STDERR=1
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
       XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/runtime"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
fi

echo "Quillbox: settings in $conf"
echo "Quillbox: open http://127.0.0.1:$port/ (Ctrl-C stops the agent)"
exec ./build/release/src/quillbox "$@"
