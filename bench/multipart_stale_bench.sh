#!/usr/bin/env bash
# Multipart requests on a machine where killed servers left attachment files behind. For each
# skiff1 binary given, a copy runs with its own INI on a free loopback port and its own TMPDIR,
# which holds STALE files of the flat naming (<tmp>/CorvaneSoapAttachment<n>) and a private
# directory of a process that no longer runs with STALE files in it. Prints the time from launch
# until the port accepts, the time per multipart SetValue (one attachment part) over REQUESTS
# sequential calls, and how many stale files are left once it runs.
#
# usage: bench/multipart_stale_bench.sh BINARY [BINARY...]
#        e.g. bench/multipart_stale_bench.sh build/skiff1-before build/release/skiff1
# env:   STALE [20000]  REQUESTS [200]
set -euo pipefail
stale="${STALE:-20000}"
requests="${REQUESTS:-200}"
[[ $# -ge 1 ]] || { echo "usage: $0 BINARY [BINARY...]" >&2; exit 1; }

pid=""
dir=""
cleanup() {
    if [[ -n "$pid" ]]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    [[ -z "$dir" ]] || rm -rf "$dir"
}
trap cleanup EXIT

printf '%-40s %10s %10s %10s %10s %8s\n' binary start_ms mean_ms median_ms p90_ms left
for bin in "$@"; do
    dir="$(mktemp -d "${TMPDIR:-/tmp}/skiff-bench-XXXXXX")"
    mkdir "$dir/tmp"
    (exit 0) &
    dead=$!
    wait "$dead"
    python3 - "$dir/tmp" "$stale" "$dead" <<'EOF'
import os, sys
tmp, count, dead = sys.argv[1], int(sys.argv[2]), sys.argv[3]
private = os.path.join(tmp, "skiff-%s-aB3dE6" % dead)
os.mkdir(private, 0o700)
for i in range(count):
    for folder in (tmp, private):
        with open(os.path.join(folder, "CorvaneSoapAttachment%d" % i), "wb") as f:
            f.write(b"stale part")
EOF
    cp "$bin" "$dir/skiff1"
    port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')"
    printf '[Main]\nPort=%s\n' "$port" >"$dir/skiff1.INI"
    launched="$(date +%s%N)"
    (cd / && TMPDIR="$dir/tmp" SKIFF_EVENT_LOG="$dir/event.log" exec "$dir/skiff1") \
        >"$dir/stdout.txt" 2>"$dir/stderr.txt" &
    pid=$!
    for ((i = 0; i < 600; i++)); do
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
        kill -0 "$pid" 2>/dev/null || { echo "skiff1 did not start:" >&2; cat "$dir/stderr.txt" >&2; exit 1; }
        sleep 0.01
    done
    accepting="$(date +%s%N)"
    times="$(python3 - "$port" "$requests" <<'EOF'
import http.client, statistics, sys, time
port, count = int(sys.argv[1]), int(sys.argv[2])
envelope = ('<?xml version="1.0"?><SOAP-ENV:Envelope '
            'xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" '
            'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
            'xmlns:xsd="http://www.w3.org/2001/XMLSchema"><SOAP-ENV:Body>'
            '<NS1:SetValue xmlns:NS1="urn:uIntf-IMyInterface">'
            '<aValue xsi:type="xsd:string">v</aValue></NS1:SetValue>'
            '</SOAP-ENV:Body></SOAP-ENV:Envelope>')
body = ("--B\r\nContent-Type: text/xml\r\nContent-ID: <root>\r\n\r\n" + envelope +
        "\r\n--B\r\nContent-Type: application/octet-stream\r\nContent-ID: <p1>\r\n\r\n"
        "attachment bytes\r\n--B--\r\n").encode()
headers = {"Content-Type": "multipart/related; boundary=B", "SOAPAction": '"urn:uIntf-IMyInterface#SetValue"'}
samples = []
for i in range(count + 5):
    start = time.perf_counter()
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    conn.request("POST", "/soap/IMyInterface", body, headers)
    reply = conn.getresponse()
    data = reply.read()
    conn.close()
    if reply.status != 200 or b"SetValueResponse" not in data:
        sys.exit("call failed: %d %r" % (reply.status, data[:300]))
    if i >= 5:  # the first calls warm up
        samples.append((time.perf_counter() - start) * 1000)
samples.sort()
print("%.2f %.2f %.2f" % (statistics.mean(samples), statistics.median(samples),
                          samples[int(len(samples) * 0.9)]))
EOF
)"
    left=0
    [[ ! -d "$dir/tmp/skiff-$dead-aB3dE6" ]] || left="$(find "$dir/tmp/skiff-$dead-aB3dE6" -type f | wc -l)"
    read -r mean median p90 <<<"$times"
    printf '%-40s %10d %10s %10s %10s %8s\n' "$bin" $(((accepting - launched) / 1000000)) \
        "$mean" "$median" "$p90" "$left"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    pid=""
    rm -rf "$dir"
    dir=""
done
echo "left: files still in the dead process's private directory after the start"
