#!/usr/bin/env bash
# with_dpi.sh DPI RUNNER COMMAND...: sets the display of the wine prefix in WINEPREFIX to DPI
# (LogPixels, read by every program that starts later) through RUNNER, the build's wine, then runs
# COMMAND. The prefix is one of its own, so the setting stays with it and no other test sees it.
set -euo pipefail
dpi=$1
runner=$2
shift 2
# The user's value is the one wine reads (as winecfg's screen resolution setting writes it).
"$runner" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null
exec "$@"
