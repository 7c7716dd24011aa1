#!/usr/bin/env bash
# gSOAP as a user runs it: wsdl2h turns a served WSDL document into a header, soapcpp2 generates
# the C++ proxy (-j) from it, g++ compiles it with a client of the caller's, which then runs.
#   gsoap_client.sh WORKDIR WSDL_URL CLIENT.cpp [ARGS...]
# The client includes soap<Binding>Proxy.h and <Binding>.nsmap as soapcpp2 names them (the
# binding is the WSDL's binding name). Exit status: the first failing step's; the client's
# output goes to stdout.
set -euo pipefail
if [ $# -lt 3 ]; then
  echo "usage: $0 WORKDIR WSDL_URL CLIENT.cpp [ARGS...]" >&2
  exit 2
fi
work="$1"
url="$2"
client="$(cd "$(dirname "$3")" && pwd)/$(basename "$3")"
shift 3
mkdir -p "$work"
cd "$work"
wsdl2h -o service.h "$url" >wsdl2h.txt 2>&1 || { cat wsdl2h.txt >&2; exit 1; }
soapcpp2 -C -j -x -I/usr/share/gsoap/import service.h >soapcpp2.txt 2>&1 ||
  { cat soapcpp2.txt >&2; exit 1; }
g++ -std=c++17 -I. -o client "$client" soapC.cpp soap*Proxy.cpp -lgsoap++ >gxx.txt 2>&1 ||
  { cat gxx.txt >&2; exit 1; }
exec ./client "$@"
