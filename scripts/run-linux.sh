#!/usr/bin/env bash
# Builds the Linux dialog program and starts it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux --target zanthe-speedtest
exec build/linux/zanthe-speedtest "$@"
