#!/usr/bin/env bash
# The till's package as apt would install it: made by scripts/package.sh in
# the source tree given (the tests' release clone; by default this
# repository), unpacked into a throwaway root (nothing is installed on this
# machine), its files, fields and dependencies checked against this machine,
# and the unpacked agent started through its /usr/bin link: headless, and on
# an X display (Xvfb), where it loads its window module from its own folder.
# Exit 77 (skipped) when a tool is missing, unless CI or QUILLBOX_REQUIRE_TOOLS
# is set (as for every test that needs a tool).
set -euo pipefail
src="$(cd "${1:-$(dirname "$0")/../..}" && pwd)"

missing=()
for tool in dpkg-deb dpkg-query dpkg-shlibdeps desktop-file-validate ldd file cpack Xvfb python3; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "check-package: missing ${missing[*]} (scripts/setup.sh installs them)"
  [ -n "${CI+set}${QUILLBOX_REQUIRE_TOOLS+set}" ] && exit 1
  exit 77
fi

work="$(mktemp -d)"
agent=""
xserver=""
cleanup() {
  [ -n "$agent" ] && kill -KILL "$agent" 2>/dev/null || true
  [ -n "$xserver" ] && kill "$xserver" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "check-package: FAIL: $*"; failures=$((failures + 1)); }

version=$(sed -n 's/^project(Quillbox VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
arch=$(dpkg --print-architecture)
start=$(date +%s)
deb=$(bash "$src/scripts/package.sh" | tail -n1)
echo "check-package: $deb made in $(($(date +%s) - start)) s, $(stat -c %s "$deb") bytes"
[ "$(basename "$deb")" = "quillbox_${version}_${arch}.deb" ] || fail "package file named $(basename "$deb")"

root="$work/root"
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$work/control"

# Every file with its mode and owner, and nothing else: no headers, static
# libraries, tests, samples or stand-in libraries. Shared objects are not
# executable (Debian's policy), the agent is.
expected_files=$(sort <<EOF
-rw-r--r-- root/root ./etc/xdg/autostart/quillbox.desktop
lrwxrwxrwx root/root ./usr/bin/quillbox -> ../lib/quillbox/quillbox
-rwxr-xr-x root/root ./usr/lib/quillbox/quillbox
-rw-r--r-- root/root ./usr/lib/quillbox/libquillbox_window.so
-rw-r--r-- root/root ./usr/share/applications/quillbox.desktop
-rw-r--r-- root/root ./usr/share/doc/quillbox/copyright
-rw-r--r-- root/root ./usr/share/icons/hicolor/48x48/apps/quillbox.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/64x64/apps/quillbox.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/128x128/apps/quillbox.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/256x256/apps/quillbox.png
EOF
)
listing=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ { $3 = $4 = $5 = ""; print }' <<<"$listing" | tr -s ' ' | sort)
diff <(echo "$expected_files") <(echo "$files") >"$work/files.diff" || { cat "$work/files.diff"; fail "the package's files"; }
# Its folders are those the files are in, the standard way.
dirs=$(awk '$1 ~ /^d/ { print $1, $2, $6 }' <<<"$listing" | sort)
expected_dirs=$(awk '{ p = $3; while (sub(/[^/]*\/?$/, "", p) && p != "./" && p != "") print "drwxr-xr-x root/root", p }' \
  <<<"$expected_files" | sort -u)
diff <(echo "$expected_dirs") <(echo "$dirs") >"$work/dirs.diff" || { cat "$work/dirs.diff"; fail "the package's folders"; }
# An administrator's edit of a file under /etc survives an upgrade.
diff <(awk '$3 ~ /^\.\/etc\// { print substr($3, 2) }' <<<"$files") "$work/control/conffiles" \
  || fail "conffiles is not the package's files under /etc"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quillbox ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), the project's is $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
for name in Section Priority; do [ -n "$(field $name)" ] || fail "no $name"; done
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
[ "$(field Description | sed -n '2,$p' | grep -c '^ ')" -ge 2 ] || fail "no long description"
depends=$(field Depends)
# The Qt libraries both binaries link (the window module's web engine among
# them) and what Qt loads at run time.
for name in libqt6core6 libqt6network6 libqt6sql6 libqt6widgets6 libqt6webenginewidgets6 \
            libqt6sql6-sqlite qt6-qpa-plugins libqt6webenginecore6-bin; do
  grep -Eq "(^|, )$name( |,|$)" <<<"$depends" || fail "Depends lacks $name: $depends"
done
# This machine has every dependency, in a version the package accepts.
IFS=',' read -ra entries <<<"$depends"
for entry in "${entries[@]}"; do
  met=""
  IFS='|' read -ra choices <<<"$entry"
  for choice in "${choices[@]}"; do
    read -r name op wanted <<<"$(tr -d '()' <<<"$choice")"
    name=${name%%:*}
    installed=$(dpkg-query -W -f='${db:Status-Abbrev} ${Version}' "$name" 2>/dev/null || true)
    [[ "$installed" == "ii "* ]] || continue
    if [ -z "${op:-}" ] || dpkg --compare-versions "${installed#ii  }" "$op" "$wanted"; then met=yes; fi
  done
  [ -n "$met" ] || fail "dependency not met here: $entry"
done

lib="$root/usr/lib/quillbox"
for binary in "$lib/quillbox" "$lib/libquillbox_window.so"; do
  libraries=$(ldd "$binary" 2>&1) || fail "ldd cannot read $binary"
  if grep 'not found' <<<"$libraries"; then fail "$(basename "$binary") lacks libraries"; fi
done
[ "$(realpath -e "$root/usr/bin/quillbox")" = "$lib/quillbox" ] || fail "/usr/bin/quillbox does not lead to the agent"

