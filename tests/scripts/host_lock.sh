#!/usr/bin/env bash
# One process at a time per receiver. The virtual external unit is served on
# a pty; while one run (tessctl, or tessctl-sim in real time) drives it, a
# second run on the same device is refused at once with the holder named and
# exit 255, sends the device nothing, and the first run completes intact.
# Then the card: a base whose lock another process holds is left untouched
# (run without privileges, so that no real port could be reached even if
# the lock failed). Locks go to a directory of the test's own
# (TESSCTL_LOCK_DIR).
#
# usage: host_lock.sh <tessctl-sim> <tessctl> <build dir>
set -uo pipefail
sim=$1
host=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/host_lock.XXXXXX")
server=
holder=
cleanup() {
  for p in $server $holder; do
    if kill -0 "$p" 2>/dev/null; then
      kill -TERM "$p" 2>/dev/null
      wait "$p" 2>/dev/null
    fi
  done
  exec 3<&- 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
show() { for f in "$@"; do echo "--- $f" >&2; cat "$f" >&2 2>/dev/null; echo >&2; done; }

chmod 755 "$tmp"
mkdir -m 0755 "$tmp/locks"
export TESSCTL_LOCK_DIR=$tmp/locks
# Each program in a directory of its own. tessctl keeps its settings in
# $XDG_CONFIG_HOME/tessctl (each run below has its own, in $tmp), tessctl-sim
# beside its --program.
mkdir "$tmp/a" "$tmp/b"
cp "$host" "$tmp/a/tessctl"
cp "$host" "$tmp/b/tessctl"
chmod -R a+rX "$tmp/a" "$tmp/b"

link="$tmp/unit"
mkfifo "$tmp/ready"
timeout 120 "$sim" --serve-pty "$link" --model 266 --meter 42=100 --log "$tmp/unit.log" \
  >"$tmp/ready" 2>"$tmp/serve.err" &
server=$!
exec 3<"$tmp/ready"
if ! read -r -t 20 _ <&3; then
  show "$tmp/serve.err"
  echo "FAIL: the server did not get ready" >&2
  exit 1
fi
lockfile="$tmp/locks/tessctl-tty-$(readlink -f "$link" | sed 's|^/dev/||; s|/|_|g').lock"

# Waits until the lock file names a holder (it has taken the lock) and puts
# its pid in $owner. The first run is started under timeout, so the holder
# is timeout's child.
await_lock() {
  owner=
  for _ in $(seq 1 400); do
    owner=$(cut -d' ' -f1 "$lockfile" 2>/dev/null)
    [ -n "$owner" ] && [ "$(ps -o ppid= -p "$owner" 2>/dev/null | tr -d ' ')" = "$1" ] && return 0
    sleep 0.01
  done
  return 1
}

# first: the command that holds the unit; second: the one refused.
pair() {  # name holder-program first-command... :: second-command...
  local name=$1 holdername=$2 first=() second=() pid status
  shift 2
  while [ "$1" != "::" ]; do first+=("$1"); shift; done
  shift
  second=("$@")
  XDG_CONFIG_HOME=$tmp/$name.1.config timeout 60 "${first[@]}" >"$tmp/$name.1.out" 2>"$tmp/$name.1.err" &
  pid=$!
  if ! await_lock "$pid"; then
    fail "$name: the first run never took the lock"
    wait "$pid"
    return
  fi
  status=0
  XDG_CONFIG_HOME=$tmp/$name.2.config timeout 60 "${second[@]}" >"$tmp/$name.2.out" 2>"$tmp/$name.2.err" || status=$?
  [ "$status" -eq 255 ] || fail "$name: the second run exited with $status, expected 255"
  local expect="COM1 ($link): in use by $holdername (pid $owner)"
  [ "$(cat "$tmp/$name.2.err")" = "$(basename "${second[0]}"): $expect" ] ||
    fail "$name: second run's stderr: $(cat "$tmp/$name.2.err")"
  # Nothing was sent: no serial bytes in the trace, no settings file.
  grep -q 'Could not find a Tessaro receiver at port 1$' "$tmp/$name.2.out" || fail "$name: second run's output"
  if grep -Eq '[0-9a-f]{2}, ' "$tmp/$name.2.out"; then fail "$name: the second run sent bytes: $(cat "$tmp/$name.2.out")"; fi
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 48 ] || { fail "$name: the first run exited with $status, expected 48"; show "$tmp/$name.1.out" "$tmp/$name.1.err"; }
  grep -q 'A TQ-1000e was found at port 3f8$' "$tmp/$name.1.out" || fail "$name: first run: no model line"
  grep -q 'DumpSettings: ' "$tmp/$name.1.out" || fail "$name: first run did not close the receiver"
  [ ! -s "$tmp/$name.1.err" ] || fail "$name: first run complained: $(cat "$tmp/$name.1.err")"
}

