# shellcheck shell=bash disable=SC2154
# The set-up that the console benchmarks share: sourced by bench/backlog.sh, bench/events.sh,
# bench/floods.sh and bench/foreign.sh from the repository root; the functions read the script's
# `build_dir`, `work` and `port`. Not run by itself.

# Ends the benchmark when a tool it needs is missing.
bench_requires() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "bench/$(basename "$0") needs $tool" >&2; exit 1; }
  done
}

# A work folder of the benchmark's own in `work`, with the console's state and data folders in it;
# removed with the console (`console_pid`) at the end.
bench_work_folder() {
  work=$(mktemp -d)
  console_pid=""
  trap bench_cleanup EXIT
  mkdir -p "$work/state" "$work/data"
}

bench_cleanup() {
  [ -n "$console_pid" ] && kill "$console_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}

# Builds the console in `build_dir`; its build log is shown only when the build fails.
bench_build_console() {
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/build.log" 2>&1 &&
    cmake --build "$build_dir" -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target skymeter >>"$work/build.log" 2>&1 ||
    { cat "$work/build.log" >&2; exit 1; }
}

# Builds bench/event_clients.cpp and a fake iPerf 3 engine that runs its "engine" part, and makes
# that the console's iPerf 3 in its settings.
bench_event_clients() {
  g++ -std=c++20 -O2 -pthread bench/event_clients.cpp -o "$work/event_clients"
  printf '#!/bin/sh\nexec "%s" engine "$@"\n' "$work/event_clients" >"$work/fake-iperf3"
  chmod +x "$work/fake-iperf3"
  cat >"$work/state/config.json" <<CONF
{"single_instance_enabled": false, "default_engine": "iperf3", "iperf3_binary": "$work/fake-iperf3"}
CONF
}

# A loopback port that was free a moment ago.
bench_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' 2>/dev/null ||
    shuf -i 20000-60000 -n 1
}

# Starts the console on `port` with its state, data and home folders in `work` and the given
# NAME=value settings added to its environment; its standard output goes to "$work/console.out".
bench_start_console() {
  env "$@" SKYMETER_STATE_DIR="$work/state" XDG_DATA_HOME="$work/data" \
    HOME="$work" "$build_dir/program/skymeter" --no-browser --port "$port" >"$work/console.out" 2>/dev/null &
  console_pid=$!
}

# Waits up to 10 s for the console on `port` to answer its health route.
bench_wait_for_console() {
  for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/api/health" -o /dev/null && break; sleep 0.1; done
}

# Starts a run of the given request on the console; ends the benchmark when it does not start.
bench_start_run() {
  local reply
  reply=$(curl -s -w ' %{http_code}' -H 'Content-Type: application/json' -d "$1" "http://127.0.0.1:$port/api/run")
  case "$reply" in
    *" 202") ;;
    *) echo "the run did not start: $reply" >&2; exit 1 ;;
  esac
}

# Waits up to 60 s for the console's run to end.
bench_wait_for_run_end() {
  for _ in $(seq 600); do
    curl -s "http://127.0.0.1:$port/api/status" | grep -q '"active":false' && break
    sleep 0.1
  done
}

# The machine the figures were measured on: its processors and its load.
bench_machine() {
  local cpu
  cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
  echo "$(nproc) x ${cpu:-unknown CPU}, load $(cut -d' ' -f1-3 /proc/loadavg)"
}
