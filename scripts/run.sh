#!/usr/bin/env bash
# Installs what is missing, builds the optimised server and runs it in the foreground (port from skiff1.INI, else 5101).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSKIFF_TESTS=OFF >/dev/null
cmake --build build/release --target skiff1
exec build/release/skiff1 "$@"
