#!/usr/bin/env bash
# End to end over a real pty: the virtual external unit served on a pty of its
# own (tessctl-sim --serve-pty), and the program on the emulated PC with COM1
# bridged to that pty through the host's terminal layer (--realtime --tty).
# The first run cold-starts the unit; the second finds it running. Every
# process runs under a time-out and everything is removed at the end.
#
# usage: host_pty.sh <tessctl-sim> <tessctl> <build dir>
set -uo pipefail
sim=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/host_pty.XXXXXX")
server=
cleanup() {
  if [ -n "$server" ] && kill -0 "$server" 2>/dev/null; then
    kill -TERM "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  exec 3<&- 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
show() { for f in "$@"; do echo "--- $f" >&2; cat "$f" >&2 2>/dev/null; echo >&2; done; }

link="$tmp/unit"
mkfifo "$tmp/ready"
timeout 120 "$sim" --serve-pty "$link" --model 266 --meter 42=100 --state "$tmp/unit.state" \
  --log "$tmp/unit.log" >"$tmp/ready" 2>"$tmp/serve.err" &
server=$!
# The server says it is ready on its standard output once the link is there.
exec 3<"$tmp/ready"
if ! read -r -t 20 line <&3; then
  show "$tmp/serve.err"
  echo "FAIL: the server did not get ready" >&2
  exit 1
fi
case "$line" in
  "serving the external unit on /dev/pts/"*" as $link") ;;
  *) fail "unexpected ready line: $line" ;;
esac
[ -L "$link" ] || fail "$link is not a symbolic link to the pty"

# The unit sees a client go only on its next look at the pty; a client that
# opened it before then would be taken for the one that left and find the line
# as that one left it. So each run waits until the unit has ended the last
# session (polled, for as long as a loaded machine may need).
sessions=0
session_ended() {
  sessions=$((sessions + 1))
  local i
  for i in $(seq 2000); do
    grep -q "session $sessions ended" "$tmp/serve.err" 2>/dev/null && return 0
    sleep 0.01
  done
  fail "the unit did not end session $sessions"
  show "$tmp/serve.err"
  return 1
}

run() {  # name option...
  local name=$1 status=0
  shift
  timeout 60 "$sim" "$@" --program "$tmp/TESSCTL.EXE" --tty "com1=$link" -- /P:1 /F:100 /M:AM \
    >"$tmp/$name.out" 2>"$tmp/$name.err" || status=$?
  echo "$status"
}

status=$(run cold --realtime)
[ "$status" -eq 48 ] || { fail "first run exited with $status, expected 48"; show "$tmp/cold.out" "$tmp/cold.err"; }
grep -q 'A TQ-1000e was found at port 3f8$' "$tmp/cold.out" || fail "first run: no model line"
# A cold start resets the link and switches it to 38400 baud.
grep -q '0d, ae, 03, ' "$tmp/cold.out" || fail "first run did not cold-start the unit"
grep -q 'SetFrequency(100000000): ' "$tmp/cold.out" || fail "first run did not tune"
session_ended

# --tty brings the real clock and fits the port it names by itself.
status=$(run warm --com-ports 2)
[ "$status" -eq 48 ] || { fail "second run exited with $status, expected 48"; show "$tmp/warm.out" "$tmp/warm.err"; }
grep -q 'A TQ-1000e was found at port 3f8$' "$tmp/warm.out" || fail "second run: no model line"
if grep -q '0d, ae, 03, ' "$tmp/warm.out"; then fail "second run reset the unit instead of a warm start"; fi
session_ended
# A search finds the unit behind the tty: --tty without --at puts no virtual
# card on the bus to be found first.
status=0
timeout 60 "$sim" --program "$tmp/TESSCTL.EXE" --tty "com1=$link" -- /F:100 /M:AM \
  >"$tmp/search.out" 2>"$tmp/search.err" || status=$?
[ "$status" -eq 48 ] || { fail "search run exited with $status, expected 48"; show "$tmp/search.out" "$tmp/search.err"; }
grep -q 'A TQ-1000e was found at port 3f8$' "$tmp/search.out" || fail "search run did not find the unit on COM1"
session_ended

for r in cold warm search; do
  [ ! -s "$tmp/$r.err" ] || fail "$r run complained: $(cat "$tmp/$r.err")"
done

kill -TERM "$server"
status=0
wait "$server" || status=$?
server=
[ "$status" -eq 0 ] || { fail "the server exited with $status after SIGTERM"; show "$tmp/serve.err"; }
[ ! -e "$link" ] && [ ! -L "$link" ] || fail "the server left $link behind"
[ -s "$tmp/unit.state" ] || fail "the server saved no state"
# Every session reached the one unit (its log is complete once it has ended).
[ "$(grep -c '^# client connected' "$tmp/unit.log")" -eq 3 ] || fail "the unit did not see three sessions"

[ "$failures" -eq 0 ] || exit 1
echo "host_pty: ok"
