#!/usr/bin/env bash
# Runs a command with an X display: the one the caller has, or else a private Xvfb screen.
set -euo pipefail
if [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
