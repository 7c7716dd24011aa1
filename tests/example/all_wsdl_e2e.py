"""Every WSDL that skiff1, the people example and the interop example serve, loaded by each of
the eight clients and checked against the WSDL 1.1 schema as served.

Usage: /usr/bin/python3 all_wsdl_e2e.py SKIFF1_BINARY PEOPLE_BINARY INTEROP_BINARY

Each program runs on a free loopback port; its /wsdl listing names the documents (the literal
ones too where the program turns the literal binding on). A load fails on an error and on any
warning the client prints; the only message let through is soapcpp2's note that WS-I Basic
Profile does not allow encoded arrays (every rpc/encoded array type is one). Axis and Mono
generate and compile their stubs (Axis in one JVM for all documents), gSOAP runs wsdl2h and
soapcpp2. The loads run in parallel.
"""
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import skiff_example  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
HARNESS = os.path.join(os.path.dirname(HERE), "clients")
NODE_SOAP = os.path.join(HERE, "node_wsse", "node_modules", "soap")
SCHEMAS = "/usr/lib/python3/dist-packages/xmlschema/schemas"
PROGRAMS = [os.path.abspath(p) for p in sys.argv[1:4]]

# soapcpp2's WS-I note on SOAP-encoded arrays (every rpc/encoded array type draws it).
GSOAP_TOLERATED = re.compile(r"Compliance warning: SOAP-encoded array '\w+' is specific to SOAP "
                             r"encoding only and not compliant with WS-I Basic Profile 1\.0a$")

# What the libraries themselves warn about on import is no message about the WSDL.
PYTHON_LOAD = {
    "zeep": "import zeep; warnings.simplefilter('always'); zeep.Client(sys.argv[1])",
    "suds": "import suds.client; warnings.simplefilter('always'); "
            "suds.client.Client(sys.argv[1], cache=None)",
}


def scripting_command(client, url):
    if client in PYTHON_LOAD:
        return ["/usr/bin/python3", "-c", "import sys, warnings; warnings.simplefilter('ignore'); "
                + PYTHON_LOAD[client], url]
    if client == "PHP":
        return ["php", "-d", "error_reporting=-1", "-d", "display_errors=stderr", "-r",
                'new SoapClient($argv[1], ["cache_wsdl" => WSDL_CACHE_NONE]);', url]
    if client == "SOAP::Lite":
        return ["perl", "-w", "-MSOAP::Lite", "-e", "SOAP::Lite->service(shift)", url]
    if client == "node-soap":
        return ["node", "-e", "require(process.argv[1]).createClientAsync(process.argv[2])"
                ".catch(e => { console.error(e.message); process.exit(1); });", NODE_SOAP, url]
    raise KeyError(client)


def run(command, cwd=None):
    """The command's messages (stdout and stderr); None when it exits 0 and says nothing."""
    out = subprocess.run(command, capture_output=True, text=True, timeout=300, cwd=cwd)
    text = (out.stdout + out.stderr).strip()
    if out.returncode != 0:
        return text or f"exit status {out.returncode}"
    return text or None


def gsoap(url, work):
    os.makedirs(work)
    for command in (["wsdl2h", "-o", "service.h", url],
                    ["soapcpp2", "-C", "-j", "-x", "-I/usr/share/gsoap/import", "service.h"]):
        out = subprocess.run(command, capture_output=True, text=True, timeout=300, cwd=work)
        text = out.stdout + out.stderr
        # Both report their progress too; only warnings and errors count.
        messages = [line for line in text.splitlines() if re.search(r"warning|error", line, re.I)
                    and not GSOAP_TOLERATED.search(line)]
        if out.returncode != 0 or messages:
            return text.strip()
    return None


def wsdl_schema_check(work):
    imports = {"http://www.w3.org/XML/1998/namespace": "XML/xml_minimal.xsd",
               "http://www.w3.org/2001/XMLSchema": "XSD_1.0/XMLSchema.xsd",
               "http://schemas.xmlsoap.org/wsdl/": "WSDL/wsdl.xsd",
               "http://schemas.xmlsoap.org/wsdl/soap/": "WSDL/wsdl-soap.xsd"}
    check = os.path.join(work, "check.xsd")
    with open(check, "w") as f:
        f.write('<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" '
                'targetNamespace="urn:skiff:check">\n' + "".join(
                    f'  <xs:import namespace="{ns}" '
                    f'schemaLocation="{os.path.join(SCHEMAS, path)}"/>\n'
                    for ns, path in imports.items()) + "</xs:schema>\n")
    return check


