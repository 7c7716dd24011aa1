#!/usr/bin/env python3
"""Resident memory of skiff1 under large calls and a slow-body attack.

usage: bench/frontend_memory_bench.py BINARY [BINARY...]   (each a built skiff1; Release builds)
   or: SKIFF_BINARIES="label=path ..." bench/frontend_memory_bench.py

For each binary: a copy runs in a temp directory on a free loopback port, then
  1. seven SetValue calls of 20 MB, one after another, then seven at once; RSS after each step;
  2. ten clients each send a 60 MB body but withhold its last byte; RSS while they wait, and
     RSS after they went;
  3. a GetValue still works.
Prints one table row per binary. Talks only to 127.0.0.1; every wait is bounded.
"""
import os, shutil, socket, subprocess, sys, tempfile, threading, time

NS = "urn:uIntf-IMyInterface"


def envelope(inner):
    return ('<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" '
            'xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">'
            '<SOAP-ENV:Body>' + inner + '</SOAP-ENV:Body></SOAP-ENV:Envelope>').encode()


def post(method, body):
    return (b"POST /soap/IMyInterface HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
            b"SOAPAction: \"" + NS.encode() + b"#" + method.encode() + b"\"\r\nContent-Length: " +
            str(len(body)).encode() + b"\r\n\r\n" + body)


def exchange(port, data, timeout=120):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        out = b""
        while True:
            chunk = s.recv(1 << 20)
            if not chunk:
                return out
            out += chunk


def rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return -1


def threads(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    return -1


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def measure(binary):
    d = tempfile.mkdtemp(prefix="skiff-mem-")
    exe = os.path.join(d, "skiff1")
    shutil.copy(binary, exe)
    port = free_port()
    with open(exe + ".INI", "w") as f:
        f.write("[Main]\nPort=%d\n" % port)
    proc = subprocess.Popen([exe], cwd="/", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            env=dict(os.environ, SKIFF_EVENT_LOG=os.path.join(d, "event.log")))
    row = {}
    try:
        for _ in range(100):
            try:
                exchange(port, b"GET / HTTP/1.1\r\n\r\n", 1)
                break
            except OSError:
                time.sleep(0.1)
        row["start"] = rss_mb(proc.pid)
        big = post("SetValue", envelope('<NS1:SetValue xmlns:NS1="%s"><aValue xsi:type="xsd:string">%s</aValue></NS1:SetValue>'
                                        % (NS, "v" * (20 * 1000 * 1000))))
        for _ in range(7):
            assert exchange(port, big).startswith(b"HTTP/1.1 200")
        row["7x20MB seq"] = rss_mb(proc.pid)
        ts = [threading.Thread(target=exchange, args=(port, big)) for _ in range(7)]
        for t in ts: t.start()
        for t in ts: t.join(300)
        row["7x20MB par"] = rss_mb(proc.pid)
        # Slow-body attack: 60 MB bodies, last byte withheld.
        head = (b"POST /soap/IMyInterface HTTP/1.1\r\nContent-Type: text/xml\r\nContent-Length: " +
                str(60 * 1000 * 1000).encode() + b"\r\n\r\n")
        body = b"a" * (60 * 1000 * 1000 - 1)
        attackers = []
        def attack():
            s = socket.create_connection(("127.0.0.1", port), timeout=30)
            attackers.append(s)
            try:
                s.sendall(head + body)
            except OSError:
                pass
        ts = [threading.Thread(target=attack) for _ in range(10)]
        for t in ts: t.start()
        for t in ts: t.join(120)
        time.sleep(1)
        row["attack"] = rss_mb(proc.pid)
        row["threads"] = threads(proc.pid)
        for s in attackers:
            s.close()
        time.sleep(1.5)
        row["after"] = rss_mb(proc.pid)
        reply = exchange(port, post("GetValue", envelope('<NS1:GetValue xmlns:NS1="%s"/>' % NS)))
        row["ok"] = reply.startswith(b"HTTP/1.1 200")
    finally:
        proc.terminate()
        try:
            proc.wait(30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        shutil.rmtree(d, ignore_errors=True)
    return row


def main():
    cols = ["start", "7x20MB seq", "7x20MB par", "attack", "after", "threads", "ok"]
    print("%-40s " % "binary (RSS in MB)" + " ".join("%11s" % c for c in cols))
    builds = [(b[-40:], b) for b in sys.argv[1:]]
    if not builds:
        builds = [tuple(e.split("=", 1)) for e in os.environ.get("SKIFF_BINARIES", "").split()]
    if not builds:
        sys.exit(__doc__)
    for label, b in builds:
        row = measure(b)
        print("%-40s " % label + " ".join("%11s" % (("%.0f" % row[c]) if isinstance(row[c], float) else row[c]) for c in cols))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
