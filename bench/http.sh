#!/usr/bin/env bash
# Requests per second of GET /api/health on the console against a static file of the same size on
# nginx, both on loopback with one request per connection, measured with wrk at 32 connections.
# The aim is at least 0.8 of nginx. nginx runs one worker process (NGINX_WORKERS changes that), as
# the console is one process. Needs wrk and nginx-light; builds the console in build/release
# (SKYMETER_BUILD_DIR changes that).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${SKYMETER_BUILD_DIR:-build/release}
seconds=${BENCH_SECONDS:-10}
connections=32
workers=${NGINX_WORKERS:-1}

for tool in wrk nginx curl; do
  command -v "$tool" >/dev/null || { echo "bench/http.sh needs $tool" >&2; exit 1; }
done

work=$(mktemp -d)
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/build.log" 2>&1 &&
  cmake --build "$build_dir" -j"$(nproc)" --target skymeter >>"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; exit 1; }
# nginx's workers give up root; they must be able to read the file.
chmod 755 "$work"
console_pid=""
nginx_pid=""
cleanup() {
  [ -n "$console_pid" ] && kill "$console_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 - 2>/dev/null <<'PY' || shuf -i 20000-60000 -n 1
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
PY
}

console_port=$(free_port)
nginx_port=$(free_port)
while [ "$nginx_port" = "$console_port" ]; do nginx_port=$(free_port); done

mkdir -p "$work/state" "$work/data" "$work/nginx/html" "$work/nginx/logs"
chmod -R a+rX "$work/nginx"
echo '{"single_instance_enabled": false}' >"$work/state/config.json"
SKYMETER_STATE_DIR="$work/state" XDG_DATA_HOME="$work/data" HOME="$work" \
  "$build_dir/program/skymeter" --no-browser --port "$console_port" >"$work/console.out" 2>/dev/null &
console_pid=$!
for _ in $(seq 100); do
  curl -sf "http://127.0.0.1:$console_port/api/health" -o "$work/nginx/html/health.json" && break
  sleep 0.1
done
[ -s "$work/nginx/html/health.json" ] || { echo "the console did not start" >&2; cat "$work/console.out" >&2; exit 1; }
chmod a+r "$work/nginx/html/health.json"

cat >"$work/nginx/nginx.conf" <<CONF
worker_processes $workers;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_timeout 0;
  default_type application/json;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/nginx/html;
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 50); do curl -sf "http://127.0.0.1:$nginx_port/health.json" -o /dev/null && break; sleep 0.1; done
curl -sf "http://127.0.0.1:$nginx_port/health.json" -o /dev/null || { echo "nginx does not serve the file" >&2; exit 1; }

rate() {
  wrk -t4 -c"$connections" -d"${seconds}s" "$1" | tee -a "$work/wrk.txt" | awk '/Requests\/sec:/ { print $2 }'
}

size=$(wc -c <"$work/nginx/html/health.json")
echo "body: $size bytes; $connections connections for ${seconds}s each; nginx worker processes: $workers"
console_rate=$(rate "http://127.0.0.1:$console_port/api/health")
nginx_rate=$(rate "http://127.0.0.1:$nginx_port/health.json")
if grep -E "Socket errors|Non-2xx" "$work/wrk.txt"; then echo "(wrk reported errors above)"; fi
ratio=$(awk -v a="$console_rate" -v b="$nginx_rate" 'BEGIN { printf "%.2f", a / b }')
echo "console GET /api/health: $console_rate requests/s"
echo "nginx static file:       $nginx_rate requests/s"
echo "ratio: $ratio (aim: at least 0.80)"
