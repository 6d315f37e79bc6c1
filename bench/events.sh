#!/usr/bin/env bash
# Event stream delays: 50 event streams follow a run of a fake engine that prints 2,000 stamped
# lines per second for 20 s; prints the 99th percentile of the time from a line's output to its
# "raw" event at the clients (aim: under 100 ms), then the time a late client with since=0 takes to
# receive the whole ring of 5,000 events (aim: under 200 ms). Builds the console in build/release
# (SKYMETER_BUILD_DIR changes that) and its helper bench/event_clients.cpp with g++.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${SKYMETER_BUILD_DIR:-build/release}
streams=${BENCH_STREAMS:-50}
rate=${BENCH_LINE_RATE:-2000}
seconds=${BENCH_SECONDS:-20}
ring=5000

for tool in curl g++; do
  command -v "$tool" >/dev/null || { echo "bench/events.sh needs $tool" >&2; exit 1; }
done

work=$(mktemp -d)
console_pid=""
cleanup() {
  [ -n "$console_pid" ] && kill "$console_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/build.log" 2>&1 &&
  cmake --build "$build_dir" -j"$(nproc)" --target skymeter >>"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; exit 1; }
g++ -std=c++20 -O2 -pthread bench/event_clients.cpp -o "$work/event_clients"
printf '#!/bin/sh\nexec "%s" engine "$@"\n' "$work/event_clients" >"$work/fake-iperf3"
chmod +x "$work/fake-iperf3"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' 2>/dev/null ||
  shuf -i 20000-60000 -n 1)
mkdir -p "$work/state" "$work/data"
cat >"$work/state/config.json" <<CONF
{"single_instance_enabled": false, "default_engine": "iperf3", "iperf3_binary": "$work/fake-iperf3"}
CONF
FAKE_ENGINE_RATE=$rate FAKE_ENGINE_SECONDS=$seconds SKYMETER_STATE_DIR="$work/state" XDG_DATA_HOME="$work/data" \
  HOME="$work" "$build_dir/program/skymeter" --no-browser --port "$port" >"$work/console.out" 2>/dev/null &
console_pid=$!
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/api/health" -o /dev/null && break; sleep 0.1; done

lines=$((rate * seconds))
"$work/event_clients" streams "$port" "$streams" "$lines" >"$work/streams.txt" &
clients_pid=$!
sleep 2
payload='{"engine": "iperf3", "test_mode": "adhoc", "destination": "127.0.0.1", "protocol": "tcp", "duration": '"$seconds"', "interval": 1}'
reply=$(curl -s -w ' %{http_code}' -H 'Content-Type: application/json' -d "$payload" "http://127.0.0.1:$port/api/run")
case "$reply" in
  *" 202") ;;
  *) echo "the run did not start: $reply" >&2; exit 1 ;;
esac
wait "$clients_pid" || echo "(some stream missed lines)"
for _ in $(seq 200); do
  curl -s "http://127.0.0.1:$port/api/status" | grep -q '"active":false' && break
  sleep 0.1
done
"$work/event_clients" late "$port" "$ring" >"$work/late.txt" || echo "(the late client did not receive the whole ring)"

grep -v '=' "$work/streams.txt"
grep -v '=' "$work/late.txt"
p99=$(sed -n 's/^P99_MS=//p' "$work/streams.txt")
late=$(sed -n 's/^LATE_MS=//p' "$work/late.txt")
echo "p99 line to raw event: ${p99} ms (aim: under 100 ms)"
echo "late client, whole ring: ${late} ms (aim: under 200 ms)"
