#!/usr/bin/env bash
# The bash completion of the package's programs: options before the
# switches, the switches and their values, --tty's device mapping.
#
# usage: completion.sh <tessctl-sim> <tessctl> <build dir>
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ ! -r /usr/share/bash-completion/bash_completion ]; then
  echo "SKIP: bash-completion is not installed"
  exit 0
fi
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Completes the command line $1 (the cursor at its end) and prints the
# candidates, one per line, sorted.
complete_line() {
  bash --norc --noprofile -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    line=$2
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    registered=$(complete -p "${COMP_WORDS[0]}")
    fn=${registered#*-F }
    fn=${fn%% *}
    # bash splits words at ":" and "=" as readline would.
    "$fn" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]:-}"
    printf "%s\n" "${COMPREPLY[@]}" | sort
  ' _ "$root/completion/tessctl" "$1"
}

check() {  # line expected-candidates...
  local line=$1
  shift
  local got expected
  got=$(complete_line "$line" | tr '\n' ' ')
  expected=$(printf "%s\n" "$@" | sort | tr '\n' ' ')
  [ "$got" = "$expected" ] || fail "\"$line\": got [$got], expected [$expected]"
}

check "tessctl --v" --version
check "tessctl --t" --tty
check "tessctl --tty c" com1= com2= com3= com4=
# Readline completes after the ":" (a word break), so the candidates are
# the values alone.
check "tessctl /M:F" FMN FMW FMM FM6
check "tessctl /POW:" ON OFF
check "tessctl /F:7.05 /Q" /Q
# After a switch, options are the program's switches no more.
check "tessctl /Q --" 
check "tessctl-sim --model 5" 512 522 527 532 562 582
check "tessctl-sim --at com" com1 com2 com3 com4
check "tessctl-sim --fa" --fault
check "tessctl-sim -- /M:L" LSB
check "tessctld --p" --port
check "tessctld --sim --mo" --model
check "tessctld --sim --l" --listen --log
check "tessctl-scan --mode F" FMN FMW FMM FM6
check "tessctl-scan --st" --start --stop --step
check "tessctl-scan --sim --mod" --mode --model
check "tessctl-mem " list add remove import export
check "tessctl-mem ex" export
check "tessctl-mem export --format " chirp gqrx csv
check "tessctl-mem add --mode F" FMN FMW FMM FM6
check "tessctl-mem add --l" --lockout
check "tessctl-mem --file x.csv list --" --group

[ "$failures" -eq 0 ] || exit 1
echo "completion: ok"
