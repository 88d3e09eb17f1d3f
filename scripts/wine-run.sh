#!/usr/bin/env bash
# Runs a Windows x86_64 program under wine64 with the project's own prefix, quietly.
# Used as the cross-compiling emulator of the win64 build, so ctest runs Windows tests through it.
# `wine-run.sh --server ARGS` runs the prefix's wineserver instead (for instance `--server -k`).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ "${1:-}" = "--server" ]; then
  shift
  exec /usr/lib/wine/wineserver "$@"
fi
exec /usr/lib/wine/wine64 "$@"
