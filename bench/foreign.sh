#!/usr/bin/env bash
# Another local user against the console, with its helper bench/foreign_clients.cpp. Root only: it
# makes two network namespaces of its own and runs the helper as nobody through setpriv.
#
#   The console listens on 0.0.0.0 in the first namespace, whose link has the address 10.213.61.1
#   and leads to the second namespace (10.213.61.2: another machine, as far as the kernel can tell),
#   under a hard open-file limit of 1024 (BENCH_FILES changes it), so that at most 512 connections
#   are open at once.
#
#   reset:  nobody sends 2,000 whole PUT /api/config requests through 10.213.61.1, each connection
#           reset at once; how many the console served (aim: 0) and whether the settings changed.
#   owner:  the console's own user through 10.213.61.1 and 127.0.0.1, and a client in the second
#           namespace (aim: all three 200).
#   hold:   nobody holds 1,500 idle connections (BENCH_HELD; opening again each one dropped) while the
#           console's user sends 100 probes over 2 s: how many were served within 1 s, and the slowest.
#   hosts:  two Host headers, and a request-target naming another host (aim: 400 both).
#
#   bench/foreign.sh
#
# Builds the console in build/release (SKYMETER_BUILD_DIR changes that) and the helper with g++.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/console_setup.sh

build_dir=${SKYMETER_BUILD_DIR:-build/release}
files=${BENCH_FILES:-1024}
held=${BENCH_HELD:-1500}
bench_requires curl g++ ip setpriv prlimit
[ "$(id -u)" = 0 ] || { echo "bench/foreign.sh needs root" >&2; exit 1; }

bench_work_folder
lan=skymeter-bench-lan-$$
far=skymeter-bench-far-$$
# The namespaces go with the console and the work folder.
foreign_cleanup() {
  bench_cleanup
  ip netns del "$lan" 2>/dev/null || true
  ip netns del "$far" 2>/dev/null || true
}
trap foreign_cleanup EXIT

bench_build_console
g++ -std=c++20 -O2 bench/foreign_clients.cpp -o "$work/foreign_clients"
# nobody runs the helper from here.
chmod 755 "$work" "$work/foreign_clients"

ip netns add "$lan"
ip netns add "$far"
ip -n "$lan" link set lo up
ip -n "$lan" link add sky-own0 type veth peer name sky-far0
ip -n "$lan" addr add 10.213.61.1/24 dev sky-own0
ip -n "$lan" link set sky-far0 netns "$far"
ip -n "$lan" link set sky-own0 up
ip -n "$far" link set lo up
ip -n "$far" addr add 10.213.61.2/24 dev sky-far0
ip -n "$far" link set sky-far0 up

# Any port: nothing else listens in the namespace.
port=18931
echo '{"single_instance_enabled": false}' >"$work/state/config.json"
ip netns exec "$lan" prlimit --nofile="$files:$files" env SKYMETER_STATE_DIR="$work/state" XDG_DATA_HOME="$work/data" \
  HOME="$work" "$build_dir/program/skymeter" --no-browser --host 0.0.0.0 --port "$port" \
  >"$work/console.out" 2>"$work/console.err" &
console_pid=$!
inside() { ip netns exec "$lan" "$@"; }
as_nobody() { ip netns exec "$lan" setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
status_of() { curl -s -o /dev/null -w '%{http_code}' --max-time 10 "$@" || true; }
for _ in $(seq 100); do [ "$(inside curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/api/health")" = 200 ] && break; sleep 0.1; done
[ "$(inside curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/api/health")" = 200 ] ||
  { echo "the console did not start" >&2; cat "$work/console.out" "$work/console.err" >&2; exit 1; }

echo "== reset: 2000 whole PUT /api/config through 10.213.61.1, each reset at once, as nobody"
as_nobody "$work/foreign_clients" reset 10.213.61.1 "$port" 2000
sleep 2
echo "SERVED=$(grep -a -c '"PUT /api/config HTTP/1.1" 200 -' "$work/console.err" || true) of 2000"
echo "IPERF3_BINARY=$(inside curl -s "http://127.0.0.1:$port/api/config" | grep -o '"iperf3_binary":"[^"]*"')"

echo "== owner: the console's own user and a client of another machine"
echo "OWNER_OWN_ADDRESS=$(inside bash -c "$(declare -f status_of); status_of http://10.213.61.1:$port/api/health")"
echo "OWNER_LOOPBACK=$(inside bash -c "$(declare -f status_of); status_of http://127.0.0.1:$port/api/health")"
echo "OTHER_MACHINE=$(ip netns exec "$far" bash -c "$(declare -f status_of); status_of http://10.213.61.1:$port/api/health")"

echo "== hold: nobody holds $held idle connections while the console's user probes"
echo "console open-file limit (soft, hard): $(awk '/Max open files/ { print $4, $5 }' "/proc/$console_pid/limits")"
as_nobody "$work/foreign_clients" hold 127.0.0.1 "$port" "$held" 8 &
holder=$!
sleep 2
inside "$work/foreign_clients" probe 127.0.0.1 "$port" 100 || true
wait "$holder" || true

echo "== hosts: two Host headers, and a target naming another host"
raw_status() {
  inside bash -c "exec 3<>/dev/tcp/127.0.0.1/$port; printf '$1' >&3; head -c 12 <&3"
}
echo "TWO_HOSTS=$(raw_status "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:$port\r\nHost: evil.example:$port\r\n\r\n")"
echo "FOREIGN_AUTHORITY=$(raw_status "GET http://evil.example:$port/api/health HTTP/1.1\r\nHost: 127.0.0.1:$port\r\n\r\n")"
