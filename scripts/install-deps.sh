#!/usr/bin/env bash
# Installs every Debian 12 package that building and testing the project needs. Idempotent and
# quick when everything is there: apt-get runs only for packages that are missing.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ make python3 nlohmann-json3-dev
  # tests and fuzzing
  libgtest-dev googletest clang libclang-rt-14-dev
  # the Linux dialog program
  qt6-base-dev fonts-noto-cjk
  # the Windows programs: cross-compilers, and wine64 + a virtual display to run the x86_64 build.
  # Never wine32: this kernel cannot run 32-bit code, and the wine wrapper would pick it.
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64 xvfb xauth x11-apps
  # the two-host test and the benchmarks
  iproute2 iperf3 procps
  # rendering the speed charts in the tests
  librsvg2-bin
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
