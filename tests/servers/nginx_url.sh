#!/usr/bin/env bash
# Serves the folder $1 over HTTP from a loopback nginx on a free port and
# prints "PORT <n>" once it listens.  Everything nginx writes goes to a
# temporary folder that is removed when the server ends.
set -euo pipefail
root=$(cd "$1" && pwd)
nginx=$(/usr/bin/python3 "$(dirname "$0")/server_cache.py" nginx)
work=$(mktemp -d)
trap 'kill "${pid:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT
trap 'exit 0' TERM INT

free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

for attempt in 1 2 3 4 5; do
  port=$(free_port)
  mkdir -p "$work/tmp"
  cat >"$work/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/tmp/body;
  proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fastcgi;
  uwsgi_temp_path $work/tmp/uwsgi;
  scgi_temp_path $work/tmp/scgi;
  types { }
  default_type application/octet-stream;
  sendfile on;
  server {
    listen 127.0.0.1:$port;
    root $root;
  }
}
CONF
  "$nginx" -p "$work" -e "$work/error.log" -c "$work/nginx.conf" 2>>"$work/stderr" &
  pid=$!
  for _ in $(seq 100); do
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "PORT $port"
      wait "$pid" || true
      exit 0
    fi
    sleep 0.05
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
done
cat "$work/stderr" "$work/error.log" >&2 2>/dev/null || true
exit 1
