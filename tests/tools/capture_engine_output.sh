#!/usr/bin/env bash
# Captures the output of one real engine run, server and client side, on 127.0.0.1 (or inside a network
# namespace of its own that drops a share of UDP datagrams), in the layout of tests/data/engine-output:
# NAME-server.cmd/.txt and NAME-client.cmd/.txt, each .txt the bytes of one pipe that was the engine's
# standard output and standard error.
#
#   capture_engine_output.sh OUT_DIR NAME ENGINE 'SERVER_ARGS' 'CLIENT_ARGS' [options]
#     ENGINE: iperf or iperf3. SERVER_ARGS come after "-s -B 127.0.0.1 -p PORT", CLIENT_ARGS after
#     "-c 127.0.0.1 -p PORT". Options:
#       --client-sigint SECONDS   interrupt the client this long after its start
#       --server-sigint SECONDS   interrupt the server this long after the client's start
#       --drop PERCENT            run both inside a new namespace whose firewall drops PERCENT % of the
#                                 data datagrams to (and from) the server port (the short control
#                                 datagrams pass, so a test can start); needs root and nft
#       --blackout START SECONDS  run both inside a new namespace whose firewall drops every data
#                                 datagram to and from the server port from START seconds after the
#                                 client's start for SECONDS seconds; needs root and nft
#       --no-server               run the client alone against a port nothing listens on
set -euo pipefail

out=$1 name=$2 engine=$3 server_args=$4 client_args=$5
shift 5
client_sigint="" server_sigint="" drop="" blackout_start="" blackout_seconds="" no_server=0
while [ $# -gt 0 ]; do
  case "$1" in
    --client-sigint) client_sigint=$2; shift 2 ;;
    --server-sigint) server_sigint=$2; shift 2 ;;
    --drop) drop=$2; shift 2 ;;
    --blackout) blackout_start=$2; blackout_seconds=$3; shift 3 ;;
    --no-server) no_server=1; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
mkdir -p "$out"

namespace=""
in_namespace=()
cleanup() {
  [ -n "${server_pid:-}" ] && kill -INT "$server_pid" 2>/dev/null || true
  [ -n "$namespace" ] && ip netns delete "$namespace" 2>/dev/null || true
}
trap cleanup EXIT

free_port() {
  local port
  while :; do
    port=$((15000 + RANDOM % 1000))
    if ! "${in_namespace[@]}" ss -Hltun "sport = :$port" | grep -q .; then echo "$port"; return; fi
  done
}

if [ -n "$drop" ] || [ -n "$blackout_start" ]; then
  namespace="skymeter-capture-$$"
  ip netns add "$namespace"
  in_namespace=(ip netns exec "$namespace")
  "${in_namespace[@]}" ip link set lo up
fi
port=$(free_port)
if [ -n "$namespace" ]; then
  "${in_namespace[@]}" nft add table inet capture
  "${in_namespace[@]}" nft add chain inet capture input '{ type filter hook input priority 0; }'
  "${in_namespace[@]}" nft add chain inet capture blackout
  "${in_namespace[@]}" nft add rule inet capture input jump blackout
fi
if [ -n "$drop" ]; then
  "${in_namespace[@]}" nft add rule inet capture input udp dport "$port" udp length gt 200 numgen random mod 100 '<' "$drop" drop
  "${in_namespace[@]}" nft add rule inet capture input udp sport "$port" udp length gt 200 numgen random mod 100 '<' "$drop" drop
fi
blackout() {
  sleep "$blackout_start"
  "${in_namespace[@]}" nft add rule inet capture blackout udp dport "$port" udp length gt 72 drop
  "${in_namespace[@]}" nft add rule inet capture blackout udp sport "$port" udp length gt 72 drop
  sleep "$blackout_seconds"
  "${in_namespace[@]}" nft flush chain inet capture blackout
}

# The command line as the corpus writes it: the argument list in POSIX shell quoting.
quoted() { local text="" argument; for argument in "$@"; do text+="${text:+ }$(printf '%q' "$argument")"; done; echo "$text"; }

read -r -a server_extra <<<"$server_args"
# LISTEN_PORT in the client's arguments stands for a second free port (iPerf 2's -L for -d and -r).
read -r -a client_extra <<<"${client_args//LISTEN_PORT/$(free_port)}"
server_command=("$engine" -s -B 127.0.0.1 -p "$port" "${server_extra[@]}")
client_command=("$engine" -c 127.0.0.1 -p "$port" "${client_extra[@]}")

export LANG=C
if [ "$no_server" = 0 ]; then
  ( set +e; "${in_namespace[@]}" timeout 120 "${server_command[@]}" 2>&1 | cat >"$out/$name-server.txt"; echo "${PIPESTATUS[0]}" >"$out/.$name-server.exit" ) &
  server_job=$!
  case " ${server_args} " in *" -u "*) probe=-Hlun ;; *) probe=-Hltn ;; esac
  for _ in $(seq 200); do
    "${in_namespace[@]}" ss $probe "sport = :$port" | grep -q . && break
    sleep 0.02
  done
  server_pid=$(pgrep -n -f -- "-s -B 127.0.0.1 -p $port" || true)
  sleep 0.1
fi

started=$(date +%s.%N)
( set +e; "${in_namespace[@]}" timeout 120 "${client_command[@]}" 2>&1 | cat >"$out/$name-client.txt"; echo "${PIPESTATUS[0]}" >"$out/.$name-client.exit" ) &
client_job=$!
blackout_job=""
if [ -n "$blackout_start" ]; then
  blackout &
  blackout_job=$!
fi
sleep 0.05
client_pid=$(pgrep -n -f -- "-c 127.0.0.1 -p $port" || true)
if [ -n "$client_sigint" ]; then
  sleep "$client_sigint"
  kill -INT "$client_pid" 2>/dev/null || true
fi
if [ -n "$server_sigint" ]; then
  sleep "$server_sigint"
  kill -INT "$server_pid" 2>/dev/null || true
fi
wait "$client_job" || true
[ -n "$blackout_job" ] && { wait "$blackout_job" || true; }
ran=$(awk -v now="$(date +%s.%N)" -v started="$started" 'BEGIN { print now - started }')

if [ "$no_server" = 0 ]; then
  # A one-shot iPerf 3 server ends by itself; every other server is interrupted after the client.
  for _ in $(seq 30); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$server_pid" 2>/dev/null; then
    sleep 0.7
    kill -INT "$server_pid" 2>/dev/null || true
  fi
  wait "$server_job" || true
  server_pid=""
  printf 'side=server port=%s cmd=%s\nexit=%s\n' "$port" "$(quoted "${server_command[@]}")" \
    "$(cat "$out/.$name-server.exit")" >"$out/$name-server.cmd"
  rm -f "$out/.$name-server.exit"
fi
printf 'side=client port=%s cmd=%s\nexit=%s\n' "$port" "$(quoted "${client_command[@]}")" \
  "$(cat "$out/.$name-client.exit")" >"$out/$name-client.cmd"
rm -f "$out/.$name-client.exit"
printf '%s: client ran %.2f s\n' "$name" "$ran"
