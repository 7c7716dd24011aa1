#!/usr/bin/env bash
# Closed-connection small calls of several skiff1 builds, alternating within each round, so the builds
# see the same minutes of a shared machine: wrk with "Connection: close" on the kit's SOAP script,
# the server's CPU per call from /proc/<pid>/stat.
#
# usage: bench/closed_pairs.sh ROUNDS label=SKIFF1_BINARY[@VAR=value ...] ...
# Environment: SERVER_CPUS [10-11]  WRK_CPUS [12-14]  THREADS [3]  CONNS [32]  DUR seconds [3]
# Give wrk cores to spare: it spends ~40 CPU-µs per closed connection, more than the server.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:?usage: closed_pairs.sh ROUNDS label=BINARY ...}"
shift
clk=$(getconf CLK_TCK)
for r in $(seq "$rounds"); do
  for entry in "$@"; do
    label=${entry%%=*}; rest=${entry#*=}; bin=${rest%%@*}; envs=""
    [[ $rest == *@* ]] && envs=${rest#*@}
    d=$(mktemp -d "${TMPDIR:-/tmp}/skiff-closed-XXXXXX"); cp "$bin" "$d/skiff1"
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    printf '[Main]\nPort=%s\nListenQueue=1024\n' "$port" > "$d/skiff1.INI"
    (cd "$d" && exec env $envs taskset -c "${SERVER_CPUS:-10-11}" ./skiff1) >/dev/null 2>&1 & pid=$!
    sleep 0.4
    a=$(awk '{print $14+$15}' "/proc/$pid/stat")
    res=$(taskset -c "${WRK_CPUS:-12-14}" wrk -t"${THREADS:-3}" -c"${CONNS:-32}" -d"${DUR:-3}s" \
      -s "$root/bench/kit/wrk/soap.lua" "http://127.0.0.1:$port/soap/IMyInterface" | grep RESULT)
    c=$(awk '{print $14+$15}' "/proc/$pid/stat")
    n=$(sed 's/.*requests=\([0-9]*\).*/\1/' <<<"$res"); rps=$(sed 's/.*rps=\([0-9.]*\).*/\1/' <<<"$res")
    echo "$r $label load=$(cut -d' ' -f1 /proc/loadavg) rps=$rps cpu_us_per_call=$(( (c - a) * 1000000 / clk / n ))"
    kill "$pid"; wait "$pid" 2>/dev/null || true; rm -rf "$d"
  done
done
