#!/usr/bin/env bash
# tessctld's systemd unit passes systemd-analyze verify: the unit as it is
# configured for installation, with its ExecStart pointed at the binary of
# this build (verify needs the program to exist).
#
# usage: systemd_unit.sh <tessctl-sim> <tessctl> <build dir>
set -uo pipefail
build=$(cd "$3" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
unit="$build/systemd/tessctld.service"
if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: systemd-analyze is missing (Debian package systemd)"
  exit 0
fi
[ -f "$unit" ] || { echo "FAIL: $unit was not configured" >&2; exit 1; }
[ -x "$build/tessctld" ] || { echo "FAIL: $build/tessctld was not built" >&2; exit 1; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/systemd_unit.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

grep -q '^ExecStart=/.*/tessctld$' "$unit" || fail "unexpected ExecStart: $(grep '^ExecStart=' "$unit")"
sed "s|^ExecStart=.*|ExecStart=$build/tessctld|" "$unit" >"$tmp/tessctld.service"
# The Documentation= page is looked up with man: the checkout's page.
mkdir -p "$tmp/man/man1"
cp "$root/doc/tessctld.1" "$tmp/man/man1/"
if MANPATH="$tmp/man" systemd-analyze verify "$tmp/tessctld.service" >"$tmp/out" 2>&1; then
  :
else
  fail "systemd-analyze verify: $(cat "$tmp/out")"
fi
[ ! -s "$tmp/out" ] || fail "systemd-analyze verify said: $(cat "$tmp/out")"
# Not enabled by itself: nothing but the [Install] section names a target.
grep -q '^WantedBy=multi-user.target$' "$unit" || fail "no [Install] target"
for key in DynamicUser=yes NoNewPrivileges=yes ProtectSystem=strict ProtectHome=yes PrivateTmp=yes \
  'ReadWritePaths=-/run/lock/tessctl' 'SupplementaryGroups=dialout'; do
  grep -qx "$key" "$unit" || fail "the unit lacks $key"
done

[ "$failures" -eq 0 ] || exit 1
echo "systemd_unit: ok"
