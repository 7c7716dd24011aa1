"""End-to-end test of the interop example built against the installed Skiff package.

Usage: /usr/bin/python3 interop_e2e.py INTEROP_BINARY CONTRACT_DIR
INTEROP_EXTRA_INI in the environment is appended to the program's INI file (the test command
runs it once more with "[SOAP] MultiRefObjects=1": every client reads both forms).

Runs a copy of the program on a free loopback port and calls every operation of the base and
group B services with values that matter (Unicode and XML specials, empty and one-element arrays,
extreme integers and floats, all 256 byte values, dates with milliseconds and offsets) through
zeep, suds, PHP's SoapClient, Axis 1.4, .NET (Mono's wsdl and mcs) and gSOAP, each once from the
WSDL the server publishes and once from the published contract (CONTRACT_DIR/InteropTest.wsdl,
InteropTestB.wsdl) pointed at the server. The Axis, .NET, gSOAP and JAX-WS stubs run the clients
of tests/example/interop/. The group C echo headers go through zeep, suds, PHP and Axis, from our
WSDL and from InteropTestHeaders.wsdl, and through gSOAP from the latter. zeep and JAX-WS
(wsimport) call base and group B restated as document/literal. Every WSDL is checked against the
WSDL 1.1 schema as served, and SOAP::Lite and node-soap load ours.
"""
import base64
import datetime
import decimal
import json
import logging
import os
import subprocess
import sys
import tempfile
import unittest
import urllib.request

import suds
import suds.client
import suds.sax.element
import suds.sudsobject
import zeep
import zeep.exceptions
import zeep.helpers
import zeep.xsd
from lxml import etree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import skiff_example  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
CONTRACT = os.path.abspath(sys.argv[2])
PHP_CLIENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "interop_client.php")
XSD = "http://soapinterop.org/xsd"
XSI_TYPE = "{http://www.w3.org/2001/XMLSchema-instance}type"


def tz(hours, minutes=0):
    return datetime.timezone(datetime.timedelta(hours=hours, minutes=minutes))


STRINGS = ["Zoë Ωμέγα 日本 \U0001F680 <&> \"' ]]>", "", "  lead\ttab\nline  "]
INTS = [-2147483648, 2147483647, 0]
# Singles: the extremes, one that needs all nine digits, and one that is not exact in binary.
FLOATS = [0.1, 1.1754944e-38, 3.4028235e38, -3.4028235e38, 1.0000001, 0.0]
S1 = {"varString": STRINGS[0], "varInt": -2147483648, "varFloat": 3.4028235e38}
S2 = {"varString": "b", "varInt": 2147483647, "varFloat": 1.1754944e-38}

# (operation, arguments, expected result); None: the result is the one argument.
BASE = (
    [("echoString", [s], None) for s in STRINGS]
    + [("echoStringArray", [a], None) for a in ([], ["one"], STRINGS)]
    + [("echoInteger", [i], None) for i in INTS]
    + [("echoIntegerArray", [a], None) for a in ([], [1], INTS)]
    + [("echoFloat", [f], None) for f in FLOATS]
    + [("echoFloatArray", [a], None) for a in ([], [0.5], FLOATS)]
    + [("echoStruct", [s], None) for s in (S1, S2)]
    + [("echoStructArray", [a], None) for a in ([], [S1], [S1, S2])]
    + [("echoVoid", [], "void")]
    + [("echoBase64", [b], None) for b in (bytes(range(256)), b"\x00")]
    + [("echoHexBinary", [b], None) for b in (bytes(range(256)), b"\xff")]
    + [("echoDate", [d], None) for d in (
        datetime.datetime(2001, 2, 3, 4, 5, 6, 789000, tzinfo=tz(-5, -30)),
        datetime.datetime(1999, 12, 31, 23, 59, 59, 1000, tzinfo=tz(0)),
        datetime.datetime(2024, 2, 29, 0, 0, 0, 0, tzinfo=tz(14)))]
    + [("echoDecimal", [decimal.Decimal(t)], None)
       for t in ("123456789012345678901234567890.123456789", "-0.000000001", "0")]
    + [("echoBoolean", [b], None) for b in (True, False)]
)
GROUP_B = [
    ("echoStructAsSimpleTypes", [S1],
     {"outputString": S1["varString"], "outputInteger": S1["varInt"],
      "outputFloat": S1["varFloat"]}),
    ("echoSimpleTypesAsStruct", [S2["varString"], S2["varInt"], S2["varFloat"]], S2),
    ("echo2DStringArray", [[["a", "<&>", STRINGS[0]], ["d", "e", "f"]]], None),
    ("echo2DStringArray", [[["x"]]], None),
    ("echoNestedStruct", [dict(S1, varStruct=S2)], None),
    ("echoNestedArray", [dict(S1, varArray=STRINGS)], None),
    ("echoNestedArray", [dict(S2, varArray=[])], None),
]
ECHO = "http://soapinterop.org/echoheader/"
OTHER = "http://other.soapinterop.org/echoheader/"
NEXT = "http://schemas.xmlsoap.org/soap/actor/next"
ELSEWHERE = "http://example.org/another-node"
# Group C: (what, request headers as (namespace, name, value, mustUnderstand, actor), the
# response headers expected, or "fault" for the MustUnderstand fault).
HEADERS = [
    ("string", [(ECHO, "echoMeStringRequest", STRINGS[0], False, None)],
     {"echoMeStringResponse": STRINGS[0]}),
    ("struct", [(ECHO, "echoMeStructRequest", S1, False, None)], {"echoMeStructResponse": S1}),
    ("both, must be understood, for next",
     [(ECHO, "echoMeStringRequest", "<&>", True, NEXT),
      (ECHO, "echoMeStructRequest", S2, True, NEXT)],
     {"echoMeStringResponse": "<&>", "echoMeStructResponse": S2}),
    ("not understood", [(OTHER, "echoMeStringRequest", "x", True, None)], "fault"),
    ("not understood, not required", [(OTHER, "echoMeStringRequest", "x", False, None)], {}),
    ("for another node", [(ECHO, "echoMeStringRequest", "x", True, ELSEWHERE),
                          (OTHER, "echoMeStructRequest", S1, True, ELSEWHERE)], {}),
]
# Every base operation answers the headers: each with its first case.
HEADER_CALLS = [c for i, c in enumerate(BASE) if c[0] not in (b[0] for b in BASE[:i])]
HEADER_KIND = {"echoMeStringResponse": "string", "echoMeStructResponse": "struct"}

