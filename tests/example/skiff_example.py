"""What the end-to-end tests of the examples share: a local answer for the SOAP encoding schema
(zeep reads it from its namespace URL whenever a WSDL uses SOAP arrays; the tests talk to
loopback only, so a local HTTP proxy serves a short copy of it), a free port, and an example
program run in a temporary directory with its own INI file.
"""
import datetime
import http.server
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time


# The values the people checks send through every client, whichever the binding.
UNICODE_NAME = "Zoë Ωμέγα 日本 \U0001F680 <&> \"'"
HEIGHT = 1.0000000000000002
IST = datetime.timezone(datetime.timedelta(hours=5, minutes=30))
BORN = datetime.datetime(1990, 5, 17, 8, 30, 15, 123000, tzinfo=IST)

SOAP_ENCODING_SCHEMA = b"""<?xml version="1.0" encoding="UTF-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
           xmlns:tns="http://schemas.xmlsoap.org/soap/encoding/"
           targetNamespace="http://schemas.xmlsoap.org/soap/encoding/">
  <xs:attribute name="root" type="xs:boolean"/>
  <xs:attributeGroup name="commonAttributes">
    <xs:attribute name="id" type="xs:ID"/>
    <xs:attribute name="href" type="xs:anyURI"/>
    <xs:anyAttribute namespace="##other" processContents="lax"/>
  </xs:attributeGroup>
  <xs:attribute name="arrayType" type="xs:string"/>
  <xs:attribute name="offset" type="xs:string"/>
  <xs:attributeGroup name="arrayAttributes">
    <xs:attribute ref="tns:arrayType"/>
    <xs:attribute ref="tns:offset"/>
  </xs:attributeGroup>
  <xs:complexType name="Array">
    <xs:sequence>
      <xs:any namespace="##any" minOccurs="0" maxOccurs="unbounded" processContents="lax"/>
    </xs:sequence>
    <xs:attributeGroup ref="tns:arrayAttributes"/>
    <xs:attributeGroup ref="tns:commonAttributes"/>
  </xs:complexType>
</xs:schema>
"""


class SchemaProxy(http.server.BaseHTTPRequestHandler):
    """Answers the SOAP encoding namespace URL; nothing else."""

    def do_GET(self):
        found = self.path.rstrip("/") == "http://schemas.xmlsoap.org/soap/encoding"
        self.send_response(200 if found else 404)
        body = SOAP_ENCODING_SCHEMA if found else b""
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def start_schema_proxy():
    proxy = http.server.ThreadingHTTPServer(("127.0.0.1", 0), SchemaProxy)
    threading.Thread(target=proxy.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{proxy.server_address[1]}"
    os.environ.update(http_proxy=url, HTTP_PROXY=url, no_proxy="127.0.0.1,localhost",
                      NO_PROXY="127.0.0.1,localhost")
    return proxy


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """An example program (binary) in a temporary directory, on a free loopback port."""

    def __init__(self, binary, extra_ini=""):
        name = os.path.basename(binary)
        self.dir = tempfile.mkdtemp(prefix=f"skiff-{name}-")
        self.binary = os.path.join(self.dir, name)
        shutil.copy(binary, self.binary)
        self.port = free_port()
        with open(os.path.join(self.dir, f"{name}.INI"), "w") as ini:
            ini.write(f"[Main]\nPort={self.port}\n{extra_ini}")
        env = dict(os.environ, SKIFF_EVENT_LOG=os.path.join(self.dir, "event.log"))
        env.pop("NOTIFY_SOCKET", None)
        self.process = subprocess.Popen([self.binary], cwd="/", env=env)
        deadline = time.monotonic() + 30
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                if self.process.poll() is not None or time.monotonic() > deadline:
                    self.stop()
                    raise RuntimeError(f"the {name} server did not start")
                time.sleep(0.1)

    @property
    def base(self):
        return f"http://127.0.0.1:{self.port}"

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)
