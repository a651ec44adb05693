#!/usr/bin/env bash
# Scans the sample band with tessctl-scan on the virtual receiver and checks
# its step CSV against the scene file: every station of the scanned range
# (heard in the scanned mode) shows as a peak at its own frequency with its
# level, and the rest of the range reads the noise floor. One scan on a
# first-series receiver (medium wave, AM), one on a third-series receiver
# (FM broadcast, wide FM). Then the receiver a scan leaves behind
# warm-starts the next one-shot run.
#
# usage: example_scan.sh <tessctl-sim> <tessctl> <build dir>
set -euo pipefail
sim=$1
scan="$(cd "$3" && pwd)/tessctl-scan"
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
scene="$root/examples/band.scene"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/example_scan.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failures=0

# check_scan CSV MODE START STOP STEP: compares the CSV with the scene.
check_scan() {
  local csv=$1 mode=$2 start=$3 stop=$4 step=$5
  awk -v mode="$mode" -v start="$start" -v stop="$stop" -v step="$step" -v tol=3 '
    FNR == 1 && NR != 1 { inscene = 0 }
    NR == FNR {                      # the scene
      sub(/#.*/, "")
      if (NF == 0) next
      if ($1 == "noise") { noise = $2; next }
      heard = (NF < 4)
      n = split(tolower($4), m, ",")
      for (i = 1; i <= n; i++) if (m[i] == mode) heard = 1
      if (heard && $1 >= start && $1 <= stop) { ns++; sf[ns] = $1; sb[ns] = $2; sl[ns] = $3 }
      allf[++na] = $1; allb[na] = $2
      next
    }
    FNR == 1 { if ($0 != "time,sweep,frequency_hz,level,refused") { print "bad CSV header: " $0; bad++ } ; next }
    { split($0, v, ","); rows++; cf[rows] = v[3]; cl[rows] = v[4]; if (v[5] != 0) { print "refused step at " v[3]; bad++ } }
    END {
      if (noise == "") noise = 5
      if (rows != int((stop - start) / step) + 1) { print "CSV has " rows " rows"; bad++ }
      if (ns < 2) { print "the range holds fewer than two stations"; bad++ }
      for (s = 1; s <= ns; s++) {
        # The grid point nearest the station, and the peak around it.
        best = 0; bestd = 1e18
        for (r = 1; r <= rows; r++) { d = cf[r] - sf[s]; if (d < 0) d = -d; if (d < bestd) { bestd = d; best = r } }
        if (bestd > sb[s] / 2) { print "no scan step falls inside the station at " sf[s]; bad++; continue }
        at = cl[best]
        if (at < sl[s] - tol || at > sl[s] + tol) {
          print "station " sf[s] " (level " sl[s] ") reads " at " at " cf[best]; bad++
        }
        for (r = 1; r <= rows; r++) {
          d = cf[r] - sf[s]; if (d < 0) d = -d
          if (d <= sb[s] / 2 + 2 * step && cl[r] > at) {
            print "the peak near " sf[s] " is at " cf[r] " (" cl[r] "), not at the station (" at ")"; bad++
          }
        }
      }
      # Away from every station (of any mode) the meter shows the floor.
      quiet = 0
      for (r = 1; r <= rows; r++) {
        near = 0
        for (a = 1; a <= na; a++) { d = cf[r] - allf[a]; if (d < 0) d = -d; if (d <= allb[a] / 2 + step) near = 1 }
        if (near) continue
        quiet++
        if (cl[r] > noise + tol) { print "off-station " cf[r] " reads " cl[r] " above the floor " noise; bad++ }
      }
      if (quiet == 0) { print "no off-station point to check"; bad++ }
      if (bad) exit 1
    }' "$scene" "$csv"
}

# run_scan NAME MODEL MODE START STOP STEP (in Hz)
run_scan() {
  local name=$1 model=$2 mode=$3 start=$4 stop=$5 step=$6
  local csv="$tmp/$name.csv"
  if ! "$scan" --sim --scene "$scene" --model "$model" --mode "$mode" --start "${start}Hz" --stop "${stop}Hz" \
        --step "${step}Hz" --csv "$csv" --spectrum "$tmp/$name.svg" >"$tmp/$name.out" 2>"$tmp/$name.err"; then
    echo "FAIL: scan $name: $(tail -5 "$tmp/$name.err")" >&2
    failures=$((failures + 1))
    return
  fi
  if ! out=$(check_scan "$csv" "$mode" "$start" "$stop" "$step"); then
    echo "FAIL: scan $name:" >&2
    echo "$out" >&2
    failures=$((failures + 1))
  fi
  grep -q '<svg' "$tmp/$name.svg" || { echo "FAIL: scan $name drew no picture" >&2; failures=$((failures + 1)); }
}

run_scan mw 266 am 531000 1602000 9000
run_scan fm 532 fmw 87500000 108000000 100000

# The scan closes the receiver properly: the next one-shot run finds it
# running, and the receiver answers the program's first question (0x07,
# still running?) with 1.
state="$tmp/rx.state"
"$scan" --sim --scene "$scene" --state "$state" --mode am --start 900k --stop 918k --step 9k >/dev/null
"$sim" --scene "$scene" --state "$state" --log "$tmp/next.log" -- /F:909k /M:AM /Q >/dev/null || true
first_answer=$(awk '/ > 07$/ { asked = 1; next } asked && / < / { print $3; exit }' "$tmp/next.log")
if [ "$first_answer" != "01" ]; then
  echo "FAIL: the run after a scan did not start warm (0x07 answered '$first_answer')" >&2
  failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures scan check(s) failed" >&2
  exit 1
fi
echo "scan checks passed"
