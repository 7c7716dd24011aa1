#!/usr/bin/env bash
# Side by side over HTTP: one or more Release skiff1 builds against the peers of the kit in
# bench/kit (the gSOAP peer and the `limitcache` ceiling), all running at once on free
# loopback ports and measured in interleaved rounds, so every ratio comes from the same minute.
#
# usage: bench/soap_http_bench.sh [SECONDS]            (default 10 per measured run)
# Environment (defaults in brackets):
#   SKIFF_BINARIES  "label=path[@INI lines] ..." skiff1 builds; INI lines are separated by ','
#                   and go after "[Main] Port=", e.g. "traced=build/bench/skiff1@[Log],Trace=1"
#                   [skiff1=<build>/skiff1, built here]; SKIFF_BIN=path is short for one build
#   PEERS           kit servers to run beside ["gsoap limitcache"]
#   SIZES           SetValue value sizes in bytes, e.g. "10 1024 65536 1048576" [the kit's
#                   default mix: a 22-byte value]
#   ROUNDS [3]      measured runs per server and size;  CONNS [32] wrk connections
#   SKIFF_BENCH_KIT the kit's folder [<repo>/bench/kit]
#   SKIFF_BENCH_BUILD the build folder [<repo>/build/bench]
# Prints per size and server: calls/s, CPU-µs per call, CPU-µs per KB of value, minor page
# faults per call, p99 latency and errors (medians over rounds), then the paired ratios of each
# skiff1 build to each peer and to the first build (calls/s, and CPU per call in brackets).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kit="${SKIFF_BENCH_KIT:-$root/bench/kit}"
build="${SKIFF_BENCH_BUILD:-$root/build/bench}"
seconds="${1:-10}"
rounds="${ROUNDS:-3}"
conns="${CONNS:-32}"
peers="${PEERS-gsoap limitcache}"
sizes="${SIZES:-default}"
[[ -x "$kit/bench.sh" ]] || { echo "soap_http_bench.sh: no bench kit at $kit (set SKIFF_BENCH_KIT)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "soap_http_bench.sh: wrk not found" >&2; exit 1; }

binaries="${SKIFF_BINARIES:-}"
[[ -z "$binaries" && -n "${SKIFF_BIN:-}" ]] && binaries="skiff1=$SKIFF_BIN"
if [[ -z "$binaries" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSKIFF_TESTS=OFF >/dev/null
    cmake --build "$build" -j2 --target skiff1
    binaries="skiff1=$build/skiff1"
fi
out="${BENCH_OUT:-${TMPDIR:-/tmp}/skiff-peer-bench}"
[[ -x "$out/gsoap_server" && -x "$out/limit_server" ]] || "$kit/build.sh"

dir="$(mktemp -d "${TMPDIR:-/tmp}/skiff-bench-XXXXXX")"
pids=()
cleanup() {
    local p
    for p in "${pids[@]:-}"; do [[ -n "$p" ]] && kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]:-}"; do [[ -n "$p" ]] && wait "$p" 2>/dev/null || true; done
    rm -rf "$dir"
}
trap cleanup EXIT
free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

declare -A URL PID
names=()
for entry in $binaries; do
    label="${entry%%=*}" rest="${entry#*=}"
    bin="${rest%%@*}" extra=""
    [[ "$rest" == *@* ]] && extra="${rest#*@}"
    mkdir -p "$dir/$label"
    cp "$bin" "$dir/$label/skiff1"
    port="$(free_port)"
    printf '[Main]\nPort=%s\n%s\n' "$port" "${extra//,/$'\n'}" >"$dir/$label/skiff1.INI"
    (cd / && exec "$dir/$label/skiff1") >"$dir/$label/stdout.txt" 2>"$dir/$label/stderr.txt" &
    pids+=($!)
    PID[$label]=$!
    for ((i = 0; i < 100; i++)); do
        curl -s -o /dev/null -m 1 "http://127.0.0.1:$port/" && break
        kill -0 "${PID[$label]}" 2>/dev/null || { echo "$label did not start:" >&2; cat "$dir/$label/stderr.txt" >&2; exit 1; }
        sleep 0.1
    done
    URL[$label]="http://127.0.0.1:$port/soap/IMyInterface"
    names+=("$label")
    echo "$label: pid ${PID[$label]}, ${URL[$label]} ($bin${extra:+, $extra})"
done
for p in $peers; do
    case "$p" in
        gsoap) cmd=("$out/gsoap_server" 0 128) ;;
        limit*) cmd=("$out/limit_server" 0 "${p#limit}" 128) ;;
        *) echo "soap_http_bench.sh: unknown peer $p" >&2; exit 1 ;;
    esac
    "${cmd[@]}" >"$dir/$p.out" 2>"$dir/$p.err" &
    pids+=($!)
    PID[$p]=$!
    port=""
    for ((i = 0; i < 100; i++)); do
        port="$(awk '/^LISTENING /{print $2; exit}' "$dir/$p.out" 2>/dev/null || true)"
        [[ -n "$port" ]] && break
        sleep 0.1
    done
    [[ -n "$port" ]] || { echo "$p did not start" >&2; exit 1; }
    URL[$p]="http://127.0.0.1:$port/soap/IMyInterface"
    names+=("$p")
    echo "$p: pid ${PID[$p]}, ${URL[$p]}"
