#!/usr/bin/env bash
# GET /api/status latency while 16 clients read the settings: wrk keeps 16 connections on
# GET /api/config for the whole time, and a second wrk on one connection measures /api/status; prints
# its 50th and 99th percentiles (aim: p99 under 10 ms), then the same figures without the settings
# readers for comparison. Builds the console in build/release (SKYMETER_BUILD_DIR changes that);
# SKYMETER_PROGRAM runs another built console instead, with its own program folder. Needs wrk and curl.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${SKYMETER_BUILD_DIR:-build/release}
seconds=${BENCH_SECONDS:-10}
readers=${BENCH_READERS:-16}

for tool in wrk curl; do
  command -v "$tool" >/dev/null || { echo "bench/settings_readers.sh needs $tool" >&2; exit 1; }
done

work=$(mktemp -d)
console_pid=""
readers_pid=""
cleanup() {
  [ -n "$readers_pid" ] && kill "$readers_pid" 2>/dev/null || true
  [ -n "$console_pid" ] && kill "$console_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

program=${SKYMETER_PROGRAM:-}
if [ -z "$program" ]; then
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/build.log" 2>&1 &&
    cmake --build "$build_dir" -j"$(nproc)" --target skymeter >>"$work/build.log" 2>&1 ||
    { cat "$work/build.log" >&2; exit 1; }
  program="$build_dir/program/skymeter"
fi

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' 2>/dev/null ||
  shuf -i 20000-60000 -n 1)
mkdir -p "$work/state" "$work/data"
echo '{"single_instance_enabled": false}' >"$work/state/config.json"
SKYMETER_STATE_DIR="$work/state" XDG_DATA_HOME="$work/data" HOME="$work" \
  "$program" --no-browser --port "$port" >"$work/console.out" 2>/dev/null &
console_pid=$!
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/api/health" -o /dev/null && break; sleep 0.1; done
curl -sf "http://127.0.0.1:$port/api/config" -o "$work/config.json" ||
  { echo "the console did not start" >&2; cat "$work/console.out" >&2; exit 1; }

# wrk prints the latency percentiles in its own units (us, ms, s); they are turned into milliseconds.
percentile() {
  awk -v p="$1" '$1 == p {
    value = $2
    if (value ~ /us$/) { sub(/us$/, "", value); value /= 1000 }
    else if (value ~ /ms$/) { sub(/ms$/, "", value) }
    else if (value ~ /s$/) { sub(/s$/, "", value); value *= 1000 }
    printf "%.2f", value
  }' "$2"
}

status_latency() {
  wrk -t1 -c1 -d"${seconds}s" --latency "http://127.0.0.1:$port/api/status" >"$work/$1.txt"
  if grep -E "Socket errors|Non-2xx" "$work/$1.txt"; then echo "(wrk reported errors for $1)"; fi
  echo "$1: /api/status p50 $(percentile 50% "$work/$1.txt") ms, p99 $(percentile 99% "$work/$1.txt") ms," \
    "$(awk '/Requests\/sec:/ { print $2 }' "$work/$1.txt") requests/s"
}

echo "settings payload: $(wc -c <"$work/config.json") bytes; ${seconds}s per measurement"
status_latency "alone"
wrk -t4 -c"$readers" -d"$((seconds + 4))s" "http://127.0.0.1:$port/api/config" >"$work/readers.txt" &
readers_pid=$!
sleep 1
status_latency "with $readers settings readers"
wait "$readers_pid"
readers_pid=""
echo "settings readers: $(awk '/Requests\/sec:/ { print $2 }' "$work/readers.txt") GET /api/config requests/s"
if grep -E "Socket errors|Non-2xx" "$work/readers.txt"; then echo "(wrk reported errors for the settings readers)"; fi
echo "aim: /api/status p99 under 10 ms with $readers settings readers"