# What the result of each operation is, for the clients that hand back text.
KIND = {"echoString": "string", "echoStringArray": ["string"], "echoInteger": "int",
        "echoIntegerArray": ["int"], "echoFloat": "float", "echoFloatArray": ["float"],
        "echoStruct": "struct", "echoStructArray": ["struct"], "echoBase64": "base64",
        "echoHexBinary": "hex", "echoDate": "date", "echoDecimal": "decimal",
        "echoBoolean": "bool", "echoStructAsSimpleTypes": "struct",
        "echoSimpleTypesAsStruct": "struct", "echo2DStringArray": [["string"]],
        "echoNestedStruct": "struct", "echoNestedArray": "struct", "echoVoid": "void"}
STRUCT_FIELDS = {"varString": "string", "varInt": "int", "varFloat": "float",
                 "varStruct": "struct", "varArray": ["string"], "outputString": "string",
                 "outputInteger": "int", "outputFloat": "float"}


def normalised(value, kind):
    """A result in the form the cases are written in: clients differ in how they hand back an
    empty string or array (None), bytes (text) and dates (their own time-zone classes)."""
    if isinstance(kind, list):
        return [normalised(v, kind[0]) for v in (value or [])]
    if kind == "string":
        return "" if value is None else value
    if kind == "struct":
        return None if value is None else {
            k: normalised(v, STRUCT_FIELDS[k]) for k, v in dict(value).items()}
    if kind in ("base64", "hex"):
        return b"" if value is None else value
    if kind == "date":
        return value  # compared as instants, below
    return value


def check(test, operation, arguments, expected, result):
    if expected == "void":
        test.assertIsNone(result)
        return
    if expected is None:
        expected = arguments[0]
    got = normalised(result, KIND[operation])
    if KIND[operation] == "date":
        test.assertEqual(got, expected)
        test.assertEqual(got.microsecond, expected.microsecond)
        test.assertEqual(got.utcoffset(), expected.utcoffset())
    else:
        test.assertEqual(got, expected)


server = None
proxy = None


def setUpModule():
    global server, proxy
    logging.getLogger("suds").setLevel(logging.CRITICAL)
    proxy = skiff_example.start_schema_proxy()
    server = skiff_example.Server(BINARY, os.environ.get("INTEROP_EXTRA_INI", ""))


def tearDownModule():
    server.stop()
    proxy.shutdown()


def endpoint(group):
    return f"{server.base}/soap/InteropTestPortType{'' if group == 'C' else group}"


