#!/usr/bin/env bash
# Measures the optimised skiff1 over HTTP against the peers of the side-by-side kit: builds the
# server in Release, runs a copy with its own INI on a free loopback port, hands its URL and PID
# to the kit's bench.sh, and stops it by PID afterwards.
#
# usage: bench/soap_http_bench.sh [SECONDS]        (default 10; ROUNDS, CONNS, PEERS... as bench.sh)
# With SIZES set (value sizes in bytes, e.g. SIZES="10 1024 65536 1048576") it measures skiff1
# and the kit's gSOAP peer instead, side by side for each size (SetValue with a value of that
# size alternating with GetValue), and prints calls/s, CPU per call, CPU per KB of value and
# minor page faults per call of each server, with the ratios skiff1/gSOAP. ROUNDS [3] interleaved
# runs per server and size, CONNS [32] wrk connections.
# Environment: SKIFF_BENCH_KIT  the kit's folder [<repo>/../shared/bench]
#              SKIFF_BENCH_BUILD the build folder [<repo>/build/bench]
#              SKIFF_BIN         a skiff1 binary to measure instead of building one
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kit="${SKIFF_BENCH_KIT:-$root/../shared/bench}"
[[ -n "${SKIFF_BENCH_KIT:-}" || -d "$kit" ]] || kit="$root/../../shared/bench" # from a worktree
build="${SKIFF_BENCH_BUILD:-$root/build/bench}"
seconds="${1:-10}"
[[ -x "$kit/bench.sh" ]] || { echo "soap_http_bench.sh: no bench kit at $kit (set SKIFF_BENCH_KIT)" >&2; exit 1; }

