"""End-to-end test of the interop example in both object modes: inline (the program's setting)
and multi-reference ([SOAP] MultiRefObjects=1 in its INI file).

Usage: /usr/bin/python3 interop_modes_e2e.py INTEROP_BINARY CONTRACT_DIR

interop_e2e.py runs every client through both modes (the test command runs it twice); this file
checks that the two runs see the two forms: each struct-bearing operation answers with every
struct written inline, or with every struct an independent element of the Body after the
response element, and the references resolve to the values sent. It also sends the group C echo
headers through .NET (Mono) in both modes, from a proxy written by hand on
SoapHttpClientProtocol (tests/example/interop/InteropGroupCClient.cs), since the proxy Mono's
wsdl generates names encoded headers after their types, and the struct header through Axis
(InteropStructHeaderClient.java).
"""
import os
import subprocess
import sys
import tempfile
import unittest
import urllib.request
from xml.sax.saxutils import escape

from lxml import etree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import interop_e2e as interop  # noqa: E402  (reads the same arguments)
import skiff_example  # noqa: E402

ENV = "http://schemas.xmlsoap.org/soap/envelope/"
ENC = "http://schemas.xmlsoap.org/soap/encoding/"
XSI = "http://www.w3.org/2001/XMLSchema-instance"
MODES = {"inline": "[SOAP]\nMultiRefObjects=0\n", "multi-ref": "[SOAP]\nMultiRefObjects=1\n"}
servers = {}


def setUpModule():
    for mode, ini in MODES.items():
        servers[mode] = skiff_example.Server(interop.BINARY, ini)


def tearDownModule():
    for server in servers.values():
        server.stop()


def encoded(name, value):
    """value as an element of a SOAP-encoded request: dicts are structs, lists arrays."""
    if isinstance(value, dict):
        return f"<{name}>" + "".join(encoded(k, v) for k, v in value.items()) + f"</{name}>"
    if isinstance(value, list):
        kind = "x:SOAPStruct" if value and isinstance(value[0], dict) else "xsd:string"
        return (f'<{name} enc:arrayType="{kind}[{len(value)}]">'
                + "".join(encoded("item", v) for v in value) + f"</{name}>")
    return f"<{name}>{escape(repr(value) if isinstance(value, float) else str(value))}</{name}>"


def call(base, group, operation, arguments):
    body = "".join(encoded(name, value) for name, value in arguments)
    request = (f'<?xml version="1.0"?><e:Envelope xmlns:e="{ENV}" xmlns:enc="{ENC}" '
               'xmlns:x="http://soapinterop.org/xsd" xmlns:xsd="http://www.w3.org/2001/XMLSchema">'
               f'<e:Body><p:{operation} xmlns:p="http://soapinterop.org/">{body}</p:{operation}>'
               "</e:Body></e:Envelope>")
    answer = urllib.request.build_opener(urllib.request.ProxyHandler({})).open(
        urllib.request.Request(f"{base}/soap/InteropTestPortType{group}", data=request.encode(),
                               headers={"Content-Type": 'text/xml; charset="utf-8"',
                                        "SOAPAction": '"http://soapinterop.org/"'}), timeout=30)
    with answer:
        return etree.fromstring(answer.read()).find(f"{{{ENV}}}Body")


class Decoder:
    """Reads an answer's result, following references; records which elements were reached
    through one."""

    def __init__(self, body):
        self.body = body
        self.by_id = {e.get("id"): e for e in body.iter() if e.get("id") is not None}
        self.referenced = []

    def value(self, node):
        href = node.get("href")
        if href is not None:
            node = self.by_id[href.lstrip("#")]
            self.referenced.append(node)
        children = list(node)
        if node.get(f"{{{ENC}}}arrayType") is not None:
            return [self.value(child) for child in children]
        if children:
            return {etree.QName(child).localname: self.value(child) for child in children}
        kind = (node.get(f"{{{XSI}}}type") or "").split(":")[-1]
        return {"int": int, "float": float}.get(kind, str)(node.text or "")


S1, S2 = interop.S1, interop.S2
# (group, operation, arguments as (name, value), the result expected)
STRUCT_CASES = [
    ("", "echoStruct", [("inputStruct", S1)], S1),
    ("", "echoStructArray", [("inputStructArray", [S1, S2])], [S1, S2]),
    ("", "echoStructArray", [("inputStructArray", [])], []),
    ("B", "echoNestedStruct", [("inputStruct", dict(S1, varStruct=S2))], dict(S1, varStruct=S2)),
    ("B", "echoNestedArray", [("inputStruct", dict(S2, varArray=["p", "<&>"]))],
     dict(S2, varArray=["p", "<&>"])),
    ("B", "echoSimpleTypesAsStruct",
     [("inputString", S2["varString"]), ("inputInteger", S2["varInt"]),
      ("inputFloat", S2["varFloat"])], S2),
]


class ObjectModeTest(unittest.TestCase):
    def test_struct_results_take_the_form_of_the_mode(self):
        for mode, server in servers.items():
            for group, operation, arguments, expected in STRUCT_CASES:
                with self.subTest(mode=mode, operation=operation, result=repr(expected)[:60]):
                    body = call(server.base, group, operation, arguments)
                    response = body[0]
                    self.assertEqual(etree.QName(response).localname, operation + "Response")
                    decoder = Decoder(body)
                    self.assertEqual(decoder.value(response.find("return")), expected)
                    structs = [e for e in body.iter() if e.find("varString") is not None]
                    if mode == "inline":
                        self.assertEqual(len(body), 1)
                        self.assertEqual(decoder.by_id, {})
                        continue
                    # Each struct once, as a Body child after the response, reached by reference.
                    self.assertEqual(sorted(s.get("id") or "inline" for s in structs),
                                     sorted(r.get("id") for r in decoder.referenced))
                    for struct in structs:
                        self.assertIs(struct.getparent(), body)
                        self.assertGreater(body.index(struct), 0)


class DotNetHeaderTest(unittest.TestCase):
    """Group C through .NET's SoapHttpClientProtocol (Mono), in both modes."""

    def test_group_c(self):
        client = os.path.join(interop.STUB_CLIENTS, "InteropGroupCClient.cs")
        with tempfile.TemporaryDirectory() as work:
            program = os.path.join(work, "client.exe")
            run = subprocess.run(["mcs", "-nologo", "-r:System.Web.Services", "-r:System.Xml",
                                  f"-out:{program}", client],
                                 capture_output=True, text=True, timeout=300)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            for mode, server in servers.items():
                with self.subTest(mode=mode):
                    run = subprocess.run(["mono", program, f"{server.base}/soap/InteropTestPortType"],
                                         capture_output=True, text=True, timeout=120)
                    self.assertEqual((run.returncode, run.stdout), (0, ""), run.stderr)


class AxisStructHeaderTest(unittest.TestCase):
    """The group C struct header through Axis stubs from our WSDL, set through the stub's header
    API, in both modes (interop_e2e.py sends the string header through Axis)."""

    def test_struct_header(self):
        for mode, server in servers.items():
            with self.subTest(mode=mode), tempfile.TemporaryDirectory() as work:
                run = subprocess.run(["bash", os.path.join(interop.CLIENTS, "axis_client.sh"), work,
                                      f"{server.base}/wsdl/InteropTestPortType",
                                      os.path.join(interop.STUB_CLIENTS,
                                                   "InteropStructHeaderClient.java"),
                                      f"{server.base}/soap/InteropTestPortType"],
                                     capture_output=True, text=True, timeout=600)
                self.assertEqual((run.returncode, run.stdout), (0, ""), run.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
