#!/usr/bin/env bash
# Builds the .deb from the Release tree (warnings are errors there) and checks it: the files it
# installs, its conffile and maintainer scripts, and the packaged unit through systemd-analyze.
# Usage: deploy/debian/test_package.sh [release build dir, default build/release]
set -euo pipefail
cd "$(dirname "$0")/../.."
tree="${1:-build/release}"
cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSKIFF_WERROR=ON >/dev/null
cmake --build "$tree" --target skiff1
rm -f "$tree"/skiff_*.deb
(cd "$tree" && cpack -G DEB >/dev/null)
deb=$(ls "$tree"/skiff_*.deb)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "package test: $*" >&2
  exit 1
}

# Exactly the runtime files (plus their directories): nothing from the developer component.
dpkg-deb -c "$deb" >"$work/listing"
awk '{print $6}' "$work/listing" | grep -v '/$' | sort >"$work/files"
printf '%s\n' ./usr/lib/skiff/skiff1 ./usr/lib/skiff/skiff1.INI \
  ./usr/lib/systemd/system/svrSkiff1.service ./usr/share/doc/skiff/README.md \
  ./usr/share/doc/skiff/copyright >"$work/want"
diff -u "$work/want" "$work/files" || fail "unexpected file list"
grep -q '^-rwxr-xr-x root/root .* ./usr/lib/skiff/skiff1$' "$work/listing" ||
  fail "skiff1 is not an executable owned by root"

dpkg-deb -e "$deb" "$work/control"
[ "$(cat "$work/control/conffiles")" = /usr/lib/skiff/skiff1.INI ] || fail "conffiles"
for script in postinst prerm postrm; do
  [ -x "$work/control/$script" ] || fail "$script missing or not executable"
  sh -n "$work/control/$script" || fail "$script: syntax"
done
grep -q 'adduser --system' "$work/control/postinst" || fail "postinst creates no system user"
grep -q 'deluser --system' "$work/control/postrm" || fail "postrm leaves the user on purge"
depends=$(dpkg-deb -f "$deb" Depends)
[[ "$depends" == *adduser* ]] || fail "no dependency on adduser: $depends"
[[ "$depends" == *libpugixml* ]] || fail "shared library dependencies missing: $depends"
[[ "$depends" == *libssl3* ]] || fail "no dependency on libcrypto's package: $depends"

# The unit as installed: systemd must accept every line and find the binary it names. The
# extracted tree is the root, so ExecStart resolves inside it; the machine's own units go in
# first, since the unit's implicit dependencies (sysinit.target, ...) must resolve there too.
mkdir -p "$work/root/usr/lib/systemd/system"
cp -a /lib/systemd/system/. "$work/root/usr/lib/systemd/system/"
dpkg-deb -x "$deb" "$work/root"
unit="$work/root/usr/lib/systemd/system/svrSkiff1.service"
for line in 'User=skiff' 'Restart=on-failure' 'NoNewPrivileges=yes' 'ProtectSystem=strict' \
  'ReadWritePaths=/usr/lib/skiff' 'PrivateTmp=yes' 'ExecStart=/usr/lib/skiff/skiff1'; do
  grep -qx "$line" "$unit" || fail "unit lacks $line"
done
systemd-analyze verify --man=no --root="$work/root" /usr/lib/systemd/system/svrSkiff1.service \
  >"$work/verify" 2>&1 || {
  cat "$work/verify" >&2
  fail "systemd-analyze verify"
}
[ ! -s "$work/verify" ] || {
  cat "$work/verify" >&2
  fail "systemd-analyze verify warned"
}
echo "package test: $deb passed"
