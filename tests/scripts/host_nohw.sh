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
# settings file would go to $XDG_CONFIG_HOME/tessctl, here in $tmp.
chmod 755 "$tmp"
export XDG_CONFIG_HOME=$tmp/config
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

mkdir -m 1777 "$tmp/locks"
export TESSCTL_LOCK_DIR=$tmp/locks
status=0
(cd "$tmp" && timeout 120 "${runner[@]}" "$tmp/tessctl") >"$tmp/out" 2>"$tmp/err" || status=$?
[ "$status" -eq 255 ] || fail "tessctl exited with $status, expected 255"
grep -q '^Tessaro (R) for DOS, Version 2.50$' "$tmp/out" || fail "no banner"
grep -q 'Could not find a Tessaro receiver at port 0$' "$tmp/out" || fail "no not-found message: $(cat "$tmp/out")"
# Why the card ports were out of reach is said on standard error, once.
[ "$(grep -c 'no access to I/O ports 0x180-0x1bf' "$tmp/err")" -eq 1 ] ||
  fail "no single port-access message on stderr: $(cat "$tmp/err")"
if grep -q 'no access to I/O ports' "$tmp/out"; then fail "a host diagnostic went to standard output"; fi
# The capability hint names the program file as it is installed.
if grep -q 'not root and no CAP_SYS_RAWIO' "$tmp/err"; then
  grep -q "sudo setcap cap_sys_rawio+ep $tmp/tessctl)" "$tmp/err" || fail "the setcap hint does not name $tmp/tessctl"
fi
# A serial device this user may not open is skipped (no bytes are sent to
# it) and said with the way to get access.
for dev in /dev/ttyS0 /dev/ttyS1 /dev/ttyS2 /dev/ttyS3; do
  if [ -c "$dev" ] && grep -q "($dev): permission denied" "$tmp/err"; then
    grep -q "($dev): permission denied.*usermod -aG\|($dev): permission denied.*administrator" "$tmp/err" ||
      fail "no hint for $dev: $(cat "$tmp/err")"
  fi
done
if grep -Eq '[0-9a-f]{2}, ' "$tmp/out"; then fail "bytes were sent to a serial port: $(cat "$tmp/out")"; fi

# A device given with --tty that is not there: named, and nothing is sent.
status=0
(cd "$tmp" && timeout 60 "${runner[@]}" "$tmp/tessctl" --tty "com2=$tmp/ttyUSB9" /P:2) >"$tmp/out2" 2>"$tmp/err2" || status=$?
[ "$status" -eq 255 ] || fail "--tty to a missing device: exited with $status, expected 255"
[ "$(cat "$tmp/err2")" = "tessctl: COM2 ($tmp/ttyUSB9): no such device (is the adapter plugged in? another device is chosen with --tty com2=PATH)" ] ||
  fail "--tty to a missing device: stderr: $(cat "$tmp/err2")"
grep -q 'Could not find a Tessaro receiver at port 2$' "$tmp/out2" || fail "--tty to a missing device: output: $(cat "$tmp/out2")"
if grep -Eq '[0-9a-f]{2}, ' "$tmp/out2"; then fail "bytes were sent to a missing device: $(cat "$tmp/out2")"; fi
for f in "$tmp/tessctl.ini" "$XDG_CONFIG_HOME/tessctl/tessctl.ini"; do
  [ ! -e "$f" ] || fail "a failed run wrote a settings file: $f"
done

[ "$failures" -eq 0 ] || { cat "$tmp/out" "$tmp/err" >&2; exit 1; }
echo "host_nohw: ok"
