"""End-to-end test of the People example built against the installed Skiff package.

Usage: [SKIFF_GSOAP_WSSE_CLIENT=build/test/gsoap_wsse_client] \
       [SKIFF_GSOAP_MTOM_RPC_CLIENT=build/test/gsoap_mtom_rpc_client] \
       /usr/bin/python3 people_e2e.py PEOPLE_BINARY GUIDE_MD

Runs a copy of the program in a temporary directory with its own people.INI on a free loopback
port and calls every operation of IPeople through zeep and through suds, WSDL-driven; then runs
the zeep and suds snippets of the guide as they are written there (with the port put in).

zeep reads the SOAP encoding schema from its namespace URL whenever a WSDL uses SOAP arrays.
Talking to loopback only, the test serves its own short copy of that schema through a local
HTTP proxy (http_proxy), so the clients run unchanged.
"""
import base64
import datetime
import hashlib
import logging
import os
import re
import subprocess
import sys
import tempfile
import unittest

import zeep
import zeep.exceptions
import zeep.plugins
import suds
import suds.client

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import skiff_example  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
GUIDE = os.path.abspath(sys.argv[2])
GUIDE_PORT = "5102"
HERE = os.path.dirname(os.path.abspath(__file__))

from skiff_example import BORN, HEIGHT, IST, UNICODE_NAME  # noqa: E402
XSI_NIL = "{http://www.w3.org/2001/XMLSchema-instance}nil"


class Server(skiff_example.Server):
    def __init__(self, extra_ini=""):
        super().__init__(BINARY, extra_ini)


start_schema_proxy = skiff_example.start_schema_proxy


server = None
proxy = None


def setUpModule():
    global server, proxy
    proxy = start_schema_proxy()
    server = Server()


def tearDownModule():
    server.stop()
    proxy.shutdown()


def expected_born(i):
    return datetime.datetime(2000, 1, 1, 12, 0, 0, 250000, tzinfo=datetime.timezone.utc) + \
        datetime.timedelta(days=i - 1)


class ZeepTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.history = zeep.plugins.HistoryPlugin()
        cls.client = zeep.Client(f"{server.base}/wsdl/IPeople", plugins=[cls.history])
        cls.service = cls.client.service
        cls.Person = cls.client.get_type("{urn:uPeople}TPerson")

    def test_echo_gives_back_every_value(self):
        for person in [dict(Name=UNICODE_NAME, Age=-2147483648, Height=HEIGHT, Born=BORN),
                       dict(Name="", Age=2147483647, Height=-0.1, Born=zeep.xsd.Nil),
                       dict(Name="  two  spaces\tand\nlines  ", Age=0, Height=1e300,
                            Born=datetime.datetime(2024, 2, 29, 23, 59, 59, 999000,
                                                   tzinfo=datetime.timezone(
                                                       -datetime.timedelta(hours=3))))]:
            with self.subTest(person=person["Name"]):
                back = self.service.Echo(self.Person(**person))
                if person["Name"]:
                    self.assertEqual(back.Name, person["Name"])
                else:  # zeep reads an empty string element as None
                    self.assertEqual(self.received("Name").text, None)
                    self.assertIsNone(self.received("Name").get(XSI_NIL))
                self.assertEqual(back.Age, person["Age"])
                self.assertEqual(back.Height, person["Height"])
                if person["Born"] is zeep.xsd.Nil:
                    self.assertIsNone(back.Born)
                    self.assertEqual(self.received("Born").get(XSI_NIL), "true")
                else:
                    self.assertEqual(back.Born, person["Born"])  # the same instant
                    self.assertEqual(back.Born.microsecond, person["Born"].microsecond)

    def test_echo_of_nil_is_nil(self):
        # The WSDL's parts are not optional: zeep sends nil as xsi:nil="true". It reads a nil
        # result as an object without values.
        back = self.service.Echo(zeep.xsd.Nil)
        self.assertEqual(self.received("return").get(XSI_NIL), "true")
        self.assertFalse(any(v is not None for v in back.__values__.values()) if back else False)

    def test_list(self):
        persons = self.service.List(3)
        self.assertEqual([p.Name for p in persons], ["P1", "P2", "P3"])
        self.assertEqual([p.Age for p in persons], [1, 2, 3])
        self.assertEqual([p.Height for p in persons], [1.5, 2.5, 3.5])
        self.assertEqual([p.Born for p in persons], [expected_born(i) for i in (1, 2, 3)])
        self.assertEqual(persons[0].Born.microsecond, 250000)
        self.assertFalse(self.service.List(0))  # empty
        many = self.service.List(1000)
        self.assertEqual(len(many), 1000)
        self.assertEqual((many[-1].Name, many[-1].Born), ("P1000", expected_born(1000)))

    def received(self, name):
        """The one element `name` of the last answer."""
        found = self.history.last_received["envelope"].xpath(f"//*[local-name()='{name}']")
        self.assertEqual(len(found), 1)
        return found[0]

    def fault_code(self, fault):
        codes = fault.detail.xpath("//*[local-name()='Code']")
        self.assertEqual(len(codes), 1, zeep.helpers.etree.tostring(fault.detail))
        return int(codes[0].text)

    def test_faults_carry_their_code(self):
        for count in (-1, 1001):
            with self.subTest(count=count):
                with self.assertRaises(zeep.exceptions.Fault) as raised:
                    self.service.List(count)
                self.assertIn("0 and 1000", raised.exception.message)
                self.assertEqual(self.fault_code(raised.exception), 400)
        with self.assertRaises(zeep.exceptions.Fault) as raised:
            self.service.Fail("No such person: Zoë")
        self.assertEqual(raised.exception.message, "No such person: Zoë")
        self.assertEqual(raised.exception.code, "SOAP-ENV:Server")
        self.assertEqual(self.fault_code(raised.exception), 42)


class SudsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        logging.getLogger("suds").setLevel(logging.CRITICAL)
        cls.client = suds.client.Client(f"{server.base}/wsdl/IPeople", cache=None)
        cls.service = cls.client.service

    def person(self, name, age, height, born):
        p = self.client.factory.create("{urn:uPeople}TPerson")
        p.Name, p.Age, p.Height, p.Born = name, age, height, born
        return p

    def test_echo_gives_back_every_value(self):
        back = self.service.Echo(self.person(UNICODE_NAME, 41, HEIGHT, BORN))
        self.assertEqual(back.Name, UNICODE_NAME)
        self.assertEqual(back.Age, 41)
        self.assertEqual(back.Height, HEIGHT)
        self.assertEqual(back.Born, BORN)
        self.assertEqual(back.Born.microsecond, 123000)

    def test_echo_of_nil_is_nil(self):
        self.assertIsNone(self.service.Echo(None))

    def test_list(self):
        persons = self.service.List(2)
        self.assertEqual([(p.Name, p.Age, p.Height, p.Born) for p in persons],
                         [("P1", 1, 1.5, expected_born(1)), ("P2", 2, 2.5, expected_born(2))])
        self.assertFalse(self.service.List(0))  # empty

    def test_faults_carry_their_code(self):
        for call, code, text in ((lambda: self.service.List(5000), 400, "0 and 1000"),
                                 (lambda: self.service.Fail("Out of tea"), 42, "Out of tea")):
            with self.subTest(code=code):
                with self.assertRaises(suds.WebFault) as raised:
                    call()
                fault = raised.exception.fault
                self.assertIn(text, fault.faultstring)
                self.assertEqual(int(fault.detail.EPeopleFault.Code), code)


