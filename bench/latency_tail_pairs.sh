#!/usr/bin/env bash
# The latency tail of several skiff1 builds, paired: bench/latency_tail.sh runs each build in
# turn within every round, so the builds see the same minutes of a shared machine. One line per
# run: the probe's percentiles (µs), wrk's calls/s, p50 and p99 (µs), and the server's threads.
#
# usage: bench/latency_tail_pairs.sh ROUNDS SECONDS label=SKIFF1_BINARY[@VAR=value,...] ...
# The optional "@VAR=value,..." sets environment variables for that build's runs only (e.g.
# @SKIFF_INI=KeepAlive=1). Everything else (SERVER_CPUS, WRK_CPUS, PROBE_CPUS, CONNS, THREADS,
# SKIFF_INI, SOAP_KEEPALIVE) is passed to bench/latency_tail.sh as it is.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:?usage: latency_tail_pairs.sh ROUNDS SECONDS label=BINARY ...}"
seconds="${2:?usage: latency_tail_pairs.sh ROUNDS SECONDS label=BINARY ...}"
shift 2
[[ "$rounds" =~ ^[0-9]+$ ]] && ((rounds >= 1 && rounds <= 50)) || {
    echo "ROUNDS must be 1..50" >&2
    exit 1
}
(($# >= 1)) || { echo "latency_tail_pairs.sh: no build given" >&2; exit 1; }
for ((round = 1; round <= rounds; round++)); do
    for entry in "$@"; do
        label="${entry%%=*}"
        rest="${entry#*=}"
        binary="${rest%%@*}"
        vars=()
        if [[ "$rest" == *@* ]]; then
            IFS=',' read -r -a vars <<<"${rest#*@}"
        fi
        out="$(env "${vars[@]}" "$root/bench/latency_tail.sh" "$binary" "$seconds" 2>&1)" || {
            echo "$round $label: failed"
            echo "$out" >&2
            continue
        }
        load="$(sed -n 's/^load: \([0-9.]*\).*/\1/p' <<<"$out")"
        probe="$(sed -n 's/^PROBE calls=[0-9]* //p' <<<"$out" | sed 's/_us//g')"
        wrk="$(sed -n 's/.*rps=\([0-9.]*\) p50_us=\([0-9]*\) p99_us=\([0-9]*\).*/rps=\1 p50=\2 p99=\3/p' <<<"$out")"
        threads="$(sed -n 's/^server threads at the end: //p' <<<"$out")"
        echo "$round $label load=$load | probe $probe | wrk $wrk | threads $threads"
    done
done