def sources(group):
    """Our WSDL and the published one, each with the endpoint it is to call. Group C is the base
    interface with the echo headers."""
    contract = os.path.join(CONTRACT, "InteropTestHeaders.wsdl" if group == "C" else
                            f"InteropTest{group}.wsdl")
    return {"our WSDL": f"{server.base}/wsdl/InteropTestPortType{'' if group == 'C' else group}",
            "published WSDL": contract}


class Cases:
    """Runs the base and group B cases through one client; a subclass supplies call()."""

    def run_cases(self, group, cases):
        for source, wsdl in self.sources(group).items():
            client = self.load(wsdl, self.endpoint(group))
            for operation, arguments, expected in cases:
                with self.subTest(source=source, operation=operation, arguments=repr(arguments)[:80]):
                    check(self, operation, arguments, expected,
                          self.call(client, operation, arguments))

    def test_base(self):
        self.run_cases("", BASE)

    def test_group_b(self):
        self.run_cases("B", [c for c in GROUP_B if self.supports(c[0])])

    def supports(self, operation):
        return True

    def sources(self, group):
        return sources(group)

    def endpoint(self, group):
        return endpoint(group)


def item_element(value, kind):
    """A SOAP-encoded array item, for zeep, which has no mapping of its own for encoded arrays."""
    item = etree.Element("item")
    if kind == "struct":
        item.set(XSI_TYPE, "{%s}SOAPStruct" % XSD)
        etree.cleanup_namespaces(item)
        for name in ("varString", "varInt", "varFloat"):
            child = etree.SubElement(item, name)
            child.text = zeep_text(value[name], STRUCT_FIELDS[name])
    else:
        item.text = zeep_text(value, kind)
    return item


def zeep_text(value, kind):
    return repr(value) if kind == "float" else str(value)


def parsed_item(node, kind):
    if not isinstance(node, etree._Element):  # typed by xsi:type: zeep parsed it
        return zeep.helpers.serialize_object(node, dict)
    if kind == "struct":
        return {child.tag: parsed_item(child, STRUCT_FIELDS[child.tag]) for child in node}
    text = node.text or ""
    return {"int": int, "float": float}.get(kind, str)(text)


def unwrapped(result):
    """The body of an answer: zeep wraps it as {header, body} when the WSDL declares output
    headers, as ours does for the echo headers."""
    if isinstance(result, zeep.xsd.CompoundValue) and list(result) == ["header", "body"]:
        body = result.body
        return body["return"] if body is not None and list(body) == ["return"] else body
    return result


class ShapePlugin(zeep.Plugin):
    """zeep maps no rank-2 array: this writes the shape of the one sent into its arrayType
    attribute and keeps the shape of the one received."""
    ARRAY_TYPE = "{http://schemas.xmlsoap.org/soap/encoding/}arrayType"

    sent = received = None

    def egress(self, envelope, http_headers, operation, binding_options):
        for node in envelope.iter("input2DStringArray"):
            node.set(self.ARRAY_TYPE, self.sent)
        return envelope, http_headers

    def ingress(self, envelope, http_headers, operation):
        for node in envelope.iter("return"):
            self.received = node.get(self.ARRAY_TYPE)
        return envelope, http_headers


class ZeepTest(Cases, unittest.TestCase):
    ARRAYS = {"echoStringArray": ("ArrayOfstring", "xsd:string", "string"),
              "echoIntegerArray": ("ArrayOfint", "xsd:int", "int"),
              "echoFloatArray": ("ArrayOffloat", "xsd:float", "float"),
              "echoStructArray": ("ArrayOfSOAPStruct", "ns:SOAPStruct", "struct"),
              "echo2DStringArray": ("ArrayOfString2D", "xsd:string", "string")}

    def load(self, wsdl, address):
        self.shape = ShapePlugin()
        client = zeep.Client(wsdl, plugins=[self.shape])
        binding = next(iter(client.wsdl.bindings))
        return client, client.create_service(binding, address)

    def array(self, client, operation, items):
        name, _, kind = self.ARRAYS[operation]
        flat = [v for row in items for v in row] if operation == "echo2DStringArray" else items
        if operation == "echo2DStringArray":
            self.shape.sent = f"xsd:string[{len(items)},{len(items[0])}]"
        array = client.get_type("{%s}%s" % (XSD, name))
        if "item" in [n for n, _ in array.elements]:  # our WSDL types the items: zeep maps them
            return array(list(flat))
        return array([item_element(v, kind) for v in flat])

    def call(self, loaded, operation, arguments):
        client, service = loaded
        if operation in self.ARRAYS:
            arguments = [self.array(client, operation, arguments[0])]
        elif operation == "echoHexBinary":
            arguments = [arguments[0].hex()]  # zeep sends hexBinary as the caller's text
        elif operation == "echoNestedArray":
            value = dict(arguments[0])
            value["varArray"] = self.array(client, "echoStringArray", value["varArray"])
            arguments = [value]
        result = unwrapped(getattr(service, operation)(*arguments))
        if operation in self.ARRAYS:
            return self.items(operation, result)
        if operation == "echoHexBinary":
            return bytes.fromhex(result.decode() if isinstance(result, bytes) else result)
        result = zeep.helpers.serialize_object(result, dict)
        if operation == "echoNestedArray":
            result["varArray"] = self.items("echoStringArray", result["varArray"])
        return result

    def items(self, operation, result):
        kind = self.ARRAYS[operation][2]
        values = [parsed_item(node, kind) for node in (result or [])]
        if operation == "echo2DStringArray":
            rows, columns = map(int, self.shape.received.split("[")[1].rstrip("]").split(","))
            return [values[r * columns:(r + 1) * columns] for r in range(rows)]
        return values


