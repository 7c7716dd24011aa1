#!/usr/bin/env bash
# Measures the optimised skiff1 over HTTP against the peers of the side-by-side kit: builds the
# server in Release, runs a copy with its own INI on a free loopback port, hands its URL and PID
# to the kit's bench.sh, and stops it by PID afterwards.
#
# usage: bench/soap_http_bench.sh [SECONDS]        (default 10; ROUNDS, CONNS, PEERS... as bench.sh)
# Environment: SKIFF_BENCH_KIT  the kit's folder [<repo>/../shared/bench]
#              SKIFF_BENCH_BUILD the build folder [<repo>/build/bench]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kit="${SKIFF_BENCH_KIT:-$root/../shared/bench}"
build="${SKIFF_BENCH_BUILD:-$root/build/bench}"
seconds="${1:-10}"
[[ -x "$kit/bench.sh" ]] || { echo "soap_http_bench.sh: no bench kit at $kit (set SKIFF_BENCH_KIT)" >&2; exit 1; }

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSKIFF_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target skiff1

dir="$(mktemp -d "${TMPDIR:-/tmp}/skiff-bench-XXXXXX")"
pid=""
cleanup() {
    if [[ -n "$pid" ]]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$dir"
}
trap cleanup EXIT

cp "$build/skiff1" "$dir/skiff1"
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')"
printf '[Main]\nPort=%s\n' "$port" >"$dir/skiff1.INI"
(cd / && exec "$dir/skiff1") >"$dir/stdout.txt" 2>"$dir/stderr.txt" &
pid=$!

for ((i = 0; i < 100; i++)); do
    curl -s -o /dev/null -m 1 "http://127.0.0.1:$port/" && break
    kill -0 "$pid" 2>/dev/null || { echo "skiff1 did not start:" >&2; cat "$dir/stderr.txt" >&2; exit 1; }
    sleep 0.1
done

echo "skiff1: pid $pid, http://127.0.0.1:$port/soap/IMyInterface"
TARGET_PID="$pid" "$kit/bench.sh" "http://127.0.0.1:$port/soap/IMyInterface" "$seconds"
