#!/usr/bin/env bash
# The demo: installs what is missing, builds the agent and the sample
# backend, and starts both on loopback: the sample backend (a stand-in for the
# cloud service) and the agent bound to a demo shop, with the emulated
# register. Open the printed address in a browser. Ctrl-C stops both.
# Settings, logs and databases of the demo are under build/demo-home.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release >/dev/null
. scripts/demo-targets.sh
cmake --build --preset release --target "${demo_targets[@]}"

home="$PWD/build/demo-home"
# QUILLBOX_DEMO_REGISTER=atol, pirit or shtrihm: that register family's driver
# (through its library interface) on a simulated register instead of the
# emulator.
register="${QUILLBOX_DEMO_REGISTER:-emulator}"
case "$register" in
  emulator) register_conf="driver=1" ;;
  atol) register_conf="driver=7" ;;
  pirit) register_conf="driver=5" ;;
  shtrihm) register_conf="driver=6" ;;
  *) echo "QUILLBOX_DEMO_REGISTER: emulator, atol, pirit or shtrihm, not '$register'" >&2; exit 2 ;;
esac
# QUILLBOX_DEMO_SIMULATOR='{"paper_out":true}' (or "unreachable", "unsent",
# "shift_hours_ago", "ffd", and for Pirit and Shtrih-M "fail_next" with a
# function's name and the code it answers once): the simulated register in
# that trouble, to show the error paths.
trouble="${QUILLBOX_DEMO_SIMULATOR:-}"
atol_block='{"ffd":120}'
[ -n "$trouble" ] && atol_block="$trouble"
ini_quoted() { printf '"%s"' "$(printf '%s' "$1" | sed 's/\\/\\\\/g; s/"/\\"/g')"; }
atol_settings=$(ini_quoted "{\"Port\":\"USB\",\"simulator\":$atol_block}")
simulator_block=$(ini_quoted "$trouble")
agent_port="${QUILLBOX_DEMO_PORT:-8051}"
backend_port="${QUILLBOX_DEMO_BACKEND_PORT:-8052}"
control_port="${QUILLBOX_DEMO_CONTROL_PORT:-8053}"
utm_port="${QUILLBOX_DEMO_UTM_PORT:-8054}"
# EGAIS: the agent registers alcohol sales at the shop's UTM (the sample
# backend plays one) and runs the backend's EGAIS commands against it.
# QUILLBOX_DEMO_EGAIS=0: without.
egais_on="${QUILLBOX_DEMO_EGAIS:-1}"
mkdir -p "$home/.config/QUILLBOX" "$home/.local/share" "$home/.cache" "$home/runtime" "$home/update"
chmod 700 "$home/runtime"
# The update the sample backend offers: a demo installer that installs
# nothing (it leaves a note of its start in the demo's home), signed with a
# key of the demo made here, whose public half the agent is given, the way a
# real installer is signed and its key listed (README, "Updates").
update="$home/update"
[ -f "$update/demo-update.key" ] || openssl genpkey -algorithm ed25519 -out "$update/demo-update.key"
update_key=$(openssl pkey -in "$update/demo-update.key" -pubout -outform DER | base64 -w0)
cat >"$update/quillbox-demo-installer.sh" <<'INSTALLER'
#!/bin/sh
# The demo's installer: it installs nothing, it notes that it was started.
echo "demo installer started with: $*" >"$HOME/demo-update-installed.txt"
INSTALLER
openssl pkeyutl -sign -rawin -inkey "$update/demo-update.key" -in "$update/quillbox-demo-installer.sh" \
  -out "$update/quillbox-demo-installer.sh.sig"
# The card terminal: the stand-in for the Ingenico Arcus2 library (it moves no
# money), in a folder laid out as the vendor's; the agent leaves its calls in
# calls.log and its slips in cheq.out there.
arcus="$home/arcus"
mkdir -p "$arcus/dll"
cp build/release/tests/support/arcus/dll/libarccom.so "$arcus/dll/"
# The customer display and the CAS scale on serial ports: pseudo-terminal
# cables (socat) whose other ends the sample backend plays.
# QUILLBOX_DEMO_DEVICES=0: neither.
devices_on="${QUILLBOX_DEMO_DEVICES:-1}"
devices="$home/devices"
mkdir -p "$devices"
rm -f "$devices"/display* "$devices"/scale*
conf="$home/.config/QUILLBOX/Quillbox.conf"
# Written afresh each run: a demo shop and point of sale, the chosen
# register, the sample backend, quick connectivity checks, and a cashier
# session as a login would have left it.
cat >"$conf" <<CONF
[quillbox]
client_id=id1
pos_id=1
update_public_keys=$update_key
autoupdate_on=true
pos_1\\last_session=demo-session
pos_1\\last_session_update=$(date +%s)

[http_server]
address=127.0.0.1
port=$agent_port

[app_server]
scheme=http
host=127.0.0.1:$backend_port
index_url=/demo.html

[cash_register_machine]
crm_enabled=true
$register_conf

[crm_atol_10]
simulator=true
device_settings=$atol_settings

[crm_pirit]
simulator=true
simulator_settings=$simulator_block
portname=/dev/ttyS0
baudrate=57600

[crm_shtrihm_classic]
simulator=true
simulator_settings=$simulator_block

[paycard]
paycard_enabled=true
acquiring=Ingenico (Arcus2)
ingenico_arcuslib_path=$arcus
ingenico_library_name=dll/libarccom.so

[customer_display]
customer_display_enabled=$([ "$devices_on" = 1 ] && echo true || echo false)
port_name=$devices/display
baud_rate=9600

[scale]
scale_enabled=$([ "$devices_on" = 1 ] && echo true || echo false)
scale_type=1
port=$devices/scale
baud_rate=9600

[egais]
enabled=$([ "$egais_on" = 1 ] && echo true || echo false)
utm_address=http://127.0.0.1:$utm_port
fsrar_id=030000000001

[cache]
inet_check_time=3000
inet_check_timeout=1000
CONF

export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
       XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/runtime"
# The backend account the agent's EGAIS loop logs in with, stored as the
# setup wizard stores it (the password enciphered).
printf demo | ./build/release/samples/quillbox_demo_settings kassir@demo >/dev/null
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
fi

device_args=()
[ "$devices_on" = 1 ] && device_args=(--devices "$devices")
[ "$egais_on" = 1 ] && device_args+=(--utm "$utm_port")
./build/release/samples/quillbox_sample_backend --port "$backend_port" --control "$control_port" \
  --update-dir "$update" "${device_args[@]}" &
backend=$!
# The agent opens the devices at its start: their cables first.
if [ "$devices_on" = 1 ]; then
  for _ in $(seq 100); do [ -e "$devices/display" ] && [ -e "$devices/scale" ] && break; sleep 0.1; done
fi
# The log stays in its files; QUILLBOX_LOG_STDERR=1 copies it here too.
./build/release/src/quillbox "$@" &
agent=$!
# socat (the devices' cables) goes with the sample backend that started it.
trap 'kill $agent $backend 2>/dev/null || true; pkill -f "link=$devices/" 2>/dev/null || true; wait 2>/dev/null || true' INT TERM EXIT

echo "Quillbox demo: settings $conf"
echo "Quillbox demo: logs $home/.local/share/QUILLBOX/Quillbox/Logs, databases $home/.cache/QUILLBOX/Quillbox/1/"
echo "Quillbox demo: Ctrl-C stops both programs"
echo "Quillbox demo: open http://127.0.0.1:$agent_port/demo.html?control=$control_port"
wait $agent