def header_element(namespace, name, value, must_understand, actor):
    element = etree.Element("{%s}%s" % (namespace, name))
    if isinstance(value, dict):
        for field in ("varString", "varInt", "varFloat"):
            etree.SubElement(element, field).text = zeep_text(value[field], STRUCT_FIELDS[field])
    else:
        element.text = value
    if must_understand:
        element.set("{http://schemas.xmlsoap.org/soap/envelope/}mustUnderstand", "1")
    if actor:
        element.set("{http://schemas.xmlsoap.org/soap/envelope/}actor", actor)
    return element


class PublishedEncodingTransport(zeep.Transport):
    """Answers the SOAP encoding namespace with the schema as published, whose Array content is a
    group (the shared proxy's short copy is a plain sequence, which zeep reads more kindly)."""

    SCHEMA = skiff_example.SOAP_ENCODING_SCHEMA.replace(
        b"""  <xs:complexType name="Array">
    <xs:sequence>
      <xs:any namespace="##any" minOccurs="0" maxOccurs="unbounded" processContents="lax"/>
    </xs:sequence>""",
        b"""  <xs:group name="Array">
    <xs:sequence>
      <xs:any namespace="##any" minOccurs="0" maxOccurs="unbounded" processContents="lax"/>
    </xs:sequence>
  </xs:group>
  <xs:complexType name="Array">
    <xs:group ref="tns:Array" minOccurs="0"/>""")

    def load(self, url):
        if url.rstrip("/") == "http://schemas.xmlsoap.org/soap/encoding":
            return self.SCHEMA
        return super().load(url)


class ZeepEmptyArrayTest(unittest.TestCase):
    """Our one-dimensional array types name their items, so zeep sends an empty array as well as
    a full one, also with the SOAP encoding schema as published."""

    def test_empty_and_full_arrays(self):
        self.assertIn(b'<xs:group ref="tns:Array"', PublishedEncodingTransport.SCHEMA)
        client = zeep.Client(sources("")["our WSDL"], transport=PublishedEncodingTransport())
        for operation, kind, values in (("echoStringArray", "string", ["Zoë", ""]),
                                        ("echoIntegerArray", "int", [-2147483648, 7]),
                                        ("echoStructArray", "struct", [S1, S2])):
            array = client.get_type("{%s}%s" % (XSD, ZeepTest.ARRAYS[operation][0]))
            for sent in ([], values):
                with self.subTest(operation=operation, items=len(sent)):
                    result = unwrapped(getattr(client.service, operation)(array(sent)))
                    got = [parsed_item(node, kind) for node in (result or [])]
                    check(self, operation, [sent], None, got)


class ZeepHeaderTest(unittest.TestCase):
    """zeep writes and reads rpc/encoded headers unqualified, so the test hands it the elements
    and reads the ones it leaves raw."""

    def test_group_c(self):
        for source, wsdl in sources("C").items():
            client = zeep.Client(wsdl)
            service = client.create_service(next(iter(client.wsdl.bindings)), endpoint("C"))
            for what, headers, expected in HEADERS:
                with self.subTest(source=source, headers=what):
                    elements = [header_element(*h) for h in headers]
                    if expected == "fault":
                        with self.assertRaises(zeep.exceptions.Fault) as raised:
                            service.echoString("x", _soapheaders=elements)
                        self.assertEqual(raised.exception.code, "SOAP-ENV:MustUnderstand")
                        continue
                    answer = service.echoString("x", _soapheaders=elements)
                    self.assertEqual(answer.body["return"], "x")
                    raw = answer.header["_raw_elements"] if answer.header else []
                    got = {etree.QName(e).localname: parsed_item(e, HEADER_KIND[
                        etree.QName(e).localname]) for e in raw or []}
                    self.assertEqual(got, expected)
                    for element in raw or []:
                        self.assertEqual(etree.QName(element).namespace, ECHO)


