"""End-to-end test of the interop example's document/literal binding through the clients that
interop_e2e.py runs on rpc/encoded only.

Usage: /usr/bin/python3 interop_literal_e2e.py INTEROP_BINARY CONTRACT_DIR

Runs the program as interop_e2e.py does (its cases, values and server) and calls every base and
group B operation on /soap/literal/... from the literal WSDL we publish through suds and PHP's
SoapClient.
"""
import sys
import unittest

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


setUpModule = interop.setUpModule
tearDownModule = interop.tearDownModule

if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
