#!/bin/sh
# Runs a test program next to a private smbd: inside a network namespace of
# its own, on 127.0.0.1:445, share "meta" for root (password in a private
# tdbsam) and share "open" for guests. When that cannot be set up the program
# still runs, told why, and skips.
# Usage: smb_share_server.sh <test program>
program="$1"
server=""
root=""
skip() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  [ -n "$root" ] && rm -rf "$root"
  trap - EXIT
  BRELVOX_SMB_SKIP="$1" exec "$program"
}
[ "$(id -u)" -eq 0 ] || skip "not root: smbd needs root for its tdbsam users and port 445"
command -v smbd >/dev/null 2>&1 || [ -x /usr/sbin/smbd ] || skip "smbd not installed (package samba)"
command -v smbpasswd >/dev/null 2>&1 || skip "smbpasswd not installed (package samba)"
command -v unshare >/dev/null 2>&1 || skip "unshare not installed (package util-linux)"
command -v ip >/dev/null 2>&1 || skip "ip not installed (package iproute2)"
unshare -n true 2>/dev/null || skip "no network namespace can be made here"

if [ -z "$BRELVOX_SMB_INSIDE" ]; then
  BRELVOX_SMB_INSIDE=1 exec unshare -n sh "$0" "$program"
fi

ip link set lo up || skip "the namespace's loopback does not come up"
root=$(mktemp -d /tmp/brelvox_smb.XXXXXX) || skip "no temporary directory"
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$root"' EXIT
mkdir -p "$root/meta" "$root/open" "$root/private" "$root/lock" "$root/state" "$root/cache" "$root/pid" "$root/log"
chmod 755 "$root/meta" "$root/open"
cat > "$root/smb.conf" <<CONF
[global]
  server role = standalone server
  interfaces = lo
  bind interfaces only = yes
  smb ports = 445
  passdb backend = tdbsam:$root/private/passdb.tdb
  private dir = $root/private
  lock directory = $root/lock
  state directory = $root/state
  cache directory = $root/cache
  pid directory = $root/pid
  ncalrpc dir = $root/state/ncalrpc
  log file = $root/log/log.%m
  load printers = no
  printcap name = /dev/null
  disable spoolss = yes
  map to guest = bad user
  guest account = root
[meta]
  path = $root/meta
  read only = yes
  valid users = root
[open]
  path = $root/open
  read only = yes
  guest ok = yes
  guest only = yes
CONF
password="brelvox-$$-share"
printf '%s\n%s\n' "$password" "$password" | smbpasswd -c "$root/smb.conf" -s -a root >/dev/null 2>&1 ||
  skip "smbpasswd could not add root to the private tdbsam"
setsid smbd --foreground --no-process-group --configfile="$root/smb.conf" >"$root/log/smbd.out" 2>&1 &
server=$!
tries=0
command -v nc >/dev/null 2>&1 || skip "nc not installed (package netcat-openbsd)"
until nc -z 127.0.0.1 445 2>/dev/null; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ] || ! kill -0 "$server" 2>/dev/null; then
    skip "smbd did not start: $(tail -n 3 "$root/log/smbd.out" | tr '\n' ' ')"
  fi
  sleep 0.1
done
BRELVOX_SMB_ROOT="$root" BRELVOX_SMB_USER=root BRELVOX_SMB_PASSWORD="$password" "$program"