class ZeepLiteralTest(Cases, unittest.TestCase):
    """Base and group B restated as document/literal (as the later rounds did), from the literal
    WSDL the server publishes, through zeep."""

    def run_cases(self, group, cases):
        client = zeep.Client(f"{server.base}/wsdl/literal/InteropTestPortType{group}")
        for operation, arguments, expected in cases:
            with self.subTest(operation=operation, arguments=repr(arguments)[:80]):
                check(self, operation, arguments, expected, self.call(client, operation, arguments))

    def call(self, client, operation, arguments):
        if operation == "echoHexBinary":
            arguments = [arguments[0].hex()]
        result = zeep.helpers.serialize_object(unwrapped(getattr(client.service, operation)(
            *literal_arguments(operation, arguments))), dict)
        if operation == "echoHexBinary":
            return bytes.fromhex(result.decode() if isinstance(result, bytes) else result)
        return literal_result(operation, result)


def literal_arguments(operation, arguments):
    """The arguments of a case as the literal binding has them: an array inside a struct, and
    each row of a rank-2 array, is an element holding its items."""
    if operation == "echo2DStringArray":
        return [[{"item": row} for row in arguments[0]]]
    if operation == "echoNestedArray":
        return [dict(arguments[0], varArray={"item": arguments[0]["varArray"]})]
    return arguments


def literal_result(operation, result):
    """A literal answer (as plain dicts and lists) in the form the cases are written in."""
    if operation == "echo2DStringArray":
        return [row["item"] for row in result or []]
    if operation == "echoNestedArray":
        result["varArray"] = (result["varArray"] or {}).get("item")
    return result


CLIENTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "clients")
STUB_CLIENTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "interop")


def run_gsoap(test, wsdl, client, address, wsdl2h_options=(), cxx_options=()):
    """Generates gSOAP stubs from wsdl, builds the client of tests/example/interop/ with them and
    runs it, which reports nothing when every answer was right."""
    with tempfile.TemporaryDirectory() as work:
        steps = [["wsdl2h", *wsdl2h_options, "-o", "interop.h", wsdl],
                 ["soapcpp2", "-C", "-L", "-x", "-I/usr/share/gsoap/import", "interop.h"],
                 ["sh", "-c", "cp *.nsmap interop.nsmap"],
                 ["c++", "-std=c++17", "-w", "-I.", *cxx_options, "-o", "client",
                  os.path.join(STUB_CLIENTS, client), "soapC.cpp", "soapClient.cpp", "-lgsoap++"],
                 ["./client", address]]
        for step in steps:
            run = subprocess.run(step, cwd=work, capture_output=True, text=True, timeout=600)
            test.assertEqual(run.returncode, 0, step[0] + ": " + run.stdout + run.stderr)
        test.assertEqual(run.stdout, "")