# The menu's and the session's entries: valid, starting the packaged command
# with the packaged icon.
for entry in "$root/usr/share/applications/quillbox.desktop" "$root/etc/xdg/autostart/quillbox.desktop"; do
  [ -f "$entry" ] || { fail "no $entry"; continue; }
  desktop-file-validate "$entry" || fail "$entry does not validate"
  # TryExec: the session skips the entry once the command is gone.
  for key in Exec TryExec; do
    command=$(sed -n "s/^$key=//p" "$entry")
    [ -x "$root/usr/bin/${command%% *}" ] || fail "$entry: $key '$command' is not in /usr/bin"
  done
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -f "$root/usr/share/icons/hicolor/48x48/apps/$icon.png" ] || fail "$entry shows icon '$icon', not in hicolor"
done
for size in 48 64 128 256; do
  png="$root/usr/share/icons/hicolor/${size}x$size/apps/quillbox.png"
  # A PNG's width and height: the first two numbers of its header chunk.
  read -r width height < <(od -An -tu4 --endian=big -j16 -N8 "$png" 2>/dev/null || true)
  [ "${width:-}x${height:-}" = "${size}x$size" ] || fail "$png is ${width:-?}x${height:-?}"
done

# The copyright file in Debian's machine-readable format, its licence the
# project's LICENSE word for word.
copyright="$root/usr/share/doc/quillbox/copyright"
[ "$(head -n1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] \
  || fail "copyright is not in the machine-readable format"
grep -qx 'Files: \*' "$copyright" || fail "copyright has no paragraph for all files"
licence=$(awk '/^License:/ { on = 1; next } on && /^ / { print } on && !/^ / { on = 0 }' "$copyright" \
  | sed 's/^ //; s/^\.$//')
diff <(sed 's/[ \t]*$//' "$src/LICENSE") <(echo "$licence") || fail "copyright's licence is not LICENSE"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# The agent unpacked, started through /usr/bin as the menu does, with a home
# of its own bound to a shop, the backend's port closed. `screen` is the
# environment of its display: none (headless) or Xvfb's.
run_agent() {
  local name="$1" screen="$2"
  local home="$work/home-$name" port backend
  port=$(free_port); backend=$(free_port)
  while [ "$backend" = "$port" ]; do backend=$(free_port); done
  mkdir -p "$home/.config/QUILLBOX" "$home/.local/share" "$home/.cache" "$home/runtime"
  chmod 700 "$home/runtime"
  cat >"$home/.config/QUILLBOX/Quillbox.conf" <<CONF
[quillbox]
client_id=id1
pos_id=1

[http_server]
address=127.0.0.1
port=$port

[app_server]
scheme=http
host=127.0.0.1:$backend
CONF
  # A lax umask: the agent's files must be its user's alone all the same.
  (umask 022; exec env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/runtime" \
    $screen "$root/usr/bin/quillbox") >"$work/$name.out" 2>&1 &
  agent=$!
  local listening=""
  for _ in $(seq 300); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && { listening=yes; break; }
    kill -0 "$agent" 2>/dev/null || break
    sleep 0.2
  done
  if [ -z "$listening" ]; then
    tail -20 "$work/$name.out"
    fail "$name: the agent did not listen on $port"
    kill -KILL "$agent" 2>/dev/null || true
    wait "$agent" 2>/dev/null || true
    agent=""
    return
  fi
  # The window's module from the agent's own folder, found through the link.
  if [ "$name" = display ] && ! grep -q " $lib/libquillbox_window.so$" "/proc/$agent/maps"; then
    grep -h "Окно страницы не загружено" "$home"/.local/share/QUILLBOX/Quillbox/Logs/*.log || true
    fail "$name: the window module is not loaded from $lib"
  fi
  kill -TERM "$agent"
  local code=0
  for _ in $(seq 150); do kill -0 "$agent" 2>/dev/null || break; sleep 0.2; done
  if kill -0 "$agent" 2>/dev/null; then
    fail "$name: the agent did not end within 30 s of SIGTERM"
    kill -KILL "$agent"
  fi
  wait "$agent" || code=$?
  agent=""
  [ "$code" = 0 ] || { tail -20 "$work/$name.out"; fail "$name: the agent ended with $code"; }

  # Where the README says the agent keeps its files.
  local logs=("$home"/.local/share/QUILLBOX/Quillbox/Logs/[0-3][0-9]_[01][0-9]_[0-9][0-9].log)
  [ -f "${logs[0]}" ] || fail "$name: no day's log in ~/.local/share/QUILLBOX/Quillbox/Logs"
  grep -q "Запущен HTTP сервер по адресу: 127.0.0.1:$port" "${logs[@]}" 2>/dev/null \
    || fail "$name: the log does not say the server started"
  for db in goods queue reference sys; do
    [ -f "$home/.cache/QUILLBOX/Quillbox/1/$version/$db.db" ] || fail "$name: no ~/.cache/QUILLBOX/Quillbox/1/$version/$db.db"
  done
  local open
  open=$(find "$home/.config/QUILLBOX" "$home/.local/share/QUILLBOX" "$home/.cache/QUILLBOX" -perm /077)
  [ -z "$open" ] || fail "$name: open to others: $open"
}

# Without a display a service has the offscreen platform; the cashier's
# session has X.
run_agent headless "QT_QPA_PLATFORM=offscreen"
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
xserver=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
if [ -s "$work/display" ]; then
  run_agent display "DISPLAY=:$(cat "$work/display")"
else
  cat "$work/xvfb.log"
  fail "Xvfb did not start"
fi

if [ "$failures" -gt 0 ]; then
  echo "check-package: $failures failed"
  exit 1
fi
echo "check-package: passed ($(($(date +%s) - start)) s)"
