#!/usr/bin/env python3
"""Hostile clients against skiff1, from one loopback address, with the default settings.

usage: bench/attack_bench.py BINARY      (a Release skiff1; ATTACK_SECONDS sets how long the
                                          connection attack is held, default 120)

Rows:
  1. 2,000 idle plus 2,000 trickling connections (a byte every 0.3 s, reconnecting when cut) held
     for ATTACK_SECONDS while a probe makes a GetValue every 100 ms: probes answered, p50/p99/max
     latency, most threads, most RSS;
  2. ten requests promising 64 MiB bodies, one byte sent each: probes answered;
  3. twenty clients that send GetValue after a 60 MB SetValue and never read: most RSS, and the
     seconds until RSS is back under 100 MB;
  4. one xsd:base64Binary value of 16 MiB in a Variant argument (IMySOAPDM SAS_DataRequest's
     Data): peak RSS growth against the body's size;
  5. the same for other shapes of Data: 10^6 ints, bytes or strings, nested variants, 100k
     multi-reference ids;
  6. with admin credentials set: a GET of a WSDL with and without `Authorization: Basic admin:x`
     (medians), and a change with a wrong user against the right user with a wrong password
     (medians: no timing tells them apart); an Add of an interface that is not registered;
  7. under `prlimit --as=700M`, 900 tricklers while a probe calls every 100 ms;
  8. without credentials, the balancer's anonymous Add (`X-Forwarded-For`, through HAProxy when it
     is installed) and a GET with no Host: the admin store unchanged;
  9. `[Log] Trace=1` with a 1 MiB `TraceMaxFileBytes` under a flood of requests carrying bytes
     that are not UTF-8: the file and its `.1` within the bound, every line UTF-8 JSON.
Rows 6-9 run on servers of their own, started with the settings they name.
Talks only to 127.0.0.1; every wait is bounded.
"""
import base64, contextlib, json, os, resource, shutil, socket, statistics, subprocess, sys, tempfile, \
    threading, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frontend_memory_bench import envelope, exchange, free_port, post, rss_mb, threads, NS

GET_VALUE = post("GetValue", envelope('<NS1:GetValue xmlns:NS1="%s"/>' % NS))


def probe_until(port, stop, results):
    while not stop.is_set():
        start = time.monotonic()
        try:
            ok = exchange(port, GET_VALUE, 5).startswith(b"HTTP/1.1 200")
        except OSError:
            ok = False
        results.append((ok, time.monotonic() - start))
        time.sleep(0.1)


def summary(results):
    times = sorted(t for ok, t in results if ok)
    answered = sum(1 for ok, _ in results if ok)
    pick = lambda q: times[min(len(times) - 1, int(q * len(times)))] * 1000 if times else -1
    return "%d/%d answered, p50 %.1f ms, p99 %.1f ms, max %.1f ms" % (
        answered, len(results), pick(0.5), pick(0.99), (times[-1] * 1000 if times else -1))


def connect(port):
    s = socket.socket()
    s.setblocking(True)
    s.settimeout(5)
    s.connect(("127.0.0.1", port))
    s.setblocking(False)
    return s


TRICKLER_HEAD = b"POST /soap/IMyInterface HTTP/1.1\r\nContent-Length: 1000\r\n\r\n"


def trickler(port):
    """A connection that has sent a head promising a body, which it will send a byte at a time."""
    s = connect(port)
    s.send(TRICKLER_HEAD)
    return s


def connection_attack(port, pid, seconds):
    idle = [connect(port) for _ in range(2000)]
    tricklers = [trickler(port) for _ in range(2000)]
    stop, results = threading.Event(), []
    probe = threading.Thread(target=probe_until, args=(port, stop, results))
    probe.start()
    most_threads = most_rss = 0
    reconnects = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for i, s in enumerate(tricklers):
            try:
                s.send(b"x")
            except OSError:
                s.close()
                reconnects += 1
                try:
                    tricklers[i] = trickler(port)
                except OSError:
                    pass
        most_threads = max(most_threads, threads(pid))
        most_rss = max(most_rss, rss_mb(pid))
        time.sleep(0.3)
    stop.set()
    probe.join(30)
    for s in idle + tricklers:
        s.close()
    print("1. 2000 idle + 2000 tricklers, %d s: %s; threads <= %d, RSS <= %.0f MB, %d trickler "
          "reconnects" % (seconds, summary(results), most_threads, most_rss, reconnects))


