#!/usr/bin/env bash
# Connection load on the front end: skiff1 against the kit's gSOAP peer and its `limitcache`
# ceiling at 1, 32, 128 and 512 clients (one connection per call), then skiff1 with keep-alive
# against the kit's keep-alive ceiling. Several skiff1 builds can be measured in one run, so a
# before/after table comes from the same machine and minute.
#
# usage: bench/frontend_load_bench.sh [SECONDS]     (default 5 per measured run)
# Environment: SKIFF_BINARIES  "label=path[@Key=Value] ..." of Release skiff1 builds, each with
#                              an optional extra [Main] line [current=<build>/skiff1]
#              CLIENT_COUNTS   ["1 32 128 512"];  ROUNDS [2];  SKIFF_INI extra [Main] lines
#              KEEPALIVE_RUN   [1]: also the keep-alive run at 32 clients
#              SKIFF_BENCH_KIT [<repo>/bench/kit];  SKIFF_BENCH_BUILD [<repo>/build/bench]
# Prints, per build and client count, the kit's summary plus skiff1's thread count and RSS
# (peak and at the end) read from /proc, and at the end one table of all runs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kit="${SKIFF_BENCH_KIT:-$root/bench/kit}"
build="${SKIFF_BENCH_BUILD:-$root/build/bench}"
seconds="${1:-5}"
counts="${CLIENT_COUNTS:-1 32 128 512}"
[[ -x "$kit/bench.sh" ]] || { echo "frontend_load_bench.sh: no bench kit at $kit" >&2; exit 1; }

if [[ -z "${SKIFF_BINARIES:-}" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSKIFF_TESTS=OFF >/dev/null
    cmake --build "$build" -j2 --target skiff1
    SKIFF_BINARIES="current=$build/skiff1"
fi

dir="$(mktemp -d "${TMPDIR:-/tmp}/skiff-load-XXXXXX")"
pid=""
stop_server() {
    if [[ -n "$pid" ]]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        pid=""
    fi
}
trap 'stop_server; rm -rf "$dir"' EXIT

# start_server BINARY EXTRA_INI : runs a copy on a free loopback port; sets pid and port.
start_server() {
    cp "$1" "$dir/skiff1"
    port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')"
    printf '[Main]\nPort=%s\n%s\n' "$port" "$2" >"$dir/skiff1.INI"
    (cd / && exec "$dir/skiff1") >"$dir/stdout.txt" 2>"$dir/stderr.txt" &
    pid=$!
    for ((i = 0; i < 100; i++)); do
        curl -s -o /dev/null -m 1 "http://127.0.0.1:$port/" && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "skiff1 did not start:" >&2; cat "$dir/stderr.txt" >&2; exit 1
}

proc_field() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }

# measure LABEL CLIENTS KEEPALIVE
measure() {
    local label="$1" clients="$2" keepalive="$3" peers="gsoap limitcache"
    local ini="${SKIFF_INI:-}"$'\n'"${INI[$label]}"
    [[ "$keepalive" == 1 ]] && { ini+=$'\nKeepAlive=1'; peers="limitcache"; }
    start_server "${BIN[$label]}" "$ini"
    local peak=0
    : >"$dir/threads.txt"
    ( while kill -0 "$pid" 2>/dev/null; do
          proc_field "$pid" Threads >>"$dir/threads.txt" 2>/dev/null || true; sleep 0.5
      done ) &
    local sampler=$!
    echo "=== $label, $clients clients, keep-alive $keepalive"
    ROUNDS="${ROUNDS:-2}" WARMUP=1 CONNS="$clients" THREADS=$((clients < 2 ? 1 : 2)) PEERS="$peers" \
        KEEPALIVE_CONTEXT="$keepalive" TARGET_KEEPALIVE="$keepalive" TARGET_PID="$pid" \
        "$kit/bench.sh" "http://127.0.0.1:$port/soap/IMyInterface" "$seconds" \
        | sed -n '/== summary/,$p' | tee "$dir/summary.txt"
    peak="$(sort -n "$dir/threads.txt" | tail -n 1)"
    # server, req/s median, p99, cpu median, errors of each row of the kit's summary
    awk -v l="$label" -v c="$clients" -v k="$keepalive" -v t="${peak:-?}" '
        $1 ~ /^(target|gsoap|limitcache|limitka-soap)$/ {
            split($2, r, "/"); split($5, u, "/");
            n = ($1 == "target") ? "skiff1 " l : $1;
            printf "%-18s %7s %5s %9s %9s %9s %5s %7s\n", n, c, k, r[2], $4, u[2], $NF, ($1 == "target") ? t : "" }' \
        "$dir/summary.txt" >>"$dir/table.txt"
    echo "skiff1 $label: threads peak ${peak:-?}, now $(proc_field "$pid" Threads)," \
         "RSS peak $(proc_field "$pid" VmHWM) kB, now $(proc_field "$pid" VmRSS) kB"
    kill "$sampler" 2>/dev/null || true
    wait "$sampler" 2>/dev/null || true
    stop_server
}

declare -A BIN INI
labels=()
for entry in $SKIFF_BINARIES; do
    label="${entry%%=*}" rest="${entry#*=}"
    BIN[$label]="${rest%%@*}"
    INI[$label]=""
    [[ "$rest" == *@* ]] && INI[$label]="${rest#*@}"
    labels+=("$label")
done
for clients in $counts; do
    for label in "${labels[@]}"; do measure "$label" "$clients" 0; done
done
if [[ "${KEEPALIVE_RUN:-1}" == 1 ]]; then
    for label in "${labels[@]}"; do measure "$label" 32 1; done
fi
echo "=== all runs (medians over rounds)"
printf '%-18s %7s %5s %9s %9s %9s %5s %7s\n' server clients ka calls/s "p99 us" cpu-us/call errs threads
cat "$dir/table.txt"
