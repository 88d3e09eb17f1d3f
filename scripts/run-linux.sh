#!/usr/bin/env bash
# Builds the Linux dialog program and starts it: installs only the Debian 12 packages that this
# needs, and builds the program alone (no tests, no benchmarks).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/install-deps.sh --run-only
cmake --preset linux -DZANTHE_BUILD_TESTS=OFF -DZANTHE_BUILD_BENCH=OFF >/dev/null
cmake --build --preset linux --target zanthe-speedtest
exec build/linux/zanthe-speedtest "$@"