class MultiRefSettingTest(unittest.TestCase):
    """The program writes objects inline; [SOAP] MultiRefObjects=1 in its INI file brings back
    multi-reference elements."""

    ECHO = ('<?xml version="1.0"?><e:Envelope xmlns:e="http://schemas.xmlsoap.org/soap/envelope/">'
            '<e:Body><p:Echo xmlns:p="urn:uPeople-IPeople"><Person><Name>A</Name><Age>1</Age>'
            '<Height>2</Height></Person></p:Echo></e:Body></e:Envelope>')

    def echo(self, base):
        import urllib.request
        request = urllib.request.Request(
            f"{base}/soap/IPeople", data=self.ECHO.encode(),
            headers={"Content-Type": "text/xml", "SOAPAction": '"urn:uPeople-IPeople#Echo"'})
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(request, timeout=30) as answer:
            return answer.read().decode()

    def test_inline_by_default_multi_reference_on_request(self):
        inline = self.echo(server.base)
        self.assertIn("<Name xsi:type=\"xsd:string\">A</Name>", inline)
        self.assertNotIn("href=", inline)
        multi = Server("[SOAP]\nMultiRefObjects=1\n")
        try:
            answer = self.echo(multi.base)
        finally:
            multi.stop()
        self.assertIn('<return href="#1"/>', answer)
        self.assertIn('id="1"', answer)


class EightClientsTest(unittest.TestCase):
    """Echo and List through each of the eight clients, from the WSDL, with objects written
    inline (the program's setting) and as multi-reference elements ([SOAP] MultiRefObjects=1):
    every client reads both forms. Axis, Mono and gSOAP generate and compile their stubs first."""

    # The clients send this name (Unicode beyond U+FFFF and XML's specials) and print it back.
    NAME = "Zoë 日本 😀 <&>"
    EXPECTED = NAME + " 7 P1 P2 P3"
    CLIENTS_DIR = os.path.join(HERE, "people_clients")
    HARNESS = os.path.join(os.path.dirname(HERE), "clients")

    @staticmethod
    def zeep_client(base):
        client = zeep.Client(f"{base}/wsdl/IPeople")
        person = client.get_type("{urn:uPeople}TPerson")(Name=EightClientsTest.NAME, Age=7,
                                                         Height=1.5, Born=zeep.xsd.Nil)
        back = client.service.Echo(person)
        return " ".join([back.Name, str(back.Age)] + [p.Name for p in client.service.List(3)])

    @staticmethod
    def suds_client(base):
        client = suds.client.Client(f"{base}/wsdl/IPeople", cache=None)
        person = client.factory.create("{urn:uPeople}TPerson")
        person.Name, person.Age, person.Height = EightClientsTest.NAME, 7, 1.5
        back = client.service.Echo(person)
        return " ".join([back.Name, str(back.Age)] + [p.Name for p in client.service.List(3)])

    def commands(self, base, work):
        wsdl = f"{base}/wsdl/IPeople"
        script = lambda name: os.path.join(self.CLIENTS_DIR, name)  # noqa: E731
        harness = lambda name: os.path.join(self.HARNESS, name)  # noqa: E731
        return {
            "PHP": ["php", script("people_client.php"), wsdl],
            "SOAP::Lite": ["perl", script("people_client.pl"), wsdl],
            "node-soap": ["node", script("people_client.js"), wsdl],
            "Axis": [harness("axis_client.sh"), os.path.join(work, "axis"), wsdl,
                     script("PeopleClient.java")],
            "Mono": [harness("mono_client.sh"), os.path.join(work, "mono"), wsdl,
                     script("PeopleClient.cs")],
            "gSOAP": [harness("gsoap_client.sh"), os.path.join(work, "gsoap"), wsdl,
                      script("people_gsoap.cpp"), f"{base}/soap/IPeople"],
        }

    def check_all(self, base):
        for name, call in (("zeep", self.zeep_client), ("suds", self.suds_client)):
            with self.subTest(name):
                self.assertEqual(call(base), self.EXPECTED)
        with tempfile.TemporaryDirectory(prefix="skiff-clients-") as work:
            for name, command in self.commands(base, work).items():
                with self.subTest(name):
                    # Java and Mono print in the locale's encoding.
                    out = subprocess.run(command, capture_output=True, text=True, timeout=180,
                                         encoding="utf-8", env=dict(os.environ, LC_ALL="C.UTF-8"))
                    self.assertEqual(out.returncode, 0, out.stderr + out.stdout)
                    self.assertEqual(out.stdout.strip(), self.EXPECTED, out.stderr)

    def test_every_wsdl_generates_and_compiles_in_axis_and_mono(self):
        # Mono leaves out IFiles' operations: .NET has no SOAP-with-Attachments (MTOM serves it).
        for interface, toolkits in (("IPeople", ("axis", "mono")), ("ISecure", ("axis", "mono")),
                                    ("IGreeter", ("axis", "mono")), ("IFiles", ("axis",)),
                                    ("IWSDLPublish", ("axis", "mono"))):
            for toolkit in toolkits:
                with self.subTest(interface=interface, toolkit=toolkit), \
                        tempfile.TemporaryDirectory(prefix="skiff-stubs-") as work:
                    out = subprocess.run([os.path.join(self.HARNESS, f"{toolkit}_client.sh"), work,
                                          f"{server.base}/wsdl/{interface}"],
                                         capture_output=True, text=True, timeout=180)
                    self.assertEqual(out.returncode, 0, out.stderr + out.stdout)

    def test_inline_objects(self):
        self.check_all(server.base)

    def test_multi_reference_objects(self):
        multi = Server("[SOAP]\nMultiRefObjects=1\n")
        try:
            self.check_all(multi.base)
        finally:
            multi.stop()


