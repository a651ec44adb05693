#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a user gets:
# the installed tessctl-sim runs, the manual page renders without warnings
# and describes every option tessctl-sim has, the examples are there, and
# the Debian package holds the same files with its control fields set.
#
# usage: install.sh <tessctl-sim> <tessctl> <build dir>
set -euo pipefail
build=$(cd "$3" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

prefix="$tmp/prefix"
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 || {
  cat "$tmp/install.log" >&2; echo "FAIL: cmake --install" >&2; exit 1; }

# --- The installed programs.
for p in bin/tessctl bin/tessctl-sim bin/tessctl-scan bin/tessctl-mem; do
  [ -x "$prefix/$p" ] || fail "$p not installed as a program"
done
mkdir "$tmp/cwd"
status=0
(cd "$tmp/cwd" && "$prefix/bin/tessctl-sim" --none) >"$tmp/none.out" 2>"$tmp/none.err" || status=$?
[ "$status" -eq 255 ] || fail "tessctl-sim --none exited with $status, expected 255"
grep -q '^Tessaro (R) for DOS, Version 2.50$' "$tmp/none.out" || fail "no banner from tessctl-sim --none"
grep -q 'Could not find a Tessaro receiver at port 0$' "$tmp/none.out" ||
  fail "no not-found message from tessctl-sim --none: $(cat "$tmp/none.out")"
[ ! -s "$tmp/none.err" ] || fail "tessctl-sim --none wrote to stderr: $(cat "$tmp/none.err")"
# A run that ends with an error writes no settings file anywhere.
if find "$prefix" "$tmp/cwd" -iname 'tessctl.ini' | grep -q .; then
  fail "a failed run wrote a settings file"
fi

# --- The manual page, under both names.
mandir="$prefix/share/man/man1"
page=$(ls "$mandir"/tessctl.1* 2>/dev/null | head -1)
alias=$(ls "$mandir"/tessctl-sim.1* 2>/dev/null | head -1)
[ -n "$page" ] || { fail "no tessctl.1 in $mandir"; page=/nonexistent; }
[ -n "$alias" ] || { fail "no tessctl-sim.1 in $mandir"; alias=/nonexistent; }
for p in "$page" "$alias"; do
  [ -e "$p" ] || continue
  warnings=$(MANWIDTH=80 man -l --warnings -E UTF-8 "$p" 2>&1 >/dev/null || true)
  [ -z "$warnings" ] || fail "man -l $p warns: $warnings"
  MANWIDTH=80 man -l -E UTF-8 "$p" >"$tmp/page.txt" 2>/dev/null || fail "man -l $p failed"
  grep -q 'tessctl-sim' "$tmp/page.txt" || fail "$p does not render the page"
done
rendered="$tmp/page.txt"

# Every option tessctl-sim knows is described on the page, and every
# switch of the program's usage text.
"$prefix/bin/tessctl-sim" --help >"$tmp/help.txt" 2>&1 || true
options=$(grep -o -- '--[a-z][a-z-]*' "$tmp/help.txt" | sort -u)
[ -n "$options" ] || fail "tessctl-sim --help lists no options"
for option in $options; do
  grep -q -- "$option" "$rendered" || fail "the manual page does not describe $option"
done
status=0
(cd "$tmp/cwd" && "$prefix/bin/tessctl-sim" --none -- /?) >"$tmp/usage.txt" 2>&1 || status=$?
[ "$status" -eq 255 ] || fail "/? exited with $status"
switches=$(grep -o '^ *[/][A-Za-z?]*' "$tmp/usage.txt" | tr -d ' ' | sort -u)
[ -n "$switches" ] || fail "no usage text from /?"
for switch in $switches; do
  grep -qF -- "$switch" "$rendered" || fail "the manual page does not describe $switch"
done

# --- The examples.
examples="$prefix/share/doc/tessctl/examples"
[ -f "$examples/band.scene" ] || fail "band.scene not installed"
[ -f "$examples/live.scene" ] || fail "live.scene not installed"
# tessctl-scan's page renders without warnings and describes every option
# of its usage text.
scanpage=$(ls "$mandir"/tessctl-scan.1* 2>/dev/null | head -1)
if [ -z "$scanpage" ]; then
  fail "no tessctl-scan.1 in $mandir"
else
  warnings=$(MANWIDTH=80 man -l --warnings -E UTF-8 "$scanpage" 2>&1 >/dev/null || true)
  [ -z "$warnings" ] || fail "man -l $scanpage warns: $warnings"
  MANWIDTH=80 man -l -E UTF-8 "$scanpage" >"$tmp/scan-page.txt" 2>/dev/null || fail "man -l $scanpage failed"
  "$prefix/bin/tessctl-scan" --help >"$tmp/scan-help.txt" 2>&1 || fail "tessctl-scan --help failed"
  for option in $(grep -o -- '--[a-z][a-z-]*' "$tmp/scan-help.txt" | sort -u); do
    grep -q -- "$option" "$tmp/scan-page.txt" || fail "tessctl-scan's page does not describe $option"
  done
fi

# tessctl-mem's page the same way.
mempage=$(ls "$mandir"/tessctl-mem.1* 2>/dev/null | head -1)
if [ -z "$mempage" ]; then
  fail "no tessctl-mem.1 in $mandir"
else
  warnings=$(MANWIDTH=80 man -l --warnings -E UTF-8 "$mempage" 2>&1 >/dev/null || true)
  [ -z "$warnings" ] || fail "man -l $mempage warns: $warnings"
  MANWIDTH=80 man -l -E UTF-8 "$mempage" >"$tmp/mem-page.txt" 2>/dev/null || fail "man -l $mempage failed"
  "$prefix/bin/tessctl-mem" --help >"$tmp/mem-help.txt" 2>&1 || fail "tessctl-mem --help failed"
  for option in $(grep -o -- '--[a-z][a-z-]*' "$tmp/mem-help.txt" | sort -u); do
    grep -q -- "$option" "$tmp/mem-page.txt" || fail "tessctl-mem's page does not describe $option"
  done
fi

# --- The Debian package (a few seconds: shlibdeps and strip).
if command -v cpack >/dev/null && command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null; then
  if (cd "$build" && cpack -G DEB -B "$tmp/pkg") >"$tmp/cpack.log" 2>&1; then
    deb=$(ls "$tmp/pkg"/*.deb | head -1)
    dpkg-deb -c "$deb" >"$tmp/contents.txt"
    for f in ./usr/bin/tessctl ./usr/bin/tessctl-sim ./usr/bin/tessctl-scan ./usr/share/man/man1/tessctl.1 \
             ./usr/share/man/man1/tessctl-sim.1 ./usr/share/man/man1/tessctl-scan.1 \
             ./usr/bin/tessctl-mem ./usr/share/man/man1/tessctl-mem.1 \
             ./usr/share/doc/tessctl/examples/band.scene ./usr/share/doc/tessctl/examples/live.scene; do
      grep -q -- " $f" "$tmp/contents.txt" || fail "the package lacks $f"
    done
    for field in Package Version Maintainer Section Description Depends; do
      value=$(dpkg-deb -f "$deb" "$field")
      [ -n "$value" ] || fail "the package has no $field field"
    done
    dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "shlibdeps found no libc6 dependency"
    # The pictures' drivers are loaded at run time, so they are named by hand.
    dpkg-deb -f "$deb" Depends | grep -q 'plplot-driver-cairo' || fail "the package does not depend on plplot-driver-cairo"
    [ "$(dpkg-deb -f "$deb" Package)" = tessctl ] || fail "package name"
  else
    cat "$tmp/cpack.log" >&2
    fail "cpack -G DEB"
  fi
else
  echo "note: cpack or dpkg tools missing; the Debian package is not checked" >&2
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "install checks passed"
