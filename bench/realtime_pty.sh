#!/usr/bin/env bash
# Real-time runs over a pty: the virtual external unit served on a pty, the
# program on the wall clock with COM1 bridged to it. For a cold start and
# the warm start after it, prints the wall time next to the time the same
# run takes on the virtual clock (the protocol's own waits and wire times),
# and the CPU time the client used. Goals: wall close to virtual, CPU a small
# fraction of wall (below 5 %).
#
# usage: bench/realtime_pty.sh [build dir] [runs]
set -uo pipefail
build=${1:-build}
runs=${2:-3}
sim="$build/tessctl-sim"
[ -x "$sim" ] || { echo "no $sim (build tessctl-sim first)" >&2; exit 1; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/realtime_pty.XXXXXX")
server=
cleanup() {
  if [ -n "$server" ] && kill -0 "$server" 2>/dev/null; then kill -TERM "$server"; wait "$server" 2>/dev/null; fi
  exec 3<&- 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
switches=(/P:1 /F:100 /M:AM)
unit=(--model 266 --meter 42=100)

# The protocol's own time: the same runs on the virtual clock, read off the
# byte log's last time stamp (milliseconds).
virtual_ms() {  # log file
  awk '$1 ~ /^[0-9.]+$/ { t = $1 } END { printf "%.0f", t }' "$1"
}
timeout 60 "$sim" "${unit[@]}" --at com1 --state "$tmp/v.state" --log "$tmp/vcold.log" \
  --program "$tmp/V.EXE" -- "${switches[@]}" >/dev/null
timeout 60 "$sim" "${unit[@]}" --at com1 --state "$tmp/v.state" --log "$tmp/vwarm.log" \
  --program "$tmp/V.EXE" -- "${switches[@]}" >/dev/null
vcold=$(virtual_ms "$tmp/vcold.log")
vwarm=$(virtual_ms "$tmp/vwarm.log")

TIMEFORMAT='%R %U %S'
timed() {  # name: runs the client once, prints "wall user sys"
  { time timeout 60 "$sim" --realtime --program "$tmp/T.EXE" --tty "com1=$tmp/unit" -- "${switches[@]}" \
      >"$tmp/$1.out" 2>"$tmp/$1.err"; } 2>&1
}

printf '%-6s %10s %10s %10s %10s %8s\n' run virtual_ms wall_ms user_ms sys_ms cpu_%
for i in $(seq "$runs"); do
  rm -f "$tmp/unit" "$tmp/ready" "$tmp/T.state"
  mkfifo "$tmp/ready"
  timeout 120 "$sim" --serve-pty "$tmp/unit" "${unit[@]}" >"$tmp/ready" 2>"$tmp/serve.err" &
  server=$!
  exec 3<"$tmp/ready"
  read -r -t 20 _ <&3 || { echo "server did not start" >&2; cat "$tmp/serve.err" >&2; exit 1; }
  for kind in cold warm; do
    read -r wall user sys < <(timed "$kind")
    virtual=$vcold
    [ "$kind" = warm ] && virtual=$vwarm
    awk -v k="$kind" -v v="$virtual" -v w="$wall" -v u="$user" -v s="$sys" 'BEGIN {
      printf "%-6s %10d %10.0f %10.0f %10.0f %8.2f\n", k, v, w * 1000, u * 1000, s * 1000, (u + s) * 100 / w }'
  done
  kill -TERM "$server"
  wait "$server" 2>/dev/null
  server=
  exec 3<&-
done
