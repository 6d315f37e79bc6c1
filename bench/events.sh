#!/usr/bin/env bash
# Event fan-out: 1, 20 and 50 event streams each follow a run of a fake engine that prints 2,000
# iPerf 3 interval lines a second for 10 s; every line gives a "raw" and a "metric" event. For each
# count it prints the 99th percentile of the time from a line's output to the arrival of its events
# at the clients (goal: under 100 ms), and how long the console took to read the 10 s of output
# (the last line's arrival at the first client against the engine's 10 s; goal: at most 1.05).
# Then the time a late client with since=0 takes to receive the whole ring of 5,000 events (aim:
# under 200 ms). Builds the console in build/release (SKYMETER_BUILD_DIR changes that) and its
# helper bench/event_clients.cpp with g++. BENCH_CLIENTS, BENCH_LINE_RATE and BENCH_SECONDS change
# the clients, the rate and the length.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/console_setup.sh

build_dir=${SKYMETER_BUILD_DIR:-build/release}
client_counts=${BENCH_CLIENTS:-1 20 50}
rate=${BENCH_LINE_RATE:-2000}
seconds=${BENCH_SECONDS:-10}
ring=5000

bench_requires curl g++

bench_work_folder
bench_build_console
bench_event_clients

port=$(bench_free_port)
bench_start_console FAKE_ENGINE_RATE="$rate" FAKE_ENGINE_SECONDS="$seconds" FAKE_ENGINE_STAMPS="$work/stamps"
bench_wait_for_console

lines=$((rate * seconds))
payload='{"engine": "iperf3", "test_mode": "adhoc", "destination": "127.0.0.1", "protocol": "tcp", "duration": '"$seconds"', "interval": 1}'
summary=()
for clients in $client_counts; do
  rm -f "$work/stamps" "$work/ready"
  # The newest event so far: the streams follow only the run about to start.
  newest=$(curl -s -N --max-time 1 "http://127.0.0.1:$port/api/events" | sed -n 's/^id: //p' | tail -n 1 || true)
  "$work/event_clients" streams "$port" "$clients" "${newest:-0}" "$lines" "$work/stamps" "$work/ready" \
    >"$work/streams.$clients" &
  clients_pid=$!
  for _ in $(seq 300); do [ -e "$work/ready" ] && break; sleep 0.05; done
  bench_start_run "$payload"
  wait "$clients_pid" || echo "(some stream missed events: it fell behind the ring)"
  bench_wait_for_run_end
  grep -v '=' "$work/streams.$clients"
  p99=$(sed -n 's/^P99_MS=//p' "$work/streams.$clients")
  read_s=$(sed -n 's/^READ_S=//p' "$work/streams.$clients")
  ratio=$(awk -v r="$read_s" -v s="$seconds" 'BEGIN { printf "%.3f", r / s }')
  summary+=("$(printf '%2s client(s): delivery p99 %8s ms (goal: under 100 ms); %s s of output read in %s s, ratio %s (goal: at most 1.05)' \
    "$clients" "$p99" "$seconds" "$read_s" "$ratio")")
done

"$work/event_clients" late "$port" "$ring" >"$work/late.txt" || echo "(the late client did not receive the whole ring)"
grep -v '=' "$work/late.txt"
late=$(sed -n 's/^LATE_MS=//p' "$work/late.txt")

echo
echo "event fan-out at $rate interval lines/s (raw and metric events); $(bench_machine):"
printf '%s\n' "${summary[@]}"
echo "late client, whole ring: ${late} ms (aim: under 200 ms)"