class GeneratedStubsTest(unittest.TestCase):
    """Axis 1.4 and .NET (on Mono): stubs generated from our WSDL and from the published
    contract, each driven by a client that sends every case and reports each answer that differs
    (tests/example/interop/)."""

    # group: (published WSDL file, our interface) and the proxy class each names.
    GROUPS = {"": ("InteropTest.wsdl", "InteropTestPortType", "InteropServiceLocator",
                   "InteropService", "InteropTestPortTypeservice"),
              "B": ("InteropTestB.wsdl", "InteropTestPortTypeB", "InteropServiceBLocator",
                    "InteropServiceB", "InteropTestPortTypeBservice")}

    def run_client(self, script, client, wsdl, *arguments):
        with tempfile.TemporaryDirectory() as work:
            run = subprocess.run(["bash", os.path.join(CLIENTS, script), work, wsdl,
                                  os.path.join(STUB_CLIENTS, client), *arguments],
                                 capture_output=True, text=True, timeout=600)
            self.assertEqual((run.returncode, run.stdout), (0, ""), run.stderr)

    def test_axis(self):
        for group, (contract, ours, published_locator, _, _) in self.GROUPS.items():
            client = "InteropBaseClient.java" if group == "" else "InteropGroupBClient.java"
            for source, wsdl, locator in (
                    ("our WSDL", f"{server.base}/wsdl/{ours}", f"org.example.skiff.{ours}serviceLocator"),
                    ("published WSDL", os.path.join(CONTRACT, contract),
                     f"org.soapinterop.{published_locator}")):
                with self.subTest(group=group or "base", source=source):
                    self.run_client("axis_client.sh", client, wsdl, locator, endpoint(group))
        for source, wsdl, locator in (
                ("our WSDL", f"{server.base}/wsdl/InteropTestPortType",
                 "org.example.skiff.InteropTestPortTypeserviceLocator"),
                ("published WSDL", os.path.join(CONTRACT, "InteropTestHeaders.wsdl"),
                 "org.soapinterop.InteropEchoHeaderServiceLocator")):
            with self.subTest(group="C", source=source):
                self.run_client("axis_client.sh", "InteropGroupCClient.java", wsdl, locator,
                                endpoint("C"))


    def test_gsoap(self):
        runs = [(group or "base", "gsoap_base_client.cpp" if group == "" else
                 "gsoap_groupb_client.cpp", source, wsdl, endpoint(group))
                for group, (contract, ours, _, _, _) in self.GROUPS.items()
                for source, wsdl in (("our WSDL", f"{server.base}/wsdl/{ours}"),
                                     ("published WSDL", os.path.join(CONTRACT, contract)))]
        # The echo headers from the published header contract (the generated header struct
        # names its members by wsdl2h's prefixes for that document).
        runs.append(("C", "gsoap_groupc_client.cpp", "published WSDL",
                     os.path.join(CONTRACT, "InteropTestHeaders.wsdl"), endpoint("C")))
        for group, client, source, wsdl, address in runs:
            with self.subTest(group=group, source=source):
                run_gsoap(self, wsdl, client, address)

    def test_jax_ws_literal(self):
        # Base and group B restated as document/literal, through wsimport's stubs.
        jars = "/usr/share/java"
        classpath = ":".join(f"{jars}/{jar}.jar"
                             for jar in ("jaxws-rt", "jaxws-api", "jaxb-api", "jaxb-runtime"))
        with tempfile.TemporaryDirectory() as work:
            src, classes = os.path.join(work, "src"), os.path.join(work, "classes")
            os.makedirs(src)
            os.makedirs(classes)
            for group in ("", "B"):
                run = subprocess.run(["java", "-cp", f"{jars}/jaxws-tools.jar",
                                      "com.sun.tools.ws.WsImport", "-Xnocompile", "-s", src, "-d",
                                      classes, f"{server.base}/wsdl/literal/InteropTestPortType{group}"],
                                     capture_output=True, text=True, timeout=600)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            sources = [os.path.join(d, n) for d, _, names in os.walk(src) for n in names
                       if n.endswith(".java")]
            run = subprocess.run(["javac", "-nowarn", "-encoding", "UTF-8", "-cp", classpath, "-d",
                                  classes, *sources,
                                  os.path.join(STUB_CLIENTS, "InteropLiteralClient.java")],
                                 capture_output=True, text=True, timeout=600)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            run = subprocess.run(["java", "-cp", f"{classpath}:{classes}", "InteropLiteralClient"],
                                 capture_output=True, text=True, timeout=600)
            self.assertEqual((run.returncode, run.stdout), (0, ""), run.stderr)

    def test_dotnet(self):
        for group, (contract, ours, _, published_proxy, our_proxy) in self.GROUPS.items():
            sources = [("published WSDL", os.path.join(CONTRACT, contract), published_proxy),
                       ("our WSDL", f"{server.base}/wsdl/{ours}", our_proxy)]
            for source, wsdl, proxy in sources:
                with self.subTest(group=group or "base", source=source):
                    self.run_client("mono_client.sh", "InteropClient.cs", wsdl, group or "base",
                                    proxy, endpoint(group))


