#!/usr/bin/env bash
# .NET's client side as Mono runs it: `wsdl` generates a SoapHttpClientProtocol proxy from a
# served WSDL document, mcs compiles it with a client of the caller's, mono runs that client.
#   mono_client.sh WORKDIR WSDL_URL [CLIENT.cs [ARGS...]]
# Without CLIENT only generates and compiles the proxy. Any warning or error of `wsdl` fails the
# run, except WS-I Basic Profile rule R2706 (a binding must be literal), which every rpc/encoded
# document breaks by being encoded. The proxy class is in the global namespace, named as the
# WSDL's service. Exit status: the first failing step's; the client's output goes to stdout.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 WORKDIR WSDL_URL [CLIENT.cs [ARGS...]]" >&2
  exit 2
fi
work="$1"
url="$2"
shift 2
mkdir -p "$work"
if ! wsdl -nologo "-out:$work/proxy.cs" "$url" >"$work/wsdl.txt" 2>&1; then
  cat "$work/wsdl.txt" >&2
  exit 1
fi
# The report names each broken rule on a line of its own ("R2706: ..."); anything else that is
# not the closing "Writing file" line is a message of its own.
unexpected="$(grep -v -E "^\s*$|^Writing file |^There were some warnings while generating the code:$|^  $url$|does not conform to WS-I Basic Profile|^\s+R2706: |^\s+\* (In|Out)put element \{0\} of operation|^\s+namespace '\{3\}'\. \{4\}$" \
  "$work/wsdl.txt" || true)"
if [ -n "$unexpected" ]; then
  echo "wsdl $url:" >&2
  cat "$work/wsdl.txt" >&2
  exit 1
fi
if [ $# -eq 0 ]; then
  mcs -nologo -target:library -r:System.Web.Services -out:"$work/proxy.dll" "$work/proxy.cs" \
    >"$work/mcs.txt" 2>&1 || { cat "$work/mcs.txt" >&2; exit 1; }
  exit 0
fi
client="$1"
shift
mcs -nologo -r:System.Web.Services -out:"$work/client.exe" "$work/proxy.cs" "$client" \
  >"$work/mcs.txt" 2>&1 || { cat "$work/mcs.txt" >&2; exit 1; }
exec mono "$work/client.exe" "$@"
