#!/usr/bin/env bash
# Keep-alive (or closed, CLOSED=1), paired: skiff1 builds with KeepAlive=1 and the kit's keep-alive
# ceiling (limit_server in keepalive mode) all run at once and are measured in turn within each round,
# the order rotating, so every ratio to the ceiling comes from the same few seconds. A shared
# machine swings more between minutes than the builds differ; this pairing is what settles it.
#
# usage: bench/keepalive_pairs.sh [SECONDS]      (default 3 per measured run)
# Environment: SKIFF_BINARIES  "label=path[@Key=Value,...]" Release skiff1 builds, extra [Main]
#                              lines after '@' [current=<build>/skiff1, built here]
#              ROUNDS [12];  CONNS [32];  SKIFF_BENCH_KIT [<repo>/bench/kit]
#              CLOSED [0]    1: every call on a connection of its own (KeepAlive=0, clients send
#                            "Connection: close"), against the kit's closing ceiling (limit_server
#                            cache), e.g. to pair small-call speed before and after a front-end change
#              SKIFF_BENCH_BUILD [<repo>/build/bench];  BENCH_OUT where the kit's peers are built
# Prints one line per run (calls/s, CPU-µs per call, user part), then per server the medians and
# per build the median and per-round ratios to the ceiling's calls/s, and the median ratio of its
# CPU per call to the ceiling's.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kit="${SKIFF_BENCH_KIT:-$root/bench/kit}"
build="${SKIFF_BENCH_BUILD:-$root/build/bench}"
seconds="${1:-3}"
rounds="${ROUNDS:-12}"
conns="${CONNS:-32}"
closed="${CLOSED:-0}"
keepalive=1 ceiling_mode=keepalive
[[ "$closed" == 1 ]] && keepalive=0 ceiling_mode=cache
peers="${BENCH_OUT:-${TMPDIR:-/tmp}/skiff-peer-bench}"
[[ -x "$kit/bench.sh" ]] || { echo "keepalive_pairs.sh: no bench kit at $kit" >&2; exit 1; }
command -v wrk >/dev/null || { echo "keepalive_pairs.sh: wrk not found" >&2; exit 1; }
[[ -x "$peers/limit_server" ]] || BENCH_OUT="$peers" "$kit/build.sh"

if [[ -z "${SKIFF_BINARIES:-}" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSKIFF_TESTS=OFF >/dev/null
    cmake --build "$build" -j2 --target skiff1
    SKIFF_BINARIES="current=$build/skiff1"
fi

dir="$(mktemp -d "${TMPDIR:-/tmp}/skiff-ka-XXXXXX")"
declare -A PID PORT
names=()
cleanup() {
    for n in "${names[@]:-}"; do [[ -n "$n" ]] && kill "${PID[$n]}" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_port() { # PORT PID
    for ((i = 0; i < 100; i++)); do
        curl -s -o /dev/null -m 1 "http://127.0.0.1:$1/" && return 0
        kill -0 "$2" 2>/dev/null || break
        sleep 0.1
    done
    echo "keepalive_pairs.sh: nothing answers on port $1" >&2
    exit 1
}

for entry in $SKIFF_BINARIES; do
    label="${entry%%=*}" rest="${entry#*=}"
    extra=""
    [[ "$rest" == *@* ]] && extra="$(tr ',' '\n' <<<"${rest#*@}")"
    mkdir -p "$dir/$label"
    cp "${rest%%@*}" "$dir/$label/skiff1"
    PORT[$label]="$(free_port)"
    printf '[Main]\nPort=%s\nKeepAlive=%s\n%s\n' "${PORT[$label]}" "$keepalive" "$extra" \
        >"$dir/$label/skiff1.INI"
    (cd "$dir/$label" && exec ./skiff1) >/dev/null 2>&1 &
    PID[$label]=$!
    names+=("$label")
done
PORT[ceiling]="$(free_port)"
"$peers/limit_server" "${PORT[ceiling]}" "$ceiling_mode" >/dev/null 2>&1 &
PID[ceiling]=$!
names+=(ceiling)
for n in "${names[@]}"; do wait_port "${PORT[$n]}" "${PID[$n]}"; done

clk="$(getconf CLK_TCK)"
# run NAME SECONDS: one wrk run; prints "calls/s cpu-us/call user-us/call"
run() {
    local n="$1" a ua b ub res req rps
    read -r ua a < <(awk '{print $14, $14 + $15}' "/proc/${PID[$n]}/stat")
    res="$(SOAP_KEEPALIVE="$keepalive" wrk -t2 -c"$conns" -d"$2s" -s "$kit/wrk/soap.lua" \
        "http://127.0.0.1:${PORT[$n]}/soap/IMyInterface" | grep RESULT)"
    read -r ub b < <(awk '{print $14, $14 + $15}' "/proc/${PID[$n]}/stat")
    req="$(grep -o 'requests=[0-9]*' <<<"$res" | cut -d= -f2)"
    rps="$(grep -o 'rps=[0-9.]*' <<<"$res" | cut -d= -f2)"
    awk -v r="$rps" -v q="$req" -v t=$((b - a)) -v u=$((ub - ua)) -v k="$clk" \
        'BEGIN { printf "%s %.1f %.1f\n", r, t * 1e6 / k / q, u * 1e6 / k / q }'
}

for n in "${names[@]}"; do run "$n" 1 >/dev/null; done # warm-up
count=${#names[@]}
for ((r = 0; r < rounds; r++)); do
    for ((k = 0; k < count; k++)); do
        n="${names[$(((k + r) % count))]}"
        echo "$r $n $(run "$n" "$seconds")"
    done
done | tee "$dir/rows.txt"

python3 - "$dir/rows.txt" "${names[@]}" <<'PY'
import statistics as st, sys
from collections import defaultdict
rows, names = sys.argv[1], sys.argv[2:]
by = defaultdict(dict)
for line in open(rows):
    r, n, rps, cpu, user = line.split()
    by[int(r)][n] = (float(rps), float(cpu), float(user))
print("%-12s %9s %12s %12s" % ("server", "calls/s", "cpu-us/call", "user-us/call"))
for n in names:
    print("%-12s %9.0f %12.1f %12.1f" % (n, *(st.median(by[r][n][i] for r in by) for i in range(3))))
for n in names[:-1]:
    ratios = [by[r][n][0] / by[r]["ceiling"][0] for r in sorted(by)]
    cpu = [by[r][n][1] / by[r]["ceiling"][1] for r in sorted(by)]
    print("%s / ceiling: median %.2f, per round %s; CPU per call median %.2fx" %
          (n, st.median(ratios), [round(x, 2) for x in ratios], st.median(cpu)))
PY
