#!/usr/bin/python3
# Calls IHeaderEcho.Hello("Bo") with an Auth header for "ann" as zeep or suds users write it
# (zeep: _soapheaders by element name; suds: soapheaders with an object of the header's type),
# and prints the answer and, for zeep, the Session header that came back.
# Usage: header_client.py zeep|suds WSDL_URL
import sys

client_name, url = sys.argv[1], sys.argv[2]
if client_name == "zeep":
    import zeep

    client = zeep.Client(url)
    answer = client.service.Hello("Bo", _soapheaders={"Auth": {"User": "ann"}})
    # The WSDL declares headers on the answer, so zeep hands back header and body; it maps
    # encoded header parts by unqualified name only, so ours arrive as raw elements.
    session = next(e for e in answer.header["_raw_elements"] if e.tag == "{urn:session}Session")
    print(answer.body["return"], session.findtext("Id"))
else:
    from suds.client import Client

    client = Client(url, cache=None)
    auth = client.factory.create("{urn:uHeaders}TAuthHeader")
    auth.User = "ann"
    client.set_options(soapheaders=auth)
    print(client.service.Hello("Bo"))