def pattern(size):
    """Size bytes, byte i being i mod 256: what IFiles.Fetch answers."""
    return (bytes(range(256)) * (size // 256 + 1))[:size]


FILE_SIZES = (0, 1, 256, 10 * 1024 * 1024)


class FilesTest(unittest.TestCase):
    """IFiles over MTOM. zeep reads MTOM answers: a server with [SOAP] MTOM=1 answers large byte
    arrays as XOP parts. zeep cannot send MTOM, so Store gets XOP packages as MTOM clients write
    them: parts without Content-Length, the root part first."""

    @classmethod
    def setUpClass(cls):
        cls.mtom = Server("[SOAP]\nMTOM=1\n")
        cls.history = zeep.plugins.HistoryPlugin()
        cls.client = zeep.Client(f"{cls.mtom.base}/wsdl/IFiles", plugins=[cls.history])

    @classmethod
    def tearDownClass(cls):
        cls.mtom.stop()

    def store(self, data):
        """Store called with an XOP package; the answer's <return> text."""
        import urllib.request
        envelope = ('<?xml version="1.0"?><e:Envelope '
                    'xmlns:e="http://schemas.xmlsoap.org/soap/envelope/"><e:Body>'
                    '<p:Store xmlns:p="urn:uPeople-IFiles"><Data><xop:Include '
                    'xmlns:xop="http://www.w3.org/2004/08/xop/include" '
                    'href="cid:data%40client"/></Data></p:Store></e:Body></e:Envelope>')
        body = (b"--XB\r\nContent-Type: application/xop+xml; charset=utf-8; type=\"text/xml\"\r\n"
                b"Content-ID: <root@client>\r\n\r\n" + envelope.encode() +
                b"\r\n--XB\r\nContent-Type: application/octet-stream\r\n"
                b"Content-Transfer-Encoding: binary\r\nContent-ID: <data@client>\r\n\r\n" +
                data + b"\r\n--XB--\r\n")
        request = urllib.request.Request(
            f"{self.mtom.base}/soap/IFiles", data=body,
            headers={"SOAPAction": '"urn:uPeople-IFiles#Store"',
                     "Content-Type": 'multipart/related; type="application/xop+xml"; '
                                     'boundary="XB"; start="<root@client>"; '
                                     'start-info="text/xml"'})
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(request, timeout=60) as answer:
            text = answer.read().decode()
        found = re.search(r"<return[^>]*>([0-9a-f]*)</return>", text)
        self.assertIsNotNone(found, text)
        return found.group(1)

    def test_store_answers_the_sha256_of_what_arrived(self):
        for size in FILE_SIZES + (255, 1025):
            with self.subTest(size=size):
                data = os.urandom(size)
                self.assertEqual(self.store(data), hashlib.sha256(data).hexdigest())

    def test_zeep_stores_inline_base64_from_the_mtom_servers_wsdl(self):
        # With MTOM on, the WSDL makes Data a base64Binary part of the body, which zeep sends
        # inline; skiff1's SwA form (mime:multipartRelated) gives zeep an empty body.
        for size in (0, 1, 256, 10 * 1024 * 1024):
            with self.subTest(size=size):
                data = pattern(size)
                self.assertEqual(self.client.service.Store(data), hashlib.sha256(data).hexdigest())

    def test_fetch_answers_the_pattern_as_parts_above_the_threshold(self):
        for size in FILE_SIZES + (1024, 1025):
            with self.subTest(size=size):
                back = self.client.service.Fetch(size)
                received = self.history.last_received
                self.assertEqual(back or b"", pattern(size))
                content_type = received["http_headers"]["Content-Type"]
                self.assertEqual(content_type.startswith("multipart/related"), size > 1024,
                                 content_type)

    def test_fetch_outside_its_range_is_a_fault_with_code_400(self):
        for size in (-1, 100_000_001):
            with self.subTest(size=size):
                with self.assertRaises(zeep.exceptions.Fault) as raised:
                    self.client.service.Fetch(size)
                codes = raised.exception.detail.xpath("//*[local-name()='Code']")
                self.assertEqual([c.text for c in codes], ["400"])

    def test_gsoap_sends_and_reads_mtom(self):
        client = os.environ.get("SKIFF_GSOAP_MTOM_RPC_CLIENT", "")
        self.assertTrue(os.access(client, os.X_OK),
                        "SKIFF_GSOAP_MTOM_RPC_CLIENT must name the built gsoap_mtom_rpc_client")
        run = subprocess.run([client, f"{self.mtom.base}/soap/IFiles"], capture_output=True,
                             text=True, timeout=300)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("gSOAP MTOM checks passed", run.stdout)

    def test_node_soap_sends_and_reads_mtom(self):
        run = subprocess.run(["node", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                   "node_mtom", "mtom_client.js"),
                              f"{self.mtom.base}/wsdl/IFiles"],
                             capture_output=True, text=True, timeout=300)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("node-soap MTOM checks passed", run.stdout)

    def test_the_guides_snippet_reads_an_mtom_answer(self):
        with open(GUIDE, encoding="utf-8") as guide:
            blocks = re.findall(r"```python\n(.*?)```", guide.read(), re.S)
        found = [b for b in blocks if "wsdl/IFiles" in b]
        self.assertEqual(len(found), 1)
        code = found[0].replace(f"localhost:{GUIDE_PORT}", f"127.0.0.1:{self.mtom.port}")
        result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                                timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "5000 00010203 135\n")

    def test_without_the_setting_answers_stay_plain(self):
        client = zeep.Client(f"{server.base}/wsdl/IFiles", plugins=[self.history])
        self.assertEqual(client.service.Fetch(5000), pattern(5000))
        content_type = self.history.last_received["http_headers"]["Content-Type"]
        self.assertTrue(content_type.startswith("text/xml"), content_type)


