#!/usr/bin/env python3
"""Resident memory of the People example while files go through IFiles over MTOM.

usage: bench/mtom_memory_bench.py PEOPLE_BINARY [MB]   (a Release build of examples/people;
                                                       MB: the file's size, default 200)

A copy of the program runs in a temp directory on a free loopback port (MaxContentLength raised
to fit the file). Then:
  1. Store gets an XOP package with a file of MB megabytes, its part without Content-Length as
     MTOM clients send it, written from a generator (the client never holds the file either);
     the answer's SHA-256 is checked. Peak RSS above idle is read from VmHWM.
  2. Fetch(100,000,000) answers as MTOM; the bytes are checked and the peak after it printed (a
     byte array result is held in memory whole, once: it moves into its part).
Talks only to 127.0.0.1; every wait is bounded.
"""
import hashlib, os, shutil, socket, subprocess, sys, tempfile, time

BOUNDARY = b"XB"
BLOCK = bytes(range(256)) * 4096  # 1 MiB


def status(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) / 1024
    return -1


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def store_package(megabytes):
    envelope = (b'<?xml version="1.0"?><e:Envelope xmlns:e="http://schemas.xmlsoap.org/soap/envelope/">'
                b'<e:Body><p:Store xmlns:p="urn:uPeople-IFiles"><Data><xop:Include '
                b'xmlns:xop="http://www.w3.org/2004/08/xop/include" href="cid:file@bench"/></Data>'
                b'</p:Store></e:Body></e:Envelope>')
    head = (b"--" + BOUNDARY + b"\r\nContent-Type: application/xop+xml; charset=utf-8; "
            b"type=\"text/xml\"\r\nContent-ID: <root@bench>\r\n\r\n" + envelope +
            b"\r\n--" + BOUNDARY + b"\r\nContent-Type: application/octet-stream\r\n"
            b"Content-Transfer-Encoding: binary\r\nContent-ID: <file@bench>\r\n\r\n")
    tail = b"\r\n--" + BOUNDARY + b"--\r\n"
    return head, tail, len(head) + megabytes * len(BLOCK) + len(tail)


def call(port, action, head, body_parts, length, timeout=600):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(b"POST /soap/IFiles HTTP/1.1\r\nHost: 127.0.0.1\r\nSOAPAction: \"urn:uPeople-IFiles#" +
                  action + b"\"\r\nContent-Type: " + head + b"\r\nContent-Length: " +
                  str(length).encode() + b"\r\n\r\n")
        for part in body_parts:
            s.sendall(part)
        out = bytearray()
        while True:
            chunk = s.recv(1 << 20)
            if not chunk:
                return bytes(out)
            out += chunk


def main():
    binary = os.path.abspath(sys.argv[1])
    megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    work = tempfile.mkdtemp(prefix="skiff-mtom-bench-")
    port = free_port()
    shutil.copy(binary, os.path.join(work, "people"))
    with open(os.path.join(work, "people.INI"), "w") as ini:
        ini.write("[Main]\nPort=%d\nMaxContentLength=%d\n[SOAP]\nMultiRefObjects=0\n"
                  % (port, (megabytes + 16) * 1024 * 1024))
    env = dict(os.environ, SKIFF_EVENT_LOG=os.path.join(work, "event.log"), TMPDIR=work)
    env.pop("NOTIFY_SOCKET", None)
    server = subprocess.Popen([os.path.join(work, "people")], cwd="/", env=env)
    try:
        deadline = time.monotonic() + 30
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if server.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("the server did not start")
                time.sleep(0.1)
        time.sleep(0.5)
        idle = status(server.pid, "VmRSS")

        head, tail, length = store_package(megabytes)
        digest = hashlib.sha256()
        for _ in range(megabytes):
            digest.update(BLOCK)
        parts = [head] + [BLOCK] * megabytes + [tail]
        started = time.monotonic()
        answer = call(port, b"Store", b'multipart/related; type="application/xop+xml"; '
                      b'boundary="XB"; start="<root@bench>"; start-info="text/xml"', parts, length)
        seconds = time.monotonic() - started
        if digest.hexdigest().encode() not in answer:
            raise RuntimeError("wrong digest: " + answer[-400:].decode(errors="replace"))
        store_peak = status(server.pid, "VmHWM")
        print("idle RSS %.1f MB" % idle)
        print("Store of %d MB over MTOM: %.1f s, peak RSS %.1f MB, %.1f MB above idle (goal < 100)"
              % (megabytes, seconds, store_peak, store_peak - idle))

        fetch = (b'<?xml version="1.0"?><e:Envelope xmlns:e="http://schemas.xmlsoap.org/soap/envelope/">'
                 b'<e:Body><p:Fetch xmlns:p="urn:uPeople-IFiles"><Size>100000000</Size></p:Fetch>'
                 b'</e:Body></e:Envelope>')
        # An MTOM caller: the envelope alone as an XOP package.
        package = (b"--XB\r\nContent-Type: application/xop+xml; charset=utf-8; type=\"text/xml\"\r\n"
                   b"Content-ID: <root@bench>\r\n\r\n" + fetch + b"\r\n--XB--\r\n")
        started = time.monotonic()
        answer = call(port, b"Fetch", b'multipart/related; type="application/xop+xml"; '
                      b'boundary="XB"; start="<root@bench>"; start-info="text/xml"', [package],
                      len(package))
        seconds = time.monotonic() - started
        expected = (bytes(range(256)) * (100000000 // 256 + 1))[:100000000]
        if expected not in answer:
            raise RuntimeError("Fetch did not answer the bytes")
        print("Fetch of 100 MB over MTOM: %.1f s, peak RSS %.1f MB above idle"
              % (seconds, status(server.pid, "VmHWM") - idle))
    finally:
        server.terminate()
        try:
            server.wait(timeout=20)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
