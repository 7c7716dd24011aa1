#!/usr/bin/env bash
# Builds skiff1's .deb from the Release tree (warnings are errors there) and checks it
# (check_deb.sh): the files it installs, its conffile and maintainer scripts, and the packaged
# unit through systemd-analyze.
# Usage: deploy/debian/test_package.sh [release build dir, default build/release]
set -euo pipefail
cd "$(dirname "$0")/../.."
tree="${1:-build/release}"
cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSKIFF_WERROR=ON >/dev/null
cmake --build "$tree" --target skiff1
rm -f "$tree"/skiff_*.deb
(cd "$tree" && cpack -G DEB >/dev/null)
deploy/debian/check_deb.sh "$(ls "$tree"/skiff_*.deb)" skiff skiff1 svrSkiff1 skiff README.md \
  copyright
