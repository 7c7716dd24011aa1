#!/usr/bin/env bash
# The same kept-alive SetValue/GetValue load on the rpc/encoded path and on the document/literal
# path of one skiff1 (LiteralBinding=1, KeepAlive=1), measured in turn within each round, the
# order rotating, so the two costs come from the same seconds of a shared machine.
#
# usage: bench/literal_pairs.sh [SECONDS]      (default 3 per measured run)
# Environment: SKIFF1 a Release skiff1 [<repo>/build/bench/skiff1, built here];  ROUNDS [8];
#              CONNS [32];  SKIFF_BENCH_KIT [<repo>/bench/kit]
# Prints one line per run (calls/s, CPU-µs per call, user part), then the medians per binding
# and the per-round ratios of the literal call's CPU to the rpc one's.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kit="${SKIFF_BENCH_KIT:-$root/bench/kit}"
seconds="${1:-3}"
rounds="${ROUNDS:-8}"
conns="${CONNS:-32}"
command -v wrk >/dev/null || { echo "literal_pairs.sh: wrk not found" >&2; exit 1; }
if [[ -z "${SKIFF1:-}" ]]; then
    cmake -S "$root" -B "$root/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSKIFF_TESTS=OFF >/dev/null
    cmake --build "$root/build/bench" -j2 --target skiff1
    SKIFF1="$root/build/bench/skiff1"
fi

dir="$(mktemp -d "${TMPDIR:-/tmp}/skiff-lit-XXXXXX")"
pid=""
cleanup() {
    [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
cp "$SKIFF1" "$dir/skiff1"
printf '[Main]\nPort=%s\nKeepAlive=1\n[SOAP]\nLiteralBinding=1\n' "$port" >"$dir/skiff1.INI"
(cd "$dir" && exec ./skiff1) >/dev/null 2>&1 &
pid=$!
for ((i = 0; i < 100; i++)); do
    curl -s -o /dev/null -m 1 "http://127.0.0.1:$port/" && break
    kill -0 "$pid" 2>/dev/null || { echo "literal_pairs.sh: skiff1 did not start" >&2; exit 1; }
    sleep 0.1
done

clk="$(getconf CLK_TCK)"
# run BINDING SECONDS: one wrk run; prints "calls/s cpu-us/call user-us/call"
run() {
    local path="/soap/IMyInterface" literal=0 a ua b ub res req rps
    [[ "$1" == literal ]] && path="/soap/literal/IMyInterface" literal=1
    read -r ua a < <(awk '{print $14, $14 + $15}' "/proc/$pid/stat")
    res="$(SOAP_KEEPALIVE=1 SOAP_LITERAL=$literal wrk -t2 -c"$conns" -d"$2s" -s "$kit/wrk/soap.lua" \
        "http://127.0.0.1:$port$path" | grep RESULT)"
    read -r ub b < <(awk '{print $14, $14 + $15}' "/proc/$pid/stat")
    grep -q 'errors_status=0 ' <<<"$res" || { echo "literal_pairs.sh: faults on $1: $res" >&2; exit 1; }
    req="$(grep -o 'requests=[0-9]*' <<<"$res" | cut -d= -f2)"
    rps="$(grep -o 'rps=[0-9.]*' <<<"$res" | cut -d= -f2)"
    awk -v r="$rps" -v q="$req" -v t=$((b - a)) -v u=$((ub - ua)) -v k="$clk" \
        'BEGIN { printf "%s %.1f %.1f\n", r, t * 1e6 / k / q, u * 1e6 / k / q }'
}

names=(rpc literal)
for n in "${names[@]}"; do run "$n" 1 >/dev/null; done # warm-up
for ((r = 0; r < rounds; r++)); do
    for ((k = 0; k < 2; k++)); do
        n="${names[$(((k + r) % 2))]}"
        echo "$r $n $(run "$n" "$seconds")"
    done
done | tee "$dir/rows.txt"

python3 - "$dir/rows.txt" <<'PY'
import statistics as st, sys
from collections import defaultdict
by = defaultdict(dict)
for line in open(sys.argv[1]):
    r, n, rps, cpu, user = line.split()
    by[int(r)][n] = (float(rps), float(cpu), float(user))
print("%-8s %9s %12s %12s" % ("binding", "calls/s", "cpu-us/call", "user-us/call"))
for n in ("rpc", "literal"):
    print("%-8s %9.0f %12.1f %12.1f" % (n, *(st.median(by[r][n][i] for r in by) for i in range(3))))
ratios = [by[r]["literal"][1] / by[r]["rpc"][1] for r in sorted(by)]
print("literal / rpc CPU per call: median %.2f, per round %s" % (st.median(ratios), [round(x, 2) for x in ratios]))
PY