class WsdlTest(unittest.TestCase):
    """Our WSDL documents (rpc/encoded and literal) and the contract files are valid WSDL 1.1 as
    served, and SOAP::Lite and node-soap load ours and call through them."""

    SCHEMAS = "/usr/lib/python3/dist-packages/xmlschema/schemas"

    def test_documents_are_valid(self):
        imports = {"http://www.w3.org/XML/1998/namespace": "XML/xml_minimal.xsd",
                   "http://www.w3.org/2001/XMLSchema": "XSD_1.0/XMLSchema.xsd",
                   "http://schemas.xmlsoap.org/wsdl/": "WSDL/wsdl.xsd",
                   "http://schemas.xmlsoap.org/wsdl/soap/": "WSDL/wsdl-soap.xsd"}
        with tempfile.TemporaryDirectory() as work:
            check = os.path.join(work, "check.xsd")
            with open(check, "w") as f:
                f.write('<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" '
                        'targetNamespace="urn:skiff:check">\n' + "".join(
                            f'  <xs:import namespace="{ns}" '
                            f'schemaLocation="{os.path.join(self.SCHEMAS, path)}"/>\n'
                            for ns, path in imports.items()) + "</xs:schema>\n")
            documents = [os.path.join(CONTRACT, name) for name in sorted(os.listdir(CONTRACT))]
            for path in ("InteropTestPortType", "InteropTestPortTypeB",
                         "literal/InteropTestPortType", "literal/InteropTestPortTypeB"):
                document = os.path.join(work, path.replace("/", "-") + ".wsdl")
                with urllib.request.urlopen(f"{server.base}/wsdl/{path}", timeout=30) as answer, \
                        open(document, "wb") as f:
                    f.write(answer.read())
                documents.append(document)
            for document in documents:
                with self.subTest(document=os.path.basename(document)):
                    run = subprocess.run(["xmllint", "--nonet", "--noout", "--schema", check,
                                          document], capture_output=True, text=True, timeout=60)
                    self.assertEqual(run.returncode, 0, run.stderr)

    def test_soap_lite(self):
        run = subprocess.run(["perl", os.path.join(STUB_CLIENTS, "soap_lite_client.pl"),
                              f"{server.base}/wsdl/InteropTestPortType",
                              f"{server.base}/wsdl/InteropTestPortTypeB"],
                             capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout.splitlines(),
                         ["Zoë Ωμέγα 日本 <&> \"' ]]>", "varFloat=0.1,varInt=2147483647,varString=b"])


    def test_node_soap(self):
        env = dict(os.environ, NODE_PATH=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                      "node_mtom", "node_modules"))
        run = subprocess.run(["node", os.path.join(STUB_CLIENTS, "node_soap_client.js"),
                              f"{server.base}/wsdl/InteropTestPortType",
                              f"{server.base}/wsdl/InteropTestPortTypeB"],
                             capture_output=True, text=True, timeout=120, env=env)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual([json.loads(line) for line in run.stdout.splitlines()],
                         ["Zoë Ωμέγα 日本 \U0001F680 <&> \"' ]]>",
                          {"varString": "a", "varInt": -2147483648, "varFloat": 0.5},
                          {"varString": "b", "varInt": 2147483647, "varFloat": 0.1}])


class SudsHeaderTest(unittest.TestCase):
    """suds sends the elements it is given as headers and leaves the answer's headers in the
    reply it received."""

    @staticmethod
    def element(namespace, name, value, must_understand, actor):
        element = suds.sax.element.Element(name, ns=("h", namespace))
        if isinstance(value, dict):
            for field in ("varString", "varInt", "varFloat"):
                element.append(suds.sax.element.Element(field).setText(
                    zeep_text(value[field], STRUCT_FIELDS[field])))
        else:
            element.setText(value)
        if must_understand:
            element.set("SOAP-ENV:mustUnderstand", "1")
        if actor:
            element.set("SOAP-ENV:actor", actor)
        return element

    @staticmethod
    def value(element, kind):
        if kind == "struct":
            return {child.name: SudsHeaderTest.value(child, STRUCT_FIELDS[child.name])
                    for child in element.getChildren()}
        text = element.getText() or ""
        return {"int": int, "float": float}.get(kind, str)(text)

    def test_group_c(self):
        for source, wsdl in sources("C").items():
            client = suds.client.Client(wsdl if wsdl.startswith("http") else "file://" + wsdl,
                                        cache=None, location=endpoint("C"))
            for what, headers, expected in HEADERS:
                with self.subTest(source=source, headers=what):
                    client.set_options(soapheaders=[self.element(*h) for h in headers])
                    if expected == "fault":
                        with self.assertRaises(suds.WebFault) as raised:
                            client.service.echoString("x")
                        self.assertEqual(raised.exception.fault.faultcode,
                                         "SOAP-ENV:MustUnderstand")
                        continue
                    self.assertEqual(client.service.echoString("x"), "x")
                    header = client.last_received().getChild("Envelope").getChild("Header")
                    got = {e.name: self.value(e, HEADER_KIND[e.name])
                           for e in (header.getChildren() if header else [])}
                    self.assertEqual(got, expected)