bin="${SKIFF_BIN:-}"
if [[ -z "$bin" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSKIFF_TESTS=OFF >/dev/null
    cmake --build "$build" -j2 --target skiff1
    bin="$build/skiff1"
fi

dir="$(mktemp -d "${TMPDIR:-/tmp}/skiff-bench-XXXXXX")"
pid=""
peer=""
cleanup() {
    local p
    for p in "$pid" "$peer"; do
        if [[ -n "$p" ]]; then
            kill "$p" 2>/dev/null || true
            wait "$p" 2>/dev/null || true
        fi
    done
    rm -rf "$dir"
}
trap cleanup EXIT

cp "$bin" "$dir/skiff1"
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')"
printf '[Main]\nPort=%s\n' "$port" >"$dir/skiff1.INI"
(cd / && exec "$dir/skiff1") >"$dir/stdout.txt" 2>"$dir/stderr.txt" &
pid=$!

for ((i = 0; i < 100; i++)); do
    curl -s -o /dev/null -m 1 "http://127.0.0.1:$port/" && break
    kill -0 "$pid" 2>/dev/null || { echo "skiff1 did not start:" >&2; cat "$dir/stderr.txt" >&2; exit 1; }
    sleep 0.1
done
url="http://127.0.0.1:$port/soap/IMyInterface"
echo "skiff1: pid $pid, $url"

if [[ -z "${SIZES:-}" ]]; then
    TARGET_PID="$pid" "$kit/bench.sh" "$url" "$seconds"
    exit 0
fi

# ---- value sizes: skiff1 and the gSOAP peer side by side ----------------------------------------
out="${BENCH_OUT:-${TMPDIR:-/tmp}/skiff-peer-bench}"
[[ -x "$out/gsoap_server" ]] || "$kit/build.sh"
rounds="${ROUNDS:-3}"
conns="${CONNS:-32}"
"$out/gsoap_server" 0 128 >"$dir/gsoap.out" 2>"$dir/gsoap.err" &
peer=$!
gport=""
for ((i = 0; i < 100; i++)); do
    gport="$(awk '/^LISTENING /{print $2; exit}' "$dir/gsoap.out" 2>/dev/null || true)"
    [[ -n "$gport" ]] && break
    sleep 0.1
done
[[ -n "$gport" ]] || { echo "gSOAP peer did not start" >&2; exit 1; }
gurl="http://127.0.0.1:$gport/soap/IMyInterface"
echo "gsoap: pid $peer, $gurl"

# utime+stime (ticks) and minor faults of a whole process
proc_counts() { sed 's/^.*) //' "/proc/$1/stat" | awk '{print $12 + $13, $8}'; }

tsv="$dir/rows.tsv"
: >"$tsv"
run() { # NAME URL PID SIZE ROUND
    local c0 c1 log="$dir/wrk-$1-$4-$5.log"
    c0="$(proc_counts "$3")"
    VALUE_BYTES="$4" timeout $((seconds + 30)) wrk -t2 -c"$conns" -d"${seconds}s" --timeout 10s \
        -s "$kit/wrk/soap.lua" "$2" >"$log" 2>&1 || echo "  $1: wrk failed (see $log)" >&2
    c1="$(proc_counts "$3")"
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$4" "$5" "$c0" "$c1" \
        "$(grep -o '^RESULT .*' "$log" || echo RESULT requests=0)" >>"$tsv"
}
for size in $SIZES; do
    echo "== value $size bytes: $rounds rounds x ${seconds}s, wrk -c$conns"
    VALUE_BYTES="$size" timeout 60 wrk -t2 -c"$conns" -d2s -s "$kit/wrk/soap.lua" "$url" >/dev/null 2>&1 || true
    VALUE_BYTES="$size" timeout 60 wrk -t2 -c"$conns" -d2s -s "$kit/wrk/soap.lua" "$gurl" >/dev/null 2>&1 || true
    for ((r = 1; r <= rounds; r++)); do
        if ((r % 2)); then
            run skiff1 "$url" "$pid" "$size" "$r"; run gsoap "$gurl" "$peer" "$size" "$r"
        else
            run gsoap "$gurl" "$peer" "$size" "$r"; run skiff1 "$url" "$pid" "$size" "$r"
        fi
    done
done

python3 - "$tsv" "$(getconf CLK_TCK)" <<'PY'
import sys, statistics as st
from collections import defaultdict
tck = int(sys.argv[2])
rows = defaultdict(lambda: defaultdict(dict))
for line in open(sys.argv[1]):
    name, size, rnd, c0, c1, result = line.rstrip("\n").split("\t")
    kv = dict(x.split("=") for x in result.split()[1:])
    reqs = int(kv.get("requests", 0))
    errs = sum(int(v) for k, v in kv.items() if k.startswith("errors_"))
    (t0, f0), (t1, f1) = map(int, c0.split()), map(int, c1.split())
    if reqs:
        cpu = (t1 - t0) * 1e6 / tck / reqs
        rows[int(size)][int(rnd)][name] = dict(rps=float(kv["rps"]), cpu=cpu,
                                               kb=cpu / (int(size) / 1024), flt=(f1 - f0) / reqs,
                                               errs=errs)
print("%-8s %-7s %9s %12s %12s %12s %5s" % ("size", "server", "calls/s", "cpu-us/call",
      "cpu-us/KB", "faults/call", "errs"))
for size in sorted(rows):
    for name in ("skiff1", "gsoap"):
        d = [r[name] for r in rows[size].values() if name in r]
        if not d: continue
        m = lambda k: st.median(x[k] for x in d)
        print("%-8d %-7s %9.0f %12.1f %12.2f %12.1f %5d" % (size, name, m("rps"), m("cpu"), m("kb"),
              m("flt"), sum(x["errs"] for x in d)))
    pairs = [r for r in rows[size].values() if "skiff1" in r and "gsoap" in r]
    if pairs:
        ratio = lambda k: st.median(p["skiff1"][k] / p["gsoap"][k] for p in pairs if p["gsoap"][k])
        print("%-8s skiff1/gsoap: calls/s %.2f, cpu/call %.2f, faults/call %.2f" % (
              "", ratio("rps"), ratio("cpu"), ratio("flt") if all(p["gsoap"]["flt"] for p in pairs) else float("nan")))
PY