def promise_attack(port):
    holders = []
    for _ in range(10):
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        s.sendall(b"POST /soap/IMyInterface HTTP/1.1\r\nContent-Length: 67108864\r\n\r\n<")
        holders.append(s)
    stop, results = threading.Event(), []
    probe = threading.Thread(target=probe_until, args=(port, stop, results))
    probe.start()
    time.sleep(5)
    stop.set()
    probe.join(30)
    for s in holders:
        s.close()
    print("2. 10 withheld 64 MiB promises: %s" % summary(results))


def non_reader_attack(port, pid):
    value = "v" * (60 * 1000 * 1000)
    exchange(port, post("SetValue", envelope('<NS1:SetValue xmlns:NS1="%s"><aValue xsi:type="xsd:string">%s</aValue></NS1:SetValue>'
                                            % (NS, value))), 120)
    before = rss_mb(pid)
    readers = []
    for _ in range(20):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.settimeout(10)
        s.connect(("127.0.0.1", port))
        s.sendall(GET_VALUE)
        readers.append(s)
    start = time.monotonic()
    most = before
    back = None
    while time.monotonic() - start < 120:
        rss = rss_mb(pid)
        most = max(most, rss)
        if rss < 100 and time.monotonic() - start > 1:
            back = time.monotonic() - start
            break
        time.sleep(0.25)
    for s in readers:
        s.close()
    print("3. 20 non-readers of a 60 MB reply: RSS before %.0f MB, at most %.0f MB, under 100 MB "
          "after %s s" % (before, most, "%.1f" % back if back is not None else "> 120"))


def base64_variant(port, pid):
    data = base64.b64encode(os.urandom(16 * 1024 * 1024)).decode()
    body, request = data_request('<Data xsi:type="xsd:base64Binary">%s</Data>' % data)
    before, growth, reply = peak_growth(port, pid, request)
    body_mb = len(body) / 1e6
    print("4. a base64 variant of 16 MiB (body %.1f MB): RSS before %.0f MB, peak growth %.0f MB "
          "(%.1f x the body); reply %s" % (body_mb, before, growth, growth / body_mb,
                                         reply[:12].decode()))


def data_request(data_xml):
    body = envelope('<NS1:SAS_DataRequest xmlns:NS1="urn:uSOAPDM-IMySOAPDM" '
                    'xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/"><ProviderName>p'
                    '</ProviderName>%s</NS1:SAS_DataRequest>' % data_xml)
    return body, (b"POST /soap/IMySOAPDM HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
                  b"SOAPAction: \"urn:uSOAPDM-IMySOAPDM#SAS_DataRequest\"\r\nContent-Length: " +
                  str(len(body)).encode() + b"\r\n\r\n" + body)


def peak_growth(port, pid, request):
    before = rss_mb(pid)
    peak = [before]
    done = threading.Event()
    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], rss_mb(pid))
            time.sleep(0.005)
    sampler = threading.Thread(target=sample)
    sampler.start()
    reply = exchange(port, request, 300)
    done.set()
    sampler.join()
    return before, peak[0] - before, reply


