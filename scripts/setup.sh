#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need (SOAP::Lite is the
# WSDL-driven client of the end-to-end tests, zeep the keep-alive one); does nothing when all are
# present.
set -euo pipefail
packages=(cmake ninja-build g++ libboost-dev libpugixml-dev uuid-dev libgtest-dev libgmock-dev
          libbenchmark-dev wrk python3 curl libsoap-lite-perl python3-zeep)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# The publisher's browser test drives headless Chromium through playwright-core (from npm).
dpkg-query -W -f='${Status}' chromium 2>/dev/null | grep -q 'install ok installed' || missing+=(chromium)
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
browser_test="$(dirname "$0")/../tests/e2e/wsdl_browser"
if [ ! -d "$browser_test/node_modules/playwright-core" ]; then
  npm ci --prefix "$browser_test" --no-audit --no-fund --loglevel=error
fi
