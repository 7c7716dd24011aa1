#!/usr/bin/env bash
# CPU per call and per KB of value against the value's size, through the server: runs
# bench/keepalive_pairs.sh (paired, kept-alive Set/Get calls) once per size and tabulates the
# medians. "marginal" is the CPU added per KB from the size before, which is what stays flat when
# the per-byte work does not grow with the value; at small sizes the fixed cost of a call rules.
#
# usage: bench/value_size_sweep.sh [SECONDS]     (default 3 per measured run)
# Environment: VALUE_SIZES ["1024 16384 65536 262144 1048576"], ROUNDS [4], CONNS [8], and
#              whatever keepalive_pairs.sh takes (SKIFF_BINARIES, ...).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-3}"
sizes="${VALUE_SIZES:-1024 16384 65536 262144 1048576}"
out="$(mktemp "${TMPDIR:-/tmp}/skiff-sweep-XXXXXX")"
trap 'rm -f "$out"' EXIT
for size in $sizes; do
    VALUE_BYTES="$size" ROUNDS="${ROUNDS:-4}" CONNS="${CONNS:-8}" \
        "$root/bench/keepalive_pairs.sh" "$seconds" |
        awk -v size="$size" '/^server/ { on = 1; next } on && NF == 4 && $1 != "ceiling" { print size, $1, $3 }' >>"$out"
done
python3 - "$out" <<'PY'
import sys
from collections import defaultdict
rows = defaultdict(list)
for line in open(sys.argv[1]):
    size, name, cpu = line.split()
    rows[name].append((int(size), float(cpu)))
print("%-10s %9s %12s %12s %14s" % ("server", "value B", "cpu-us/call", "cpu-us/KB", "marginal us/KB"))
for name, points in rows.items():
    previous = None
    for size, cpu in points:
        marginal = "" if previous is None else "%.3f" % ((cpu - previous[1]) / ((size - previous[0]) / 1024))
        print("%-10s %9d %12.1f %12.3f %14s" % (name, size, cpu, cpu / (size / 1024), marginal))
        previous = (size, cpu)
PY
