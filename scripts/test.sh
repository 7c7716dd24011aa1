#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer + UndefinedBehaviorSanitizer and runs every
# test; then builds the server and the tests again with ThreadSanitizer and runs the tests labelled
# "concurrent" (those that run work on several threads at once) there; then runs the fuzz targets
# for a short while each. The sources must be formatted as clang-format leaves them. When CI is
# set (.ci/run sets it), a skipped test fails the run: a test that cannot run there is a gap in
# the environment, not a pass.
# After the first run, the guide's Release build runs every test optimised, the example is built
# against an install of it and called by zeep and suds, the interop example likewise by zeep,
# suds, PHP, Axis, .NET and gSOAP (inline and multi-ref, then its literal binding through suds, PHP,
# .NET and gSOAP); clang builds everything and runs the unit tests.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
scripts/setup.sh test
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
# The layers are kept by include paths; a quoted include ("../wsdl/...") would slip past them.
if git grep -n '#include "' -- src; then
  echo "src/ includes headers as <skiff/FOLDER/file.h> only" >&2
  exit 1
fi

# Runs the given ctest command; under CI, a test that reports itself skipped fails.
run_ctest() {
  local log
  log="$(mktemp)"
  local rc=0
  "$@" 2>&1 | tee "$log" || rc=$?
  if [ -n "${CI:-}" ] && grep -q '(Skipped)' "$log"; then
    echo "CI: skipped tests count as failures:" >&2
    grep '(Skipped)' "$log" >&2
    rc=1
  fi
  rm -f "$log"
  return $rc
}
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSKIFF_SANITIZE=ON -DSKIFF_WERROR=ON >/dev/null
cmake --build build/test
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd build/test
run_ctest ctest --output-on-failure -j2 --timeout 300

# The guide's build (Release, tests on; warnings are errors here) and every test, optimised: code
# that works only unoptimised, or links only in one object order, fails here.
cd "$root"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSKIFF_WERROR=ON >/dev/null
cmake --build build/release
(cd build/release && run_ctest ctest --output-on-failure -j2 --timeout 300)

# The example, built as a user builds it: against the installed package only, in a temporary
# prefix; no path of this tree may be left in the installed files.
prefix="$(mktemp -d)"
example="$(mktemp -d)"
trap 'rm -rf "$prefix" "$example"' EXIT
cmake --install build/release --prefix "$prefix" >/dev/null
if grep -rlF "$root" "$prefix"; then
  echo "The installed files above name the build tree $root" >&2
  exit 1
fi
# Every installed header compiles on its own, from the install alone.
for header in $(cd "$prefix/include" && find skiff -name '*.h' | sort); do
  echo "#include <$header>" | c++ -std=c++20 -fsyntax-only -Wall -Wextra -Werror \
    -I"$prefix/include" -x c++ - || {
    echo "The installed header $header does not compile on its own" >&2
    exit 1
  }
done
cmake -S examples/people -B "$example" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$example"
SKIFF_GSOAP_WSSE_CLIENT="$root/build/test/gsoap_wsse_client" \
  SKIFF_GSOAP_MTOM_RPC_CLIENT="$root/build/test/gsoap_mtom_rpc_client" \
  /usr/bin/python3 tests/example/people_e2e.py "$example/people" docs/guide.md
SKIFF_GSOAP_MTOM_LITERAL_CLIENT="$root/build/test/gsoap_mtom_literal_client" \
  /usr/bin/python3 tests/example/people_literal_e2e.py "$example/people" docs/guide.md
# The example's .deb from skiff_add_deb, checked as skiff1's is.
(cd "$example" && cpack -G DEB >/dev/null)
deploy/debian/check_deb.sh "$(ls "$example"/people_*.deb)" people people svrPeople people copyright
interop="$(mktemp -d)"
trap 'rm -rf "$prefix" "$example" "$interop"' EXIT
cmake -S examples/interop -B "$interop" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$interop"
/usr/bin/python3 tests/example/interop_e2e.py "$interop/interop" tests/data/interop
INTEROP_EXTRA_INI=$'[SOAP]\nMultiRefObjects=1\n' \
  /usr/bin/python3 tests/example/interop_e2e.py "$interop/interop" tests/data/interop
/usr/bin/python3 tests/example/interop_modes_e2e.py "$interop/interop" tests/data/interop
/usr/bin/python3 tests/example/interop_literal_e2e.py "$interop/interop" tests/data/interop
# Every WSDL of skiff1 and the two examples, loaded by each of the eight clients.
/usr/bin/python3 tests/example/all_wsdl_e2e.py build/release/skiff1 "$example/people" \
  "$interop/interop"

# ThreadSanitizer maps its shadow memory at fixed addresses; with the high mmap randomisation of
# recent kernels a mapping can land there and the run aborts ("unexpected memory mapping"). Running
# without address randomisation avoids that; the setting is inherited by the tests' test
# discovery, the tests and the servers they start. Skipped where the kernel refuses it.
cd "$root"
tsan_run=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  tsan_run=(setarch "$(uname -m)" -R)
fi
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSKIFF_TSAN=ON -DSKIFF_WERROR=ON >/dev/null
"${tsan_run[@]}" cmake --build build/tsan --target skiff1 e2e_tests unit_tests
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
cd build/tsan
run_ctest "${tsan_run[@]}" ctest -L concurrent --output-on-failure -j2 --timeout 300

# clang builds everything too (its warnings differ from g++'s) and runs the unit tests; the
# end-to-end tests ran twice already.
cd "$root"
cmake -S . -B build/clang -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++-14 \
  -DSKIFF_WERROR=ON >/dev/null
cmake --build build/clang
(cd build/clang && run_ctest ctest --output-on-failure -j2 --timeout 300 -E 'E2E')

# The fuzz targets of fuzz/: clang builds them and the libraries in a tree of their own; each
# runs for 20 s from its seeds and fails on any crash, leak or sanitizer report.
cd "$root"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DSKIFF_FUZZ=ON -DSKIFF_TESTS=OFF -DSKIFF_WERROR=ON >/dev/null
cmake --build build/fuzz
(cd build/fuzz && run_ctest ctest -L fuzz --output-on-failure -j2)

# The package: the Release tree (warnings are errors there), cpack -G DEB, and checks of the .deb
# and its systemd unit.
cd "$root"
deploy/debian/test_package.sh build/release
