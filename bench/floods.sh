#!/usr/bin/env bash
# Connection floods against the console on loopback, with its helper bench/flood_clients.cpp:
#
#   idle:    10,000 connections that never finish a request (BENCH_IDLE changes the number), and
#            the latency of a normal client (GET /api/health) alone and beside them (aim: answered
#            at once, every idle connection still open).
#   stalled: 600 connections that each ask for a large run file and never read (BENCH_STALLED);
#            the time until the console has dropped them all (aim: within 40 s) and its resident
#            memory, threads and the kernel's TCP memory before, during and after.
#
#   bench/floods.sh [idle|stalled]    # both when not given
#
# Builds the console in build/release (SKYMETER_BUILD_DIR changes that) and the helper with g++.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/console_setup.sh

build_dir=${SKYMETER_BUILD_DIR:-build/release}
idle=${BENCH_IDLE:-10000}
stalled=${BENCH_STALLED:-600}
probes=${BENCH_PROBES:-50}
which=${1:-both}

bench_requires curl g++
bench_work_folder
bench_build_console
g++ -std=c++20 -O2 -pthread bench/flood_clients.cpp -o "$work/flood_clients"

port=$(bench_free_port)
echo '{"single_instance_enabled": false}' >"$work/state/config.json"
# A stored run whose raw output is far larger than any socket buffers (sparse, so it takes no disk).
run_id=20250101-000000-bench-large-output
mkdir -p "$work/state/reports/2025/01/01/$run_id"
truncate -s 1G "$work/state/reports/2025/01/01/$run_id/raw.txt"

# The console starts under the common soft limit of 1024 open files, as from a login shell.
(ulimit -S -n 1024 && exec env SKYMETER_STATE_DIR="$work/state" XDG_DATA_HOME="$work/data" HOME="$work" \
  "$build_dir/program/skymeter" --no-browser --port "$port") >"$work/console.out" 2>/dev/null &
console_pid=$!
bench_wait_for_console
curl -sf "http://127.0.0.1:$port/api/health" -o /dev/null || { echo "the console did not start" >&2; cat "$work/console.out" >&2; exit 1; }
echo "console open-file limit (soft, hard): $(awk '/Max open files/ { print $4, $5 }' "/proc/$console_pid/limits")"

status=0
if [ "$which" = both ] || [ "$which" = idle ]; then
  echo "== $idle idle connections"
  "$work/flood_clients" idle "$port" "$idle" "$probes" || status=1
  # The console closes the idle ones as they go; let it settle before the next part.
  sleep 2
fi
if [ "$which" = both ] || [ "$which" = stalled ]; then
  echo "== $stalled connections that never read (GET of a 1 GiB run file)"
  "$work/flood_clients" stalled "$port" "$stalled" "/api/reports/$run_id/file/raw.txt" "$console_pid" || status=1
fi
exit "$status"
