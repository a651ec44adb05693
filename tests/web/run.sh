#!/usr/bin/env bash
# Runs one browser test (tests/web/NAME.mjs) against tessctld's panel on the
# virtual receiver, in the installed Chromium. Exit 77 (skipped) when Node.js,
# Chromium or the test's node modules (scripts/deps installs them) are missing.
#   run.sh TEST.mjs TESSCTLD
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
command -v node >/dev/null || { echo "skipped: no node"; exit 77; }
command -v chromium >/dev/null || { echo "skipped: no chromium on PATH"; exit 77; }
[ -d "$here/node_modules/playwright-core" ] || { echo "skipped: run 'npm ci' in tests/web"; exit 77; }
# A home of its own for each test: tessctld, Chromium and anything they
# start never see the user's.
home=$(mktemp -d "${TMPDIR:-/tmp}/tess-web-home.XXXXXX")
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache
status=0
node "$1" "$2" || status=$?
exit "$status"