class GuideSnippetTest(unittest.TestCase):
    """The guide's client snippets, run as written (only the port is this server's)."""

    def snippets(self, marker):
        with open(GUIDE, encoding="utf-8") as guide:
            text = guide.read()
        blocks = re.findall(r"```python\n(.*?)```", text, re.S)
        found = [b for b in blocks if marker in b]
        self.assertTrue(found, f"no {marker} snippet in the guide")
        return [b.replace(f"localhost:{GUIDE_PORT}", f"127.0.0.1:{server.port}") for b in found]

    def run_snippet(self, code):
        result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                                timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def test_zeep_snippet(self):
        for code in self.snippets("import zeep"):
            out = self.run_snippet(code)
            self.assertIn("Zoë", out)
            self.assertIn("P3", out)

    def test_username_token_snippet(self):
        for code in self.snippets("UsernameToken"):
            self.assertEqual(self.run_snippet(code), "alice\n")

    def test_header_snippets(self):
        for marker, printed in (("_soapheaders", "Hello, Bo (ann) s-ann\n"),
                                ("soapheaders=auth", "Hello, Bo (ann)\n")):
            for code in self.snippets(marker):
                with self.subTest(marker):
                    self.assertEqual(self.run_snippet(code), printed)
        with open(GUIDE, encoding="utf-8") as guide:
            blocks = [b for b in re.findall(r"```php\n(.*?)```", guide.read(), re.S)
                      if "SoapHeader" in b]
        self.assertTrue(blocks, "no SoapHeader snippet in the guide")
        for code in blocks:
            with tempfile.NamedTemporaryFile("w", suffix=".php") as script:
                script.write(code.replace(f"localhost:{GUIDE_PORT}", f"127.0.0.1:{server.port}"))
                script.flush()
                result = subprocess.run(["php", script.name], capture_output=True, text=True,
                                        timeout=60)
            self.assertEqual((result.returncode, result.stdout), (0, "Hello, Bo (ann) s-ann\n"),
                             result.stderr)

    def test_suds_snippet(self):
        for code in self.snippets("from suds"):
            out = self.run_snippet(code)
            self.assertIn("Zoë", out)
            self.assertIn("42", out)


