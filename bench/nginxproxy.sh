# Sourced by the benches: nginx as a reverse proxy in front of a backend,
# one worker, kept connections to the backend, the reference for what the
# agent's proxy costs.
#   start_nginx_proxy DIR NAME BACKEND_PORT LISTEN_PORT   (pid in DIR/NAME.pid)
start_nginx_proxy() {
  local dir="$1" name="$2" backend="$3" listen="$4"
  mkdir -p "$dir/tmp"
  cat >"$dir/$name.conf" <<CONF
daemon on;
worker_processes 1;
pid $dir/$name.pid;
error_log $dir/$name-error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $dir/tmp; proxy_temp_path $dir/tmp; fastcgi_temp_path $dir/tmp;
  uwsgi_temp_path $dir/tmp; scgi_temp_path $dir/tmp;
  upstream backend { server 127.0.0.1:$backend; keepalive 32; }
  server {
    listen 127.0.0.1:$listen;
    location / { proxy_pass http://backend; proxy_http_version 1.1; proxy_set_header Connection ""; }
  }
}
CONF
  nginx -c "$dir/$name.conf" -p "$dir"
}
