#!/usr/bin/env bash
# tessctl on a host without a receiver: it searches the card bases and the
# serial ports it may use, finds nothing, and ends as the program does.
#
# It runs ONLY as an unprivileged user, never as root: when this script runs
# as root it drops to nobody with no capabilities, so that tessctl gets
# neither port access nor the host's serial devices. If that cannot be made
# sure, the test is skipped rather than touching real hardware.
#
# usage: host_nohw.sh <tessctl-sim> <tessctl> <build dir>
set -uo pipefail
host=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/host_nohw.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# A copy in a directory of its own, reachable by an unprivileged user; its
# settings file would go beside it.
chmod 755 "$tmp"
cp "$host" "$tmp/tessctl"
chmod 755 "$tmp/tessctl"

runner=()
if [ "$(id -u)" -eq 0 ]; then
  if ! command -v setpriv >/dev/null; then
    echo "SKIP: running as root and setpriv is missing; tessctl is never run as root"
    exit 0
  fi
  runner=(setpriv --reuid=nobody --regid=nogroup --clear-groups --no-new-privs --inh-caps=-all)
  if setpriv --bounding-set=-all true 2>/dev/null; then runner+=(--bounding-set=-all); fi
  if ! "${runner[@]}" true; then
    echo "SKIP: cannot drop to nobody; tessctl is never run as root"
    exit 0
  fi
  if [ "$("${runner[@]}" id -u)" -eq 0 ]; then
    echo "SKIP: still root after setpriv"
    exit 0
  fi
fi
# The unprivileged user must not be able to open any serial device.
for dev in /dev/ttyS0 /dev/ttyS1 /dev/ttyS2 /dev/ttyS3; do
  if [ -e "$dev" ] && "${runner[@]}" test -r "$dev" -o -w "$dev" 2>/dev/null; then
    echo "SKIP: $dev is open to this user; tessctl would touch a real serial port"
    exit 0
  fi
done

status=0
(cd "$tmp" && timeout 120 "${runner[@]}" "$tmp/tessctl") >"$tmp/out" 2>"$tmp/err" || status=$?
[ "$status" -eq 255 ] || fail "tessctl exited with $status, expected 255"
grep -q '^Tessaro (R) for DOS, Version 2.50$' "$tmp/out" || fail "no banner"
grep -q 'Could not find a Tessaro receiver at port 0$' "$tmp/out" || fail "no not-found message: $(cat "$tmp/out")"
# Why the card ports were out of reach is said on standard error, once.
[ "$(grep -c 'no access to I/O ports 0x180-0x1bf' "$tmp/err")" -eq 1 ] ||
  fail "no single port-access message on stderr: $(cat "$tmp/err")"
if grep -q 'no access to I/O ports' "$tmp/out"; then fail "a host diagnostic went to standard output"; fi
[ ! -e "$tmp/tessctl.ini" ] || fail "a failed run wrote a settings file"

[ "$failures" -eq 0 ] || { cat "$tmp/out" "$tmp/err" >&2; exit 1; }
echo "host_nohw: ok"