done

# utime+stime (ticks) and minor faults of a whole process
proc_counts() { sed 's/^.*) //' "/proc/$1/stat" | awk '{print $12 + $13, $8}'; }

tsv="$dir/rows.tsv"
: >"$tsv"
run() { # NAME SIZE ROUND SECONDS
    local c0 c1 log="$dir/wrk-$1-$2-$3.log" env=()
    [[ "$2" != default ]] && env=(VALUE_BYTES="$2")
    c0="$(proc_counts "${PID[$1]}")"
    env "${env[@]}" timeout $(($4 + 30)) wrk -t2 -c"$conns" -d"$4s" --timeout 10s \
        -s "$kit/wrk/soap.lua" "${URL[$1]}" >"$log" 2>&1 || echo "  $1: wrk failed (see $log)" >&2
    c1="$(proc_counts "${PID[$1]}")"
    ((${3} > 0)) || return 0
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$c0" "$c1" \
        "$(grep -o '^RESULT .*' "$log" || echo RESULT requests=0)" >>"$tsv"
}
count=${#names[@]}
for size in $sizes; do
    echo "== value $size: $rounds rounds x ${seconds}s, wrk -c$conns, servers in turn (order rotates)"
    for n in "${names[@]}"; do run "$n" "$size" 0 2; done # warm-up
    for ((r = 1; r <= rounds; r++)); do
        for ((k = 0; k < count; k++)); do run "${names[$(((k + r - 1) % count))]}" "$size" "$r" "$seconds"; done
    done
done

python3 - "$tsv" "$(getconf CLK_TCK)" "${names[*]}" "$peers" <<'PY'
import sys, statistics as st
from collections import defaultdict
tck = int(sys.argv[2]); names = sys.argv[3].split(); peers = sys.argv[4].split()
rows = defaultdict(lambda: defaultdict(dict))
sizes = []
for line in open(sys.argv[1]):
    name, size, rnd, c0, c1, result = line.rstrip("\n").split("\t")
    kv = dict(x.split("=") for x in result.split()[1:])
    reqs = int(kv.get("requests", 0))
    errs = sum(int(v) for k, v in kv.items() if k.startswith("errors_"))
    (t0, f0), (t1, f1) = map(int, c0.split()), map(int, c1.split())
    if size not in sizes: sizes.append(size)
    if reqs:
        cpu = (t1 - t0) * 1e6 / tck / reqs
        kb = cpu / (int(size) / 1024) if size != "default" else float("nan")
        rows[size][int(rnd)][name] = dict(rps=float(kv["rps"]), cpu=cpu, kb=kb,
                                          flt=(f1 - f0) / reqs, p99=int(kv["p99_us"]), errs=errs)
print("%-8s %-11s %9s %11s %9s %11s %9s %5s" % ("size", "server", "calls/s", "cpu-us/call",
      "cpu-us/KB", "faults/call", "p99 us", "errs"))
for size in sizes:
    for name in names:
        d = [r[name] for r in rows[size].values() if name in r]
        if not d: continue
        m = lambda k: st.median(x[k] for x in d)
        print("%-8s %-11s %9.0f %11.1f %9.2f %11.1f %9.0f %5d" % (size, name, m("rps"), m("cpu"),
              m("kb"), m("flt"), m("p99"), sum(x["errs"] for x in d)))
    for name in names:
        if name in peers: continue
        parts = []
        for peer in peers + ([names[0]] if name != names[0] else []):
            pairs = [r for r in rows[size].values() if name in r and peer in r]
            if not pairs: continue
            rr = st.median(p[name]["rps"] / p[peer]["rps"] for p in pairs)
            cr = st.median(p[name]["cpu"] / p[peer]["cpu"] for p in pairs)
            parts.append("/%s %.2f [%.2f]" % (peer, rr, cr))
        if parts: print("%-8s %s %s" % ("", name, "  ".join(parts)))
PY
