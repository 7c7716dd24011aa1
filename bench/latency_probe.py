#!/usr/bin/env python3
"""One client's view of a loaded server: GetValue calls one after another on one kept-open
connection (reopened if the server closes it) for SECONDS, then the latency percentiles.

usage: bench/latency_probe.py URL SECONDS
Prints one line: "PROBE calls=N p50_us=.. p99_us=.. p999_us=.. max_us=.. errors=N".
"""
import http.client
import sys
import time
import urllib.parse

BODY = (
    '<?xml version="1.0"?><SOAP-ENV:Envelope'
    ' xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"'
    ' xmlns:xsd="http://www.w3.org/2001/XMLSchema"'
    ' xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"'
    ' xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/">'
    '<SOAP-ENV:Body SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">'
    '<NS1:GetValue xmlns:NS1="urn:uIntf-IMyInterface"/></SOAP-ENV:Body></SOAP-ENV:Envelope>'
).encode()
HEADERS = {"Content-Type": "text/xml", "SOAPAction": '"urn:uIntf-IMyInterface#GetValue"'}


def percentile(sorted_values, fraction):
    if not sorted_values:
        return 0
    index = min(len(sorted_values) - 1, int(fraction * len(sorted_values)))
    return sorted_values[index]


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: latency_probe.py URL SECONDS")
    url = urllib.parse.urlsplit(sys.argv[1])
    seconds = float(sys.argv[2])
    if not 0 < seconds <= 600:
        sys.exit("SECONDS must be in (0, 600]")
    latencies = []
    errors = 0
    connection = None
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if connection is None:
            connection = http.client.HTTPConnection(url.hostname, url.port, timeout=10)
        started = time.monotonic()
        try:
            connection.request("POST", url.path, BODY, HEADERS)
            response = connection.getresponse()
            body = response.read()
            ok = response.status == 200 and b"GetValueResponse" in body
            if response.getheader("Connection", "").lower() == "close":
                connection.close()
                connection = None
        except (OSError, http.client.HTTPException):
            ok = False
            connection.close()
            connection = None
        if ok:
            latencies.append(int((time.monotonic() - started) * 1e6))
        else:
            errors += 1
    latencies.sort()
    print(
        "PROBE calls=%d p50_us=%d p99_us=%d p999_us=%d max_us=%d errors=%d"
        % (
            len(latencies),
            percentile(latencies, 0.50),
            percentile(latencies, 0.99),
            percentile(latencies, 0.999),
            latencies[-1] if latencies else 0,
            errors,
        )
    )


if __name__ == "__main__":
    main()
