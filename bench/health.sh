#!/usr/bin/env bash
# Requests per second of GET /api/health, one request per connection, measured with wrk on loopback
# several times; prints every run and the median, and beside it the console's processor time per
# request (user and system, from /proc), which a busy machine disturbs far less than the rate.
# Given more than one console executable, it runs them in turn within each round (so that a change
# in the machine's load hits all of them alike) and prints one median each: the way to compare a
# build before and after a change.
#
#   bench/health.sh                                   # the console of build/release
#   bench/health.sh /tmp/before/skymeter build/release/program/skymeter
#
# BENCH_RUNS (default 7) rounds of BENCH_SECONDS (default 10) seconds at BENCH_CONNECTIONS
# (default 32) connections and BENCH_THREADS (default 4) wrk threads. Needs wrk and curl; without
# arguments it builds the console in build/release (SKYMETER_BUILD_DIR changes that).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${BENCH_RUNS:-7}
seconds=${BENCH_SECONDS:-10}
connections=${BENCH_CONNECTIONS:-32}
threads=${BENCH_THREADS:-4}

for tool in wrk curl; do
  command -v "$tool" >/dev/null || { echo "bench/health.sh needs $tool" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

programs=("$@")
if [ "${#programs[@]}" -eq 0 ]; then
  build_dir=${SKYMETER_BUILD_DIR:-build/release}
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/build.log" 2>&1 &&
    cmake --build "$build_dir" -j8 --target skymeter >>"$work/build.log" 2>&1 ||
    { cat "$work/build.log" >&2; exit 1; }
  programs=("$build_dir/program/skymeter")
fi

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' 2>/dev/null ||
    shuf -i 20000-60000 -n 1
}

ports=()
for index in "${!programs[@]}"; do
  program=${programs[$index]}
  [ -x "$program" ] || { echo "not an executable: $program" >&2; exit 1; }
  port=$(free_port)
  mkdir -p "$work/$index/state" "$work/$index/data"
  echo '{"single_instance_enabled": false}' >"$work/$index/state/config.json"
  SKYMETER_STATE_DIR="$work/$index/state" XDG_DATA_HOME="$work/$index/data" HOME="$work/$index" \
    "$program" --no-browser --port "$port" >"$work/$index/console.out" 2>/dev/null &
  pids+=("$!")
  for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/api/health" -o /dev/null && break; sleep 0.1; done
  curl -sf "http://127.0.0.1:$port/api/health" -o /dev/null ||
    { echo "the console $program did not start" >&2; cat "$work/$index/console.out" >&2; exit 1; }
  ports+=("$port")
done

echo "GET /api/health: $runs rounds of ${seconds}s, $connections connections, $threads wrk threads"
ticks_per_second=$(getconf CLK_TCK)
# User and system time of a process in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
median() { sort -n "$1" | awk '{ value[NR] = $1 } END { print (NR % 2) ? value[(NR + 1) / 2] : (value[NR / 2] + value[NR / 2 + 1]) / 2 }'; }

for round in $(seq "$runs"); do
  # Every other round runs them in the opposite order, so that a drift in the load favours none.
  order=("${!programs[@]}")
  if [ $((round % 2)) -eq 0 ]; then
    order=()
    for ((index = ${#programs[@]} - 1; index >= 0; index--)); do order+=("$index"); done
  fi
  for index in "${order[@]}"; do
    before=$(cpu_ticks "${pids[$index]}")
    wrk -t"$threads" -c"$connections" -d"${seconds}s" "http://127.0.0.1:${ports[$index]}/api/health" >"$work/wrk.txt"
    after=$(cpu_ticks "${pids[$index]}")
    if grep -qE "Socket errors|Non-2xx" "$work/wrk.txt"; then
      echo "wrk reported errors for ${programs[$index]}:" >&2
      cat "$work/wrk.txt" >&2
    fi
    rate=$(awk '/Requests\/sec:/ { print $2 }' "$work/wrk.txt")
    requests=$(awk '/requests in/ { print $1 }' "$work/wrk.txt")
    cpu=$(awk -v ticks=$((after - before)) -v hz="$ticks_per_second" -v n="$requests" 'BEGIN { printf "%.1f", ticks * 1000000 / hz / n }')
    echo "$rate" >>"$work/$index/rates"
    echo "$cpu" >>"$work/$index/cpu"
    echo "round $round  ${programs[$index]}: $rate requests/s, $cpu us of processor time per request"
  done
done
for index in "${!programs[@]}"; do
  echo "median ${programs[$index]}: $(median "$work/$index/rates") requests/s, $(median "$work/$index/cpu") us per request"
done
# Against the first executable, round by round: the median of the rate ratios.
for ((index = 1; index < ${#programs[@]}; index++)); do
  paste "$work/$index/rates" "$work/0/rates" | awk '{ printf "%.4f\n", $1 / $2 }' >"$work/$index/ratios"
  echo "median ratio ${programs[$index]} / ${programs[0]}: $(median "$work/$index/ratios")"
done
