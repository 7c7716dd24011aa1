#!/usr/bin/env bash
# Latency tail under saturation: skiff1 pinned to SERVER_CPUS, wrk with CONNS clients on
# WRK_CPUS keeping it busy, and one probe client (bench/latency_probe.py, one kept-open
# connection) timing its calls meanwhile. Prints wrk's line and the probe's percentiles.
#
# usage: bench/latency_tail.sh SKIFF1_BINARY [SECONDS]        (default 10)
# Environment: SERVER_CPUS [0]  WRK_CPUS [2-5]  PROBE_CPUS [6]  CONNS [32]  THREADS [4]
#              SKIFF_INI  extra [Main] lines, e.g. "KeepAlive=1" (the load's connections are
#                         closed per call unless SOAP_KEEPALIVE=1 is set as well)
#              SOAP_KEEPALIVE [0]: 1 drives the load with kept-open connections
#              SKIFF_BENCH_KIT [<repo>/bench/kit]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kit="${SKIFF_BENCH_KIT:-$root/bench/kit}"
binary="${1:?usage: latency_tail.sh SKIFF1_BINARY [SECONDS]}"
seconds="${2:-10}"
[[ "$seconds" =~ ^[0-9]+$ ]] && ((seconds >= 1 && seconds <= 120)) || {
    echo "SECONDS must be 1..120" >&2
    exit 1
}
command -v wrk >/dev/null || { echo "latency_tail.sh: wrk not found" >&2; exit 1; }

dir="$(mktemp -d "${TMPDIR:-/tmp}/skiff-tail-XXXXXX")"
pid=""
cleanup() {
    [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
cp "$binary" "$dir/skiff1"
printf '[Main]\nPort=%s\nListenQueue=4096\nMaxConnections=20000\n%s\n' "$port" "${SKIFF_INI:-}" \
    >"$dir/skiff1.INI"
(cd "$dir" && exec taskset -c "${SERVER_CPUS:-0}" ./skiff1) >/dev/null 2>&1 &
pid=$!
for ((i = 0; i < 100; i++)); do
    curl -s -o /dev/null -m 1 "http://127.0.0.1:$port/" && break
    kill -0 "$pid" 2>/dev/null || { echo "latency_tail.sh: skiff1 did not start" >&2; exit 1; }
    sleep 0.1
done
url="http://127.0.0.1:$port/soap/IMyInterface"

echo "load: $(cut -d' ' -f1-3 /proc/loadavg); server on CPUs ${SERVER_CPUS:-0}, ${CONNS:-32} clients"
SOAP_KEEPALIVE="${SOAP_KEEPALIVE:-0}" taskset -c "${WRK_CPUS:-2-5}" \
    wrk -t"${THREADS:-4}" -c"${CONNS:-32}" -d"$((seconds + 2))s" --timeout 10s \
    -s "$kit/wrk/soap.lua" "$url" >"$dir/wrk.log" 2>&1 &
wrk_pid=$!
sleep 1 # the load is up before the probe starts
taskset -c "${PROBE_CPUS:-6}" python3 "$root/bench/latency_probe.py" "$url" "$seconds"
wait "$wrk_pid" || true
grep RESULT "$dir/wrk.log" || cat "$dir/wrk.log"
echo "server threads at the end: $(ls "/proc/$pid/task" | wc -l)"
