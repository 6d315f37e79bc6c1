#!/usr/bin/env bash
# Event backlog replay: a fake iPerf 3 engine prints interval lines until the event ring is full
# (every line gives a "raw" and a "metric" event), then 200 event-stream clients ask at once for the
# stream from position 0, read the whole ring and leave. Prints the console's resident memory
# (VmRSS of /proc/<pid>/status) before the replay, its peak during it (VmHWM, reset to VmRSS just
# before), and at 5 s steps until 45 s after the clients left (goal: at most 2x the memory before).
# Builds the console in build/release (SKYMETER_BUILD_DIR changes that) and its helper
# bench/event_clients.cpp with g++. BENCH_CLIENTS, BENCH_LINE_RATE, BENCH_SECONDS and BENCH_AFTER_S
# change the clients, the engine's line rate and length, and how long memory is watched afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/console_setup.sh

build_dir=${SKYMETER_BUILD_DIR:-build/release}
clients=${BENCH_CLIENTS:-200}
rate=${BENCH_LINE_RATE:-2000}
seconds=${BENCH_SECONDS:-3}
after_s=${BENCH_AFTER_S:-45}

bench_requires curl g++

bench_work_folder
bench_build_console
bench_event_clients

port=$(bench_free_port)
bench_start_console FAKE_ENGINE_RATE="$rate" FAKE_ENGINE_SECONDS="$seconds"
bench_wait_for_console

rss() { sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$console_pid/status"; }
hwm() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$console_pid/status"; }
threads() { sed -n 's/^Threads:[[:space:]]*//p' "/proc/$console_pid/status"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }

payload='{"engine": "iperf3", "test_mode": "adhoc", "destination": "127.0.0.1", "protocol": "tcp", "duration": '"$seconds"', "interval": 1}'
bench_start_run "$payload"
bench_wait_for_run_end
newest=$(curl -s -N --max-time 2 "http://127.0.0.1:$port/api/events" | sed -n 's/^id: //p' | tail -n 1 || true)
sleep 2

before=$(rss)
# Writing 5 resets the peak mark to what the process holds now (Linux 4.0 and later).
echo 5 >"/proc/$console_pid/clear_refs"
"$work/event_clients" backlog "$port" "$clients" "$newest" >"$work/backlog.txt" || echo "(some client did not receive the whole ring)"
peak=$(hwm)
grep -v '=' "$work/backlog.txt"
replay=$(sed -n 's/^REPLAY_BYTES=//p' "$work/backlog.txt")
echo "  0 s after: $(mib "$(rss)"), $(threads) threads"
final=$(rss)
for ((waited = 5; waited <= after_s; waited += 5)); do
  sleep 5
  final=$(rss)
  echo "  $waited s after: $(mib "$final"), $(threads) threads"
done

echo
echo "event backlog replay: $clients clients, ring of $newest events ($(awk -v b="$replay" 'BEGIN { printf "%.2f MB", b / 1e6 }') on the wire each); $(bench_machine):"
echo "RSS before $(mib "$before"), peak $(mib "$peak"), $after_s s after $(mib "$final") ($(awk -v a="$final" -v b="$before" 'BEGIN { printf "%.2f", a / b }')x before; goal: at most 2x)"
