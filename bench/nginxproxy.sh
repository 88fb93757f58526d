# Sourced by the benches: nginx configurations for a bench, one worker each.
#   nginx_conf_head DIR NAME CONNECTIONS   prints the head every one starts
#     with (pid and error log in DIR, no access log, temporary files in
#     DIR/tmp) up to inside "http {"; the rest and the closing brace are the
#     caller's
#   start_nginx_proxy DIR NAME BACKEND_PORT LISTEN_PORT   (pid in DIR/NAME.pid)
#     nginx as a reverse proxy in front of a backend, kept connections to the
#     backend: the reference for what the agent's proxy costs
nginx_conf_head() {
  local dir="$1" name="$2" connections="$3"
  mkdir -p "$dir/tmp"
  cat <<CONF
worker_processes 1;
pid $dir/$name.pid;
error_log $dir/$name-error.log warn;
events { worker_connections $connections; }
http {
  access_log off;
  client_body_temp_path $dir/tmp; proxy_temp_path $dir/tmp; fastcgi_temp_path $dir/tmp;
  uwsgi_temp_path $dir/tmp; scgi_temp_path $dir/tmp;
CONF
}

start_nginx_proxy() {
  local dir="$1" name="$2" backend="$3" listen="$4"
  {
    nginx_conf_head "$dir" "$name" 1024
    cat <<CONF
  upstream backend { server 127.0.0.1:$backend; keepalive 32; }
  server {
    listen 127.0.0.1:$listen;
    location / { proxy_pass http://backend; proxy_http_version 1.1; proxy_set_header Connection ""; }
  }
}
CONF
  } >"$dir/$name.conf"
  nginx -c "$dir/$name.conf" -p "$dir"
}
