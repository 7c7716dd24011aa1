"""End-to-end test of the interop example's document/literal binding through the clients that
interop_e2e.py runs on rpc/encoded only.

Usage: /usr/bin/python3 interop_literal_e2e.py INTEROP_BINARY CONTRACT_DIR

Runs the program as interop_e2e.py does (its cases, values and server) and calls every base and
group B operation on /soap/literal/... from the literal WSDL we publish through suds, PHP's
SoapClient, .NET (Mono's wsdl + mcs) and gSOAP (wsdl2h + soapcpp2), and the base group through
zeep, suds and PHP from the published document/literal contract
(CONTRACT_DIR/InteropTestDocLit.wsdl).
"""
import os
import sys
import tempfile
import types
import unittest

import zeep

import interop_e2e as interop


def literal_sources(group):
    return {"our literal WSDL": f"{interop.server.base}/wsdl/literal/InteropTestPortType{group}"}


def literal_endpoint(group):
    return f"{interop.server.base}/soap/literal/InteropTestPortType{group}"


# The wrapper's children of each operation, in order.
PARTS = {"echoStructAsSimpleTypes": ["inputStruct"],
         "echoSimpleTypesAsStruct": ["inputString", "inputInteger", "inputFloat"],
         "echoNestedStruct": ["inputStruct"], "echoNestedArray": ["inputStruct"],
         "echoVoid": []}


def parts(operation):
    return PARTS.get(operation, ["input" + operation[len("echo"):]])


class SudsLiteralTest(interop.SudsTest):
    sources = staticmethod(literal_sources)
    endpoint = staticmethod(literal_endpoint)

    def supports(self, operation):
        return True

    def struct(self, client, value):
        if "varString" not in value:  # an array's wrapper: suds takes the dict as it is
            return value
        return super().struct(client, value)

    def call(self, client, operation, arguments):
        result = super().call(client, operation, interop.literal_arguments(operation, arguments))
        return interop.literal_result(operation, result)


class PhpLiteralTest(interop.PhpTest):
    sources = staticmethod(literal_sources)
    endpoint = staticmethod(literal_endpoint)
    test_group_c = None  # the echo headers are rpc/encoded only

    def job(self, wsdl, location, cases):
        calls = [[op, {name: self.encoded(a) for name, a in zip(
            parts(op), interop.literal_arguments(op, args), strict=True)}]
                 for op, args, _ in cases]
        return {"wsdl": wsdl, "location": location, "literal": True, "calls": calls}

    def decoded(self, operation, result):
        return interop.literal_result(operation, super().decoded(operation, result))


# The published literal contract's array parameters and results are one element of a named array
# type holding `item`s, where ours repeat the items under the part's name: the operations that
# pass arrays are left out of the calls from it.
ARRAY_OPERATIONS = ("echoStringArray", "echoIntegerArray", "echoFloatArray", "echoStructArray")


def published_cases(cases):
    return [c for c in cases if c[0] not in ARRAY_OPERATIONS]


class Published:
    """The base cases from the published document/literal contract of the base group
    (CONTRACT_DIR/InteropTestDocLit.wsdl) pointed at our literal endpoint."""

    test_group_b = None  # the published literal contract covers the base group

    def sources(self, group):
        return {"published literal WSDL": os.path.join(interop.CONTRACT, "InteropTestDocLit.wsdl")}

    def run_cases(self, group, cases):
        super().run_cases(group, published_cases(cases))


class SudsPublishedLiteralTest(Published, SudsLiteralTest):
    pass


class PhpPublishedLiteralTest(Published, PhpLiteralTest):
    pass


class ZeepPublishedLiteralTest(interop.ZeepLiteralTest):
    test_group_b = None

    def run_cases(self, group, cases):
        client = zeep.Client(Published().sources(group).popitem()[1])
        service = client.create_service("{http://soapinterop.org/}InteropTestSoapBinding",
                                        literal_endpoint(group))
        for operation, arguments, expected in published_cases(cases):
            with self.subTest(operation=operation, arguments=repr(arguments)[:80]):
                interop.check(self, operation, arguments, expected,
                              self.call(types.SimpleNamespace(service=service), operation,
                                        arguments))


class GeneratedStubsLiteralTest(unittest.TestCase):
    """.NET (Mono's wsdl and mcs) and gSOAP (wsdl2h and soapcpp2) stubs generated from our
    literal WSDLs, driven by the clients of tests/example/interop/."""

    GROUPS = {"base": "", "B": "B"}

    def test_dotnet(self):
        for group, suffix in self.GROUPS.items():
            with self.subTest(group=group):
                interop.GeneratedStubsTest.run_client(
                    self, "mono_client.sh", "InteropClient.cs", literal_sources(suffix).popitem()[1],
                    group, f"InteropTestPortType{suffix}service", literal_endpoint(suffix),
                    "literal")

    def test_gsoap(self):
        with tempfile.TemporaryDirectory() as work:
            typemap = os.path.join(work, "typemap.dat")
            with open(typemap, "w") as f:
                f.write('b = "http://skiff.example.org/"\ni = "http://soapinterop.org/"\n'
                        's = "http://soapinterop.org/xsd"\nxsd__dateTime = | std::string\n')
            for group, suffix in self.GROUPS.items():
                with self.subTest(group=group):
                    interop.run_gsoap(self, literal_sources(suffix).popitem()[1],
                                      "gsoap_literal_client.cpp", literal_endpoint(suffix),
                                      ["-t", typemap], ["-DINTEROP_GROUP_B"] if suffix else [])


setUpModule = interop.setUpModule
tearDownModule = interop.tearDownModule

if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
