#!/bin/sh
# Prepares one skiff1 instance behind the balancer: its directory with skiff1.INI (the port, on
# loopback unless told otherwise) and an admin store that publishes the balancer's address for
# every interface, so a WSDL fetched from any instance sends clients back through the balancer.
#   skiff-instance.sh DIR PORT BALANCER_URL [BINARY] [BIND]
# BINARY (e.g. /usr/lib/skiff/skiff1) is copied into DIR; BIND defaults to 127.0.0.1 (use an
# empty string for every address when the balancer runs on another machine). An existing admin
# store is replaced.
# Behind the balancer every client is a loopback client, so the admin pages take changes only with
# credentials: SKIFF_ADMIN_USER and SKIFF_ADMIN_HASH (`openssl passwd -6`), asked for on a
# terminal when unset. Without them no change is taken through the balancer.
set -eu
if [ $# -lt 3 ]; then
  echo "usage: $0 DIR PORT BALANCER_URL [BINARY] [BIND]" >&2
  exit 2
fi
dir=$1 port=$2 balancer=${3%/} binary=${4:-} bind=${5-127.0.0.1}
mkdir -p "$dir"
[ -z "$binary" ] || cp "$binary" "$dir/skiff1"
user=${SKIFF_ADMIN_USER-} hash=${SKIFF_ADMIN_HASH-}
if [ -z "$user" ] && [ -t 0 ]; then
  printf 'Admin user (empty for none): ' >&2
  read -r user
  if [ -n "$user" ]; then
    hash=$(openssl passwd -6)
  fi
fi
printf '[Main]\nPort=%s\nBind=%s\n' "$port" "$bind" >"$dir/skiff1.INI"
if [ -n "$user" ] && [ -n "$hash" ]; then
  printf '\n[Admin]\nUser=%s\nPasswordHash=%s\n' "$user" "$hash" >>"$dir/skiff1.INI"
  chmod 600 "$dir/skiff1.INI"
else
  echo "$0: no admin credentials: the admin pages take no change through the balancer" >&2
fi
store="$dir/skiff1_WSDLADMIN.INI"
: >"$store.new"
for intf in IMyInterface IAppServer IAppServerSOAP IMySOAPDM IWSDLPublish; do
  printf '[%s]\n%sPort=%s/soap/%s\n\n' "$intf" "$intf" "$balancer" "$intf" >>"$store.new"
done
mv "$store.new" "$store"