WSSE_NS = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"
FAILED = "wsse:FailedAuthentication"
EXPIRED = "wsse:MessageExpired"
FAILED_TEXT = "The security token could not be authenticated or authorized"
EXPIRED_TEXT = "The message has expired"
HERE = os.path.dirname(os.path.abspath(__file__))


def utc_now():
    return datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)


def post_again(url, envelope):
    """Sends the bytes a client sent once more, as a captured message is replayed."""
    import urllib.request
    request = urllib.request.Request(url, data=envelope, method="POST",
                                     headers={"Content-Type": "text/xml; charset=utf-8",
                                              "SOAPAction": '"urn:uPeople-ISecure#WhoAmI"'})
    try:
        with urllib.request.urlopen(request, timeout=20) as reply:
            return reply.status, reply.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


class SecureTestMixin:
    def assert_replay_refused(self, envelope):
        status, body = post_again(f"{server.base}/soap/ISecure", envelope)
        self.assertEqual(status, 500)
        self.assertIn(f">{FAILED}</faultcode>", body)
        self.assertIn(FAILED_TEXT, body)


class SecureZeepTest(unittest.TestCase, SecureTestMixin):
    """ISecure through zeep's UsernameToken: text and digest, with and without a timestamp."""

    @classmethod
    def setUpClass(cls):
        import zeep.wsse.username
        import zeep.wsse.utils
        cls.Token = zeep.wsse.username.UsernameToken
        cls.utils = zeep.wsse.utils
        cls.history = zeep.plugins.HistoryPlugin()
        cls.client = zeep.Client(f"{server.base}/wsdl/ISecure", plugins=[cls.history])

    def timestamp(self, created, expires):
        stamp = self.utils.WSU.Timestamp()
        stamp.append(self.utils.WSU.Created(created.strftime("%Y-%m-%dT%H:%M:%SZ")))
        stamp.append(self.utils.WSU.Expires(expires.strftime("%Y-%m-%dT%H:%M:%SZ")))
        return stamp

    def call(self, wsse):
        self.client.wsse = wsse
        return self.client.service.WhoAmI()

    def test_right_password_answers_alice(self):
        now = utc_now()
        for name, kwargs in [
                ("text", {}),
                ("digest", dict(use_digest=True)),
                ("text, timestamp", dict(timestamp_token=self.timestamp(
                    now, now + datetime.timedelta(minutes=5)))),
                ("digest, timestamp, zulu", dict(use_digest=True, zulu_timestamp=True,
                                                 timestamp_token=self.timestamp(
                                                     now, now + datetime.timedelta(minutes=5))))]:
            with self.subTest(name):
                self.assertEqual(self.call(self.Token("alice", "wonderland", **kwargs)), "alice")

    def test_refusals_get_their_fault(self):
        old = utc_now() - datetime.timedelta(minutes=10)
        now = utc_now()
        for name, wsse, code in [
                ("wrong password", self.Token("alice", "wonderlan"), FAILED),
                ("wrong digest", self.Token("alice", "wonderlan", use_digest=True), FAILED),
                ("unknown user", self.Token("bob", "wonderland"), FAILED),
                ("expired Created", self.Token("alice", "wonderland", use_digest=True,
                                               created=old), EXPIRED),
                ("expired timestamp", self.Token("alice", "wonderland", timestamp_token=(
                    self.timestamp(old, old + datetime.timedelta(minutes=5)))), EXPIRED),
                ("missing token", None, FAILED)]:
            with self.subTest(name):
                with self.assertRaises(zeep.exceptions.Fault) as caught:
                    self.call(wsse)
                self.assertEqual(caught.exception.code, code)
                self.assertEqual(caught.exception.message,
                                 EXPIRED_TEXT if code == EXPIRED else FAILED_TEXT)

    def test_a_replayed_nonce_is_refused(self):
        token = dict(use_digest=True, nonce="zeep-replay-nonce-1", created=utc_now())
        self.assertEqual(self.call(self.Token("alice", "wonderland", **token)), "alice")
        with self.assertRaises(zeep.exceptions.Fault) as caught:
            self.call(self.Token("alice", "wonderland", **token))
        self.assertEqual(caught.exception.code, FAILED)
        self.assertEqual(self.call(self.Token("alice", "wonderland", use_digest=True)), "alice")
        self.assert_replay_refused(
            zeep.wsdl.utils.etree.tostring(self.history.last_sent["envelope"]))

    def test_the_literal_binding_checks_tokens_alike(self):
        client = zeep.Client(f"{server.base}/wsdl/literal/ISecure")
        for name, wsse, answer in [
                ("text", self.Token("alice", "wonderland"), "alice"),
                ("digest", self.Token("alice", "wonderland", use_digest=True), "alice"),
                ("wrong password", self.Token("alice", "wonderlan"), FAILED),
                ("expired Created", self.Token("alice", "wonderland", use_digest=True,
                                               created=utc_now() - datetime.timedelta(minutes=10)),
                 EXPIRED),
                ("missing token", None, FAILED)]:
            with self.subTest(name):
                client.wsse = wsse
                try:
                    self.assertEqual(client.service.WhoAmI(), answer)
                except zeep.exceptions.Fault as fault:
                    self.assertEqual(fault.code, answer)

    def test_people_needs_no_token(self):
        client = zeep.Client(f"{server.base}/wsdl/IPeople")
        self.assertEqual(len(client.service.List(2)), 2)


