#!/usr/bin/env bash
# Front-end benchmark: the optimised skiff1 answering an unrouted GET (Connection: close), driven
# by wrk on loopback, interleaved with the limitcache ceiling server when its binary is present
# (bench/kit/build.sh puts it into $BENCH_OUT). Prints requests/s and the server's CPU
# microseconds per request (utime+stime from /proc/PID/stat).
#
# usage: bench/frontend_bench.sh [SECONDS] [ROUNDS]     (defaults 10 and 3)
# env:   CONNS [32]  THREADS [2]  BENCH_OUT [/tmp/skiff-peer-bench]  SKIP_BUILD=1
set -euo pipefail
cd "$(dirname "$0")/.."
SECS="${1:-10}"
ROUNDS="${2:-3}"
CONNS="${CONNS:-32}"
THREADS="${THREADS:-2}"
peers="${BENCH_OUT:-${TMPDIR:-/tmp}/skiff-peer-bench}"
[[ "$SECS" =~ ^[0-9]+$ ]] && (( SECS >= 1 && SECS <= 120 )) || { echo "SECONDS must be 1..120" >&2; exit 1; }
[[ "$ROUNDS" =~ ^[0-9]+$ ]] && (( ROUNDS >= 1 && ROUNDS <= 10 )) || { echo "ROUNDS must be 1..10" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk not found (scripts/setup.sh installs it)" >&2; exit 1; }

if [[ "${SKIP_BUILD:-0}" != 1 ]]; then
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSKIFF_TESTS=OFF >/dev/null
  cmake --build build/release --target skiff1 -j2 >/dev/null
fi

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }
cpu_ticks() { awk '{print $14+$15}' "/proc/$1/stat"; }
wait_accepting() {
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

work="$(mktemp -d /tmp/skiff-bench-XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]:-}"; do [[ -n "$p" ]] && kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]:-}"; do [[ -n "$p" ]] && wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

cp build/release/skiff1 "$work/skiff1"
skiff_port="$(free_port)"
# The peers listen with a backlog of 128; the same here, so bursts of 32 clients compare fairly.
printf '[Main]\nPort=%s\nListenQueue=128\n' "$skiff_port" >"$work/skiff1.INI"
SKIFF_EVENT_LOG="$work/event.log" "$work/skiff1" >/dev/null 2>&1 &
pids+=($!)
declare -A PID URL
PID[skiff1]=$!
URL[skiff1]="http://127.0.0.1:$skiff_port/"
wait_accepting "$skiff_port" || { echo "skiff1 did not start" >&2; exit 1; }
names=(skiff1)

if [[ -x "$peers/limit_server" ]]; then
  limit_port="$(free_port)"
  "$peers/limit_server" "$limit_port" cache 128 >/dev/null 2>&1 &
  pids+=($!)
  PID[limitcache]=$!
  URL[limitcache]="http://127.0.0.1:$limit_port/"
  wait_accepting "$limit_port" && names+=(limitcache)
else
  echo "(no $peers/limit_server: run bench/kit/build.sh for the limitcache comparison)"
fi

clk="$(getconf CLK_TCK)"
declare -A RESULTS
run() {  # NAME SECONDS -> "rps cpu_us_per_req"
  local name="$1" secs="$2" c0 c1 out reqs
  c0="$(cpu_ticks "${PID[$name]}")"
  out="$(timeout $((secs + 30)) wrk -t"$THREADS" -c"$CONNS" -d"${secs}s" --timeout 5s \
           -H 'Connection: close' "${URL[$name]}" 2>&1)"
  c1="$(cpu_ticks "${PID[$name]}")"
  reqs="$(awk '/requests in/ {print $1}' <<<"$out")"
  awk -v r="$reqs" -v s="$secs" -v d="$((c1 - c0))" -v k="$clk" -v out="$(grep -c 'Non-2xx\|Socket errors' <<<"$out")" \
    'BEGIN { if (r > 0) printf "%.0f %.1f %s\n", r / s, d * 1e6 / k / r, (out > 0 ? "(errors reported)" : ""); else print "0 NA" }'
}

for n in "${names[@]}"; do run "$n" 2 >/dev/null; done  # warm-up
echo "== $ROUNDS rounds x ${SECS}s, wrk -t$THREADS -c$CONNS, GET / with Connection: close"
for r in $(seq 1 "$ROUNDS"); do
  for n in "${names[@]}"; do
    line="$(run "$n" "$SECS")"
    RESULTS[$n]+="$line;"
    printf '%-11s round %d: %s req/s, %s CPU-us/req %s\n' "$n" "$r" $line
  done
done
python3 - "${names[@]}" <<PY
import sys, statistics
data = {$(for n in "${names[@]}"; do printf '"%s": "%s",' "$n" "${RESULTS[$n]}"; done)}
med = {}
for name in sys.argv[1:]:
    rows = [x.split() for x in data[name].split(";") if x.strip()]
    rps = statistics.median(float(x[0]) for x in rows)
    cpu = [float(x[1]) for x in rows if x[1] != "NA"]
    med[name] = rps
    print(f"{name:11s} median {rps:8.0f} req/s  {statistics.median(cpu) if cpu else float('nan'):6.1f} CPU-us/req")
if "limitcache" in med and med["limitcache"] > 0:
    print(f"skiff1 / limitcache = {med['skiff1'] / med['limitcache']:.2f}")
PY