def validate(url, work, check):
    os.makedirs(work)
    document = os.path.join(work, "served.wsdl")
    with urllib.request.urlopen(url, timeout=30) as answer, open(document, "wb") as f:
        f.write(answer.read())
    said = run(["xmllint", "--nonet", "--noout", "--schema", check, document])
    return None if said is None or said.endswith("validates") else said


def served_wsdls(server):
    with urllib.request.urlopen(f"{server.base}/wsdl", timeout=30) as answer:
        page = answer.read().decode()
    return sorted(set(re.findall(r'href="(http://[^"]*/wsdl/[^"]+)"', page)))


# Where a client cannot read a valid form: the message it gives, which must stay the same (a
# changed or vanished message means the entry is out of date).
CLIENT_LIMITS = {
    # .NET has no SOAP with Attachments (mime:multipartRelated); the MTOM setting serves it.
    ("people", "IFiles", "Mono"):
        r"WARNING: At least one operation is of an unsupported type and has been\s+ignored",
    # service() looks for soap:body right in the binding's input, not inside mime:part.
    ("people", "IFiles", "SOAP::Lite"): r"Can't call method \"use\" on an undefined value",
}

CLIENTS = ("zeep", "suds", "PHP", "SOAP::Lite", "node-soap", "gSOAP", "Axis", "Mono",
           "WSDL 1.1 schema")


AXIS_JARS = ("axis", "axis-jaxrpc", "axis-saaj", "wsdl4j", "commons-discovery", "commons-logging",
             "javax.activation", "javax.mail")


def axis(urls, work):
    """{url: messages or None}: WSDL2Java and javac over every document in one JVM."""
    classpath = ":".join(f"/usr/share/java/{jar}.jar" for jar in AXIS_JARS)
    out = subprocess.run(["java", "-cp", classpath, os.path.join(HARNESS, "AxisLoadAll.java"),
                          work, *urls], capture_output=True, text=True, timeout=600)
    said = {}
    for line in out.stdout.splitlines():
        if line.startswith("== "):
            said[line[3:]] = lines = []
        else:
            lines.append(line)
    missing = out.stderr.strip() or f"not loaded (exit status {out.returncode})"
    return {url: "\n".join(said[url]).strip() or None if url in said else missing
            for url in urls}


def load(client, url, work, check):
    if client == "gSOAP":
        return gsoap(url, work)
    if client == "Mono":
        return run([os.path.join(HARNESS, "mono_client.sh"), work, url])
    if client == "WSDL 1.1 schema":
        return validate(url, work, check)
    return run(scripting_command(client, url))


class EveryWsdlLoadsTest(unittest.TestCase):
    def test_every_served_wsdl_loads_cleanly_in_every_client(self):
        proxy = skiff_example.start_schema_proxy()
        servers = []
        try:
            urls = {}
            for binary in PROGRAMS:
                servers.append(skiff_example.Server(binary))
                urls[os.path.basename(binary)] = served_wsdls(servers[-1])
            with tempfile.TemporaryDirectory(prefix="skiff-allwsdl-") as work, \
                    concurrent.futures.ThreadPoolExecutor(min(6, os.cpu_count() or 2)) as pool:
                check = wsdl_schema_check(work)
                every = [url for documents in urls.values() for url in documents]
                axis_loads = pool.submit(axis, every, os.path.join(work, "axis"))
                jobs = {}
                for program, documents in urls.items():
                    self.assertTrue(documents, f"{program} lists no WSDL")
                    for url in documents:
                        path = url.split("/wsdl/", 1)[1]
                        for client in CLIENTS:
                            # Short: Mono's wsdl wraps a long path onto a line of its own.
                            place = os.path.join(work, str(len(jobs)))
                            jobs[(program, path, client)] = (
                                url, None if client == "Axis" else
                                pool.submit(load, client, url, place, check))
                for (program, path, client), (url, job) in jobs.items():
                    said = axis_loads.result()[url] if job is None else job.result()
                    with self.subTest(program=program, wsdl=path, client=client):
                        limit = CLIENT_LIMITS.get((program, path, client))
                        if limit:
                            self.assertRegex(said or "", limit, "out of date in CLIENT_LIMITS")
                        else:
                            self.assertIsNone(said)
        finally:
            for server in servers:
                server.stop()
            proxy.shutdown()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