pair one-shots tessctl "$tmp/a/tessctl" --tty "com1=$link" /P:1 /F:100 /M:AM :: \
  "$tmp/b/tessctl" --tty "com1=$link" /P:1 /F:100 /M:AM
pair sim-first tessctl-sim "$sim" --program "$tmp/a/TESSCTL.EXE" --tty "com1=$link" -- /P:1 /F:100 /M:AM :: \
  "$tmp/b/tessctl" --tty "com1=$link" /P:1 /F:100 /M:AM
pair host-first tessctl "$tmp/a/tessctl" --tty "com1=$link" /P:1 /F:100 /M:AM :: \
  "$sim" --program "$tmp/b/TESSCTL.EXE" --tty "com1=$link" -- /P:1 /F:100 /M:AM
for f in "$tmp/b/tessctl.ini" "$tmp"/*.2.config/tessctl/tessctl.ini; do
  [ ! -e "$f" ] || fail "a refused run wrote a settings file: $f"
done
# The runs that had the unit kept their settings where tessctl keeps them.
[ -s "$tmp/one-shots.1.config/tessctl/tessctl.ini" ] || fail "the first one-shot run kept no settings"
# Once the holder has gone, the next run has the unit (a warm start).
status=0
XDG_CONFIG_HOME=$tmp/after.config timeout 60 "$tmp/b/tessctl" --tty "com1=$link" /P:1 /F:100 /M:AM \
  >"$tmp/after.out" 2>"$tmp/after.err" || status=$?
[ "$status" -eq 48 ] || { fail "the run after the others exited with $status"; show "$tmp/after.out" "$tmp/after.err"; }

# A FIFO planted at the device's note: refused at once, with the path.
status=0
rm -f "$lockfile"
mkfifo -m 600 "$lockfile"
timeout 60 "$tmp/b/tessctl" --tty "com1=$link" /P:1 /F:100 >"$tmp/fifo.out" 2>"$tmp/fifo.err" || status=$?
[ "$status" -eq 255 ] || fail "FIFO note: exited with $status, expected 255"
[ "$(cat "$tmp/fifo.err")" = "tessctl: COM1 ($link): lock file $lockfile is a FIFO" ] ||
  fail "FIFO note: stderr: $(cat "$tmp/fifo.err")"
rm -f "$lockfile"

# The card: base 180 held by another process, whose pid the lock file names.
# A card's lock is root's, so the run is root's, but without any capability:
# no real port could be reached even if the lock failed.
runner=()
if [ "$(id -u)" -eq 0 ]; then
  if command -v setpriv >/dev/null && setpriv --inh-caps=-all --bounding-set=-all true 2>/dev/null; then
    runner=(setpriv --no-new-privs --inh-caps=-all --bounding-set=-all)
  else
    runner=(skip)
  fi
fi
if [ "${runner[0]:-}" = skip ] || ! command -v flock >/dev/null; then
  echo "SKIP: card lock (cannot run tessctl unprivileged, or no flock)"
else
  card="$tmp/locks/tessctl-card-180.lock"
  # The holder: a process that locks the file, writes its pid and name into
  # it and sleeps with the lock (the descriptor lives on through exec).
  bash -c 'umask 077; exec 9>>"$1"; flock 9; echo "$$ tessctld" >"$1"; exec sleep 60' _ "$card" </dev/null >/dev/null 2>&1 &
  holder=$!
  for _ in $(seq 1 400); do ! flock -n "$card" true 2>/dev/null && [ -s "$card" ] && break; sleep 0.01; done
  status=0
  (cd "$tmp/b" && XDG_CONFIG_HOME=$tmp/card.config timeout 60 "${runner[@]}" "$tmp/b/tessctl" /P:180 /F:7.05) \
    >"$tmp/card.out" 2>"$tmp/card.err" || status=$?
  [ "$status" -eq 255 ] || fail "card: exited with $status, expected 255"
  # One line, and the port grant was never asked for: nothing was touched.
  [ "$(cat "$tmp/card.err")" = "tessctl: card at port 180: in use by tessctld (pid $holder)" ] ||
    fail "card: stderr: $(cat "$tmp/card.err")"
  grep -q 'Could not find a Tessaro receiver at port 180$' "$tmp/card.out" || fail "card: output: $(cat "$tmp/card.out")"
  kill -TERM "$holder"
  wait "$holder" 2>/dev/null
  holder=
fi

[ "$failures" -eq 0 ] || exit 1
echo "host_lock: ok"
