#!/usr/bin/env bash
# Checks a .deb that skiff_add_deb made: exactly the runtime files, the INI file as conffile, the
# maintainer scripts, the dependencies, and the unit through systemd-analyze (verify and
# security, no worse than skiff1's package).
# Usage: deploy/debian/check_deb.sh DEB PACKAGE PROGRAM SERVICE USER [DOC...]
set -euo pipefail
deb="$1" package="$2" program="$3" service="$4" user="$5"
shift 5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "package test ($package): $*" >&2
  exit 1
}

dir="/usr/lib/$package"
dpkg-deb -c "$deb" >"$work/listing"
awk '{print $6}' "$work/listing" | grep -v '/$' | sort >"$work/files"
{
  printf '%s\n' ".$dir/$program" ".$dir/$program.INI" "./usr/lib/systemd/system/$service.service"
  for doc in "$@"; do printf '%s\n' "./usr/share/doc/$package/$doc"; done
} | sort >"$work/want"
diff -u "$work/want" "$work/files" || fail "unexpected file list"
grep -q "^-rwxr-xr-x root/root .* .$dir/$program\$" "$work/listing" ||
  fail "$program is not an executable owned by root"

dpkg-deb -e "$deb" "$work/control"
[ "$(cat "$work/control/conffiles")" = "$dir/$program.INI" ] || fail "conffiles"
for script in postinst prerm postrm; do
  [ -x "$work/control/$script" ] || fail "$script missing or not executable"
  sh -n "$work/control/$script" || fail "$script: syntax"
done
grep -q "adduser --system .* $user\$" "$work/control/postinst" || fail "postinst creates no user"
grep -q "deluser --system --quiet $user" "$work/control/postrm" || fail "postrm leaves the user"
grep -q "systemctl enable $service.service" "$work/control/postinst" || fail "postinst enables no unit"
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
unit="$work/root/usr/lib/systemd/system/$service.service"
for line in "User=$user" 'Restart=on-failure' 'NoNewPrivileges=yes' 'ProtectSystem=strict' \
  "ReadWritePaths=$dir" 'PrivateTmp=yes' "ExecStart=$dir/$program"; do
  grep -qx "$line" "$unit" || fail "unit lacks $line"
done
systemd-analyze verify --man=no --root="$work/root" "/usr/lib/systemd/system/$service.service" \
  >"$work/verify" 2>&1 || {
  cat "$work/verify" >&2
  fail "systemd-analyze verify"
}
[ ! -s "$work/verify" ] || {
  cat "$work/verify" >&2
  fail "systemd-analyze verify warned"
}
exposure=$(systemd-analyze security --offline=true --no-pager "$unit" 2>&1 |
  sed -n 's/.*Overall exposure level for .*: \([0-9.]*\).*/\1/p')
[ -n "$exposure" ] || fail "systemd-analyze security gave no exposure level"
awk -v e="$exposure" 'BEGIN { exit !(e <= 6.7) }' || fail "exposure $exposure above 6.7"
echo "package test: $deb passed (exposure $exposure)"
