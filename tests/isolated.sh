#!/usr/bin/env bash
# Runs one test command in a home of its own: HOME, XDG_CONFIG_HOME,
# XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME and the lock directory
# (TESSCTL_LOCK_DIR) all point into a fresh temporary directory, removed
# afterwards. Whatever a test, the programs it starts or a browser it drives
# write there, the real user's settings, data and browser profile are never
# read or touched. ctest starts every test through this.
#   isolated.sh COMMAND [ARG...]
set -uo pipefail
top=$(mktemp -d "${TMPDIR:-/tmp}/tess-test.XXXXXX") || exit 1
trap 'rm -rf "$top"' EXIT
mkdir -p "$top/home/.config" "$top/home/.local/share" "$top/home/.cache" "$top/home/.local/state"
# Like the installed lock directory: nobody else may write there.
mkdir -m 0755 "$top/locks"
export HOME=$top/home
export XDG_CONFIG_HOME=$top/home/.config
export XDG_DATA_HOME=$top/home/.local/share
export XDG_CACHE_HOME=$top/home/.cache
export XDG_STATE_HOME=$top/home/.local/state
export TESSCTL_LOCK_DIR=$top/locks
"$@"