class SecureSudsTest(unittest.TestCase, SecureTestMixin):
    """ISecure through suds' UsernameToken (text; suds has no digest of its own)."""

    @classmethod
    def setUpClass(cls):
        cls.client = suds.client.Client(f"{server.base}/wsdl/ISecure", cache=None)

    def call(self, user, password, created=None, nonce=False):
        import suds.wsse
        security = suds.wsse.Security()
        if user is not None:
            token = suds.wsse.UsernameToken(user, password)
            if nonce:
                token.setnonce()
                token.setnonceencoding(True)
            if created is not None:
                token.setcreated(created)
            security.tokens.append(token)
        self.client.set_options(wsse=security)
        return self.client.service.WhoAmI()

    def test_right_password_answers_alice(self):
        self.assertEqual(self.call("alice", "wonderland"), "alice")
        self.assertEqual(self.call("alice", "wonderland", utc_now(), nonce=True), "alice")

    def test_refusals_get_their_fault(self):
        old = utc_now() - datetime.timedelta(minutes=10)
        for name, args, code in [("wrong password", ("alice", "wonderlan"), FAILED),
                                 ("unknown user", ("bob", "wonderland"), FAILED),
                                 ("expired Created", ("alice", "wonderland", old), EXPIRED),
                                 ("missing token", (None, None), FAILED)]:
            with self.subTest(name):
                with self.assertRaises(suds.WebFault) as caught:
                    self.call(*args)
                self.assertEqual(caught.exception.fault.faultcode, code)

    def test_a_replayed_nonce_is_refused(self):
        self.assertEqual(self.call("alice", "wonderland", utc_now(), nonce=True), "alice")
        self.assert_replay_refused(self.client.last_sent().str().encode())


