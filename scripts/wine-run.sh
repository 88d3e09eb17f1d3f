#!/usr/bin/env bash
# Runs a Windows x86_64 program under wine64 with the project's own prefix, quietly.
# Used as the cross-compiling emulator of the win64 build, so ctest runs Windows tests through it.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
exec /usr/lib/wine/wine64 "$@"
