# Sourced by the benches: the agent in a home of its own, bound to a backend
# on this machine, headless.
#   write_agent_home HOME AGENT_PORT BACKEND_PORT [more [http_server] lines]
#   env $(agent_env HOME) program...
write_agent_home() {
  local home="$1" agent_port="$2" backend_port="$3"; shift 3
  mkdir -p "$home/.config/QUILLBOX"
  {
    printf '[quillbox]\nclient_id=id5\npos_id=3\n'
    printf '[http_server]\naddress=127.0.0.1\nport=%s\n' "$agent_port"
    for line in "$@"; do printf '%s\n' "$line"; done
    printf '[app_server]\nscheme=http\nhost=127.0.0.1:%s\n' "$backend_port"
    printf '[cache]\ninet_check_time=600000\n'
  } >"$home/.config/QUILLBOX/Quillbox.conf"
}
agent_env() {
  local home="$1"
  echo "HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache" \
    "XDG_RUNTIME_DIR=$home QT_QPA_PLATFORM=offscreen"
}
