#!/usr/bin/env bash
# Installs the Debian packages Skiff needs; does nothing when all are present.
#   setup.sh build   what building and running the server need (scripts/run.sh)
#   setup.sh test    that, and what the tests, fuzzing, packaging and benchmarks need
#                    (scripts/test.sh; the default), with a locale whose decimal separator is
#                    a comma, for the test that wire numbers ignore the C locale
set -euo pipefail
what="${1:-test}"
case "$what" in
build | test) ;;
*)
  echo "usage: $0 [build|test]" >&2
  exit 2
  ;;
esac

packages=(cmake ninja-build g++ libboost-dev libpugixml-dev uuid-dev libcrypt-dev libssl-dev)
if [ "$what" = test ]; then
  # SOAP::Lite and zeep are the WSDL-driven clients of the end-to-end tests (zeep also the
  # keep-alive one, beside a gSOAP client built from gsoap's stub generator; zeep and suds call the
  # example, and with PHP's SoapClient, node-soap and gSOAP's wsse plugin (which needs zlib) its
  # WS-Security interface); clang and its runtime build the fuzz targets; haproxy runs the
  # load-balancing recipe's test (openssl makes its test certificate); systemd gives
  # systemd-analyze for the units; the publisher's browser test drives headless Chromium through playwright-core (from npm).
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev wrk python3 curl libsoap-lite-perl
             python3-zeep python3-suds php-cli php-soap gsoap libgsoap-dev zlib1g-dev clang-14 libclang-rt-14-dev haproxy openssl systemd dpkg-dev chromium locales)
  # test.sh checks that the sources are formatted as clang-format leaves them; cpack's .deb
  # generator reads the binaries' library dependencies with file.
  packages+=(clang-format file)
  # The tests validate the served WSDL and schemas with xmllint against the WSDL 1.1, SOAP
  # binding and XML Schema schemas that python3-xmlschema ships as local files.
  packages+=(libxml2-utils python3-xmlschema)
  # Clients that generate typed stubs from the WSDL: Axis 1.4 (WSDL2Java, javac) and .NET's
  # client side on Mono (wsdl, mcs); PHP's SoapClient and JAX-WS (wsimport) beside them; JAX-WS
  # also makes the generated client of the literal binding.
  packages+=(default-jdk-headless libaxis-java mono-devel php-cli php-soap libjaxws-java)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "$what" = test ]; then
  command -v node >/dev/null || missing+=(nodejs)
  command -v npm >/dev/null || missing+=(npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ "$what" = test ]; then
  browser_test="$(dirname "$0")/../tests/e2e/wsdl_browser"
  if [ ! -d "$browser_test/node_modules/playwright-core" ]; then
    npm ci --prefix "$browser_test" --no-audit --no-fund --loglevel=error
  fi
  # node-soap, one of the WS-Security clients of the example's test.
  wsse_client="$(dirname "$0")/../tests/example/node_wsse"
  if [ ! -d "$wsse_client/node_modules/soap" ]; then
    npm ci --prefix "$wsse_client" --no-audit --no-fund --loglevel=error
  fi
  # node-soap again, as an MTOM client of the example's IFiles.
  mtom_client="$(dirname "$0")/../tests/example/node_mtom"
  if [ ! -d "$mtom_client/node_modules/soap" ]; then
    npm ci --prefix "$mtom_client" --no-audit --no-fund --loglevel=error
  fi
fi
if [ "$what" = test ] && ! locale -a 2>/dev/null | grep -qix 'de_DE.utf-\?8'; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo localedef -i de_DE -c -f UTF-8 de_DE.UTF-8
fi