class SudsTest(Cases, unittest.TestCase):
    def load(self, wsdl, address):
        url = wsdl if wsdl.startswith("http") else "file://" + wsdl
        return suds.client.Client(url, cache=None, location=address)

    def supports(self, operation):
        # suds builds no request for a rank-2 array ("Type not found: 'None'").
        return operation != "echo2DStringArray"

    def struct(self, client, value):
        name = ("SOAPStructStruct" if "varStruct" in value else
                "SOAPArrayStruct" if "varArray" in value else "SOAPStruct")
        made = client.factory.create("{%s}%s" % (XSD, name))
        for key, item in value.items():
            setattr(made, key, self.struct(client, item) if isinstance(item, dict) else item)
        return made

    def call(self, client, operation, arguments):
        if operation == "echoBase64":
            arguments = [base64.b64encode(arguments[0]).decode()]  # suds sends the text it is given
        elif operation == "echoHexBinary":
            arguments = [arguments[0].hex()]
        arguments = [self.struct(client, a) if isinstance(a, dict) else
                     [self.struct(client, i) for i in a]
                     if isinstance(a, list) and a and isinstance(a[0], dict) else a
                     for a in arguments]
        result = getattr(client.service, operation)(*arguments)
        if operation == "echoBase64":
            return base64.b64decode(result or "")
        if operation == "echoHexBinary":
            return bytes.fromhex(result or "")
        if operation == "echoDecimal":
            return decimal.Decimal(str(result))
        return self.plain(result)

    def plain(self, value):
        if isinstance(value, suds.sudsobject.Object):
            return {k: self.plain(v) for k, v in suds.sudsobject.asdict(value).items()}
        if isinstance(value, list):
            return [self.plain(v) for v in value]
        return value


class PhpTest(Cases, unittest.TestCase):
    """PHP's SoapClient, called once per source with every case."""

    def run_cases(self, group, cases):
        for source, wsdl in self.sources(group).items():
            job = json.dumps(self.job(wsdl, self.endpoint(group), cases))
            run = subprocess.run(["php", PHP_CLIENT], input=job, capture_output=True, text=True,
                                 timeout=120)
            self.assertEqual(run.returncode, 0, run.stderr)
            results = json.loads(run.stdout)
            for (operation, arguments, expected), result in zip(cases, results, strict=True):
                with self.subTest(source=source, operation=operation, arguments=repr(arguments)[:80]):
                    check(self, operation, arguments, expected, self.decoded(operation, result))

    def job(self, wsdl, location, cases):
        return {"wsdl": wsdl, "location": location,
                "calls": [[op, [self.encoded(a) for a in args]] for op, args, _ in cases]}

    def test_group_c(self):
        calls = [(what, op, args, headers, expected) for what, headers, expected in HEADERS
                 for op, args, _ in (HEADER_CALLS if what.startswith("both") else
                                     HEADER_CALLS[:1])]
        for source, wsdl in sources("C").items():
            job = json.dumps({"wsdl": wsdl, "location": endpoint("C"), "calls": [
                [op, [self.encoded(a) for a in args], [list(self.encoded(h)) for h in headers]]
                for _, op, args, headers, _ in calls]})
            run = subprocess.run(["php", PHP_CLIENT], input=job, capture_output=True, text=True,
                                 timeout=120)
            self.assertEqual(run.returncode, 0, run.stderr)
            for (what, operation, arguments, _, expected), result in zip(
                    calls, json.loads(run.stdout), strict=True):
                with self.subTest(source=source, headers=what, operation=operation):
                    if expected == "fault":
                        self.assertEqual(result, {"fault": "SOAP-ENV:MustUnderstand"})
                        continue
                    self.assertIn("result", result, result)
                    check(self, operation, arguments, None if operation != "echoVoid" else "void",
                          self.decoded(operation, result["result"]))
                    # Our WSDL makes a header of one value a complexType with simpleContent (for
                    # .NET), which PHP reads as an object holding the text in "_".
                    got = {k: normalised(v["_"] if isinstance(v, dict) and list(v) == ["_"] else v,
                                         HEADER_KIND[k])
                           for k, v in (result["headers"] or {}).items()}
                    self.assertEqual(got, expected)

    def encoded(self, value):
        if isinstance(value, bytes):
            return {"bytes": value.hex()}
        if isinstance(value, decimal.Decimal):
            return str(value)
        if isinstance(value, datetime.datetime):
            return value.isoformat(timespec="milliseconds")
        if isinstance(value, dict):
            return {k: self.encoded(v) for k, v in value.items()}
        if isinstance(value, (list, tuple)):
            return [self.encoded(v) for v in value]
        return value

    def decoded(self, operation, result):
        self.assertFalse(isinstance(result, dict) and "fault" in result, result)
        kind = KIND[operation]
        if kind == "void":
            return result
        if kind in ("base64", "hex"):
            return bytes.fromhex(result["bytes"])
        if kind == "date":
            return datetime.datetime.fromisoformat(result)
        if kind == "decimal":
            return decimal.Decimal(result)
        return result


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