class SecureScriptClientTest(SecureTestMixin):
    """A client program called once per case: prints the answer or "FAULT code text", then the
    request it sent (base64)."""

    def run_client(self, *args):
        out = subprocess.run(self.command() + [f"{server.base}/wsdl/ISecure", *args],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        lines = out.stdout.splitlines()
        return lines[0], base64.b64decode(lines[1])

    def test_right_password_answers_alice(self):
        for mode in self.modes:
            with self.subTest(mode):
                self.assertEqual(self.run_client("alice", "wonderland", mode)[0], "alice")

    def test_refusals_get_their_fault(self):
        text, digest = self.modes
        for name, args, code, message in [
                ("wrong password", ("alice", "wonderlan", text), FAILED, FAILED_TEXT),
                ("wrong digest", ("alice", "wonderlan", digest), FAILED, FAILED_TEXT),
                ("unknown user", ("bob", "wonderland", digest), FAILED, FAILED_TEXT),
                ("expired Created", ("alice", "wonderland", digest, *self.expired_args()),
                 EXPIRED, EXPIRED_TEXT),
                ("missing token", ("alice", "wonderland", "none"), FAILED, FAILED_TEXT)]:
            with self.subTest(name):
                self.assertEqual(self.run_client(*args)[0], f"FAULT {code} {message}")

    def test_a_replayed_nonce_is_refused(self):
        for mode in getattr(self, "replay_modes", self.modes):
            with self.subTest(mode):
                answer, sent = self.run_client("alice", "wonderland", mode)
                self.assertEqual(answer, "alice")
                self.assert_replay_refused(sent)


class SecurePhpTest(SecureScriptClientTest, unittest.TestCase):
    """ISecure through PHP's SoapClient with the Security header built by hand."""
    modes = ("text", "digest")

    def command(self):
        return ["php", os.path.join(HERE, "wsse_client.php")]

    def expired_args(self):
        return ((utc_now() - datetime.timedelta(minutes=10)).strftime("%Y-%m-%dT%H:%M:%SZ"),)


class SecureNodeTest(SecureScriptClientTest, unittest.TestCase):
    """ISecure through node-soap's WSSecurity (its default timestamp included)."""
    modes = ("PasswordText", "PasswordDigest")

    def command(self):
        return ["node", os.path.join(HERE, "node_wsse", "wsse_client.js")]

    def expired_args(self):
        return ("-600",)


class SecureGsoapTest(SecureScriptClientTest, unittest.TestCase):
    """ISecure through gSOAP's wsse plugin (built in the test tree; SKIFF_GSOAP_WSSE_CLIENT)."""
    modes = ("text", "digest")
    # Its text token has neither nonce nor Created: nothing tells a replay of it apart, which is
    # why a clear password goes over TLS.
    replay_modes = ("digest",)

    def command(self):
        client = os.environ.get("SKIFF_GSOAP_WSSE_CLIENT", "")
        self.assertTrue(os.access(client, os.X_OK),
                        "SKIFF_GSOAP_WSSE_CLIENT must name the built gsoap_wsse_client")
        return [client]

    def expired_args(self):
        return ("-600",)


if __name__ == "__main__":
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    failed = len(result.failures) + len(result.errors)
    print(f"{result.testsRun - failed} passed, {failed} failed")
    sys.exit(1 if failed or not result.wasSuccessful() else 0)