def request_shapes(port, pid):
    n = 1000000
    shapes = [
        ("10^6 ints", '<Data>' + '<V xsi:type="xsd:int">7</V>' * n + '</Data>'),
        ("10^6 bytes", '<Data>' + '<V xsi:type="xsd:unsignedByte">7</V>' * n + '</Data>'),
        ("10^6 strings", '<Data>' + '<V xsi:type="xsd:string">abc</V>' * n + '</Data>'),
        ("nested variants", '<Data>' + ('<V><V xsi:type="xsd:int">1</V><V xsi:type="xsd:int">2</V></V>' * (n // 2)) + '</Data>'),
        ("100k multi-ref ids", '<Data href="#r0"/>' + ''.join(
            '<V id="r%d" xsi:type="xsd:string">x</V>' % i for i in range(100000))),
    ]
    for name, xml in shapes:
        body, request = data_request(xml)
        before, growth, reply = peak_growth(port, pid, request)
        print("5. %-20s body %5.1f MB: peak growth %4.0f MB (%4.1f x the body); %s" % (
            name, len(body) / 1e6, growth, growth / (len(body) / 1e6), reply[:12].decode()))
        sys.stdout.flush()


def admin_request(path, headers=b""):
    return (b"GET " + path.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
            headers + b"\r\n")


def basic(user, password):
    return b"Authorization: Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()) + b"\r\n"


def medians_ms(port, requests, n):
    """Median time and last status of each request, the requests taken in turn so drift hits all."""
    times = [[] for _ in requests]
    status = [b""] * len(requests)
    for _ in range(n):
        for i, request in enumerate(requests):
            start = time.perf_counter()
            reply = exchange(port, request, 10)
            times[i].append(time.perf_counter() - start)
            status[i] = reply[9:12]
    return [(statistics.median(t) * 1000, st.decode()) for t, st in zip(times, status)]


def store_bytes(d):
    path = os.path.join(d, "skiff1_WSDLADMIN.INI")
    return open(path, "rb").read() if os.path.exists(path) else None


EVIL_ADD = ("/wsdl/admin/IMyInterface?PortName=Evil&address=http%3A%2F%2Fevil.example%2Fsoap"
            "&COMMAND_ADD=Add")


def admin_attack(binary):
    hashed = subprocess.run(["openssl", "passwd", "-6", "secret"], capture_output=True, text=True,
                            check=True).stdout.strip()
    with server(binary, "[Admin]\nUser=admin\nPasswordHash=%s\n" % hashed) as (port, proc, d):
        wsdl = "/wsdl/IMyInterface"
        (plain, s1), (with_auth, s2) = medians_ms(
            port, [admin_request(wsdl), admin_request(wsdl, basic("admin", "x"))], 200)
        (wrong_user, s3), (wrong_pass, s4) = medians_ms(
            port, [admin_request(EVIL_ADD, basic("mallory", "x")),
                   admin_request(EVIL_ADD, basic("admin", "x"))], 50)
        unknown = exchange(port, admin_request(EVIL_ADD.replace("IMyInterface", "INoSuch"),
                                               basic("admin", "secret")), 10)
        stored = store_bytes(d) or b""
        print("6. admin: GET of a WSDL %.3f ms (%s), with Basic admin:x %.3f ms (%s, %.1f x); a change "
              "with a wrong user %.2f ms (%s), right user wrong password %.2f ms (%s); Add of an "
              "unregistered interface: %s, %s" % (
                  plain, s1, with_auth, s2, with_auth / plain, wrong_user, s3, wrong_pass, s4,
                  unknown[9:12].decode(),
                  "refused" if b"is not registered" in unknown and b"INoSuch" not in stored
                  else "STORED"))


def prlimit_attack(binary):
    if not shutil.which("prlimit"):
        print("7. prlimit is not installed: row skipped")
        return
    with server(binary, "", ["prlimit", "--as=%d" % (700 << 20), "--"]) as (port, proc, d):
        pid = proc.pid  # prlimit sets the limit on itself and then becomes the server
        tricklers = [trickler(port) for _ in range(900)]
        stop, results = threading.Event(), []
        probe = threading.Thread(target=probe_until, args=(port, stop, results))
        probe.start()
        most_threads = 0
        end = time.monotonic() + 20
        while time.monotonic() < end:
            for s in tricklers:
                try:
                    s.send(b"x")
                except OSError:
                    pass
            most_threads = max(most_threads, threads(pid))
            time.sleep(0.3)
        stop.set()
        probe.join(30)
        for s in tricklers:
            s.close()
        print("7. --as=700M, 900 tricklers for 20 s: %s; threads <= %d" % (summary(results),
                                                                         most_threads))


def haproxy_add(port, d):
    """The anonymous Add through the deployment recipe's balancer; None when HAProxy is missing."""
    if not shutil.which("haproxy"):
        return None
    front = free_port()
    cfg = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "deploy", "haproxy",
                       "haproxy.cfg")
    env = dict(os.environ, SKIFF_BALANCER="127.0.0.1:%d" % front,
               SKIFF_INSTANCE1="127.0.0.1:%d" % port, SKIFF_INSTANCE2="127.0.0.1:%d" % port)
    balancer = subprocess.Popen(["haproxy", "-db", "-f", cfg], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            try:
                reply = exchange(front, admin_request(EVIL_ADD), 5)
                if reply[9:12] != b"503":
                    return reply[9:12].decode()
            except OSError:
                pass
            time.sleep(0.1)
        return "no answer"
    finally:
        balancer.terminate()
        balancer.wait(10)


def proxy_attack(binary):
    with server(binary, "") as (port, proc, d):
        through = haproxy_add(port, d)
        forwarded = exchange(port, admin_request(EVIL_ADD, b"X-Forwarded-For: 192.0.2.7\r\n"), 10)
        hostless = exchange(port, b"GET /wsdl HTTP/1.1\r\n\r\n", 10)
        stored = store_bytes(d) or b""
        published = exchange(port, admin_request("/wsdl/IMyInterface"), 10)
        print("8. no credentials: anonymous Add through HAProxy %s, with X-Forwarded-For %s; GET /wsdl "
              "with no Host %s; evil.example in the store %s, in the WSDL %s; an empty host in the store %s, in "
              "the WSDL %s" % (
                  through if through is not None else "(haproxy not installed)",
                  forwarded[9:12].decode(), hostless[9:12].decode(), b"evil.example" in stored,
                  b"evil.example" in published, b"http://:" in stored, b"http://:" in published))


def trace_attack(binary, seconds):
    bound = 1 << 20
    with server(binary, "[Log]\nTrace=1\nTraceMaxFileBytes=%d\n" % bound) as (port, proc, d):
        bad = post("GetValue", envelope('<NS1:GetValue xmlns:NS1="%s"/>' % NS).replace(
            b"<?xml", b"<!-- \xff\xfe\xc0\xaf\xed\xa0\x80 --><?xml"))
        end = time.monotonic() + seconds
        sent = [0]
        def flood():
            while time.monotonic() < end:
                try:
                    exchange(port, bad if sent[0] % 2 else GET_VALUE, 5)
                    sent[0] += 1
                except OSError:
                    pass
        workers = [threading.Thread(target=flood) for _ in range(8)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        sizes, lines, invalid = [], 0, 0
        for name in ("skiff1_TRACE.log", "skiff1_TRACE.log.1"):
            path = os.path.join(d, name)
            if not os.path.exists(path):
                continue
            sizes.append(os.path.getsize(path))
            with open(path, "rb") as f:
                for line in f:
                    lines += 1
                    try:
                        json.loads(line.decode("utf-8"))
                    except (UnicodeDecodeError, ValueError):
                        invalid += 1
        print("9. trace, %d requests in %d s: files %s bytes (bound %d), %d lines, %d not UTF-8 JSON" % (
            sent[0], seconds, "+".join(str(x) for x in sizes), bound, lines, invalid))


@contextlib.contextmanager
def server(binary, ini, prefix=()):
    d = tempfile.mkdtemp(prefix="skiff-attack-")
    exe = os.path.join(d, "skiff1")
    shutil.copy(binary, exe)
    port = free_port()
    with open(exe + ".INI", "w") as f:
        f.write("[Main]\nPort=%d\n%s" % (port, ini))
    proc = subprocess.Popen(list(prefix) + [exe], cwd="/", stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL,
                            env=dict(os.environ, SKIFF_EVENT_LOG=os.path.join(d, "event.log")))
    try:
        for _ in range(100):
            try:
                exchange(port, b"GET / HTTP/1.1\r\n\r\n", 1)
                break
            except OSError:
                time.sleep(0.1)
        yield port, proc, d
    finally:
        proc.terminate()
        try:
            proc.wait(30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        shutil.rmtree(d, ignore_errors=True)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 16384), hard))
    seconds = int(os.environ.get("ATTACK_SECONDS", "120"))
    rows = os.environ.get("ATTACK_ROWS", "1 2 3 4 5 6 7 8 9").split()
    binary = sys.argv[1]
    with server(binary, "") as (port, proc, d):
        print("start: RSS %.0f MB, threads %d" % (rss_mb(proc.pid), threads(proc.pid)))
        if "1" in rows:
            connection_attack(port, proc.pid, seconds)
        if "2" in rows:
            promise_attack(port)
        if "3" in rows:
            non_reader_attack(port, proc.pid)
        if "4" in rows:
            base64_variant(port, proc.pid)
        if "5" in rows:
            request_shapes(port, proc.pid)
    if "6" in rows:
        admin_attack(binary)
    if "7" in rows:
        prlimit_attack(binary)
    if "8" in rows:
        proxy_attack(binary)
    if "9" in rows:
        trace_attack(binary, max(5, seconds // 12))


if __name__ == "__main__":
    main()
