#!/usr/bin/env bash
# The in-process routed call of two builds of soap_http_dispatch_bench, run in turn within each
# round on one core, so both figures come from the same seconds of a shared machine; then, with
# IR=1, the instructions each build spends per routed call (callgrind, inclusive of
# TwmSOAPHTTP::RouteRequest), which do not move with the machine's load.
#
# usage: bench/dispatch_pairs.sh BASE_BENCH NEW_BENCH
# Environment: FILTER [Routed.*/GetValue];  ROUNDS [6];  CORE [the last one];  IR [0]
# Both binaries come from Release trees configured with -DSKIFF_BENCH=ON.
set -euo pipefail
[[ $# -eq 2 ]] || { echo "usage: $0 BASE_BENCH NEW_BENCH" >&2; exit 2; }
filter="${FILTER:-Routed.*/GetValue}"
rounds="${ROUNDS:-6}"
core="${CORE:-$(($(nproc) - 1))}"

for ((round = 1; round <= rounds; round++)); do
    for bench in "$1" "$2"; do
        taskset -c "$core" "$bench" --benchmark_filter="$filter" --benchmark_min_time=0.5 2>/dev/null |
            awk -v who="$bench" '$1 ~ /^BM_/ {printf "%-40s %s  wall %s %s  cpu %s %s\n", who, $1, $2, $3, $4, $5}'
    done
done

[[ "${IR:-0}" == 1 ]] || exit 0
command -v valgrind >/dev/null || { echo "dispatch_pairs.sh: valgrind not found" >&2; exit 1; }
dir="$(mktemp -d "${TMPDIR:-/tmp}/skiff-dispatch-XXXXXX")"
trap 'rm -rf "$dir"' EXIT
for bench in "$1" "$2"; do
    out="$dir/cg.out"
    valgrind --tool=callgrind --callgrind-out-file="$out" \
        --toggle-collect='skiff::TwmSOAPHTTP::RouteRequest*' \
        "$bench" --benchmark_filter="$filter" --benchmark_min_time=0.3 >/dev/null 2>&1
    total=$(awk '/^summary:/ {print $2; exit}' "$out")
    calls=$(callgrind_annotate --tree=caller "$out" 2>/dev/null |
        grep -B1 '\*  .*TwmSOAPHTTP::RouteRequest' | head -1 | grep -o '([0-9,]*x)' | tr -d '(),x')
    echo "$bench  Ir per routed call $((total / calls)) ($calls calls)"
    rm -f "$out"
done
