#!/usr/bin/env bash
# The whole check of the project, from a fresh Debian 12 machine: installs what is missing, builds
# every preset and runs every test (Linux plain, ASan+UBSan and TSan, the plain one with the
# Kubernetes manifests rendered and validated offline, which needs the npm registry or npm's cache
# once; the fuzz targets for a bounded time; the Windows x86_64 build under wine64 with a virtual
# display; the Windows i686 release build, its exports checked and its tests run under 32-bit wine
# through qemu user-mode; the Debian package and the Windows zips, installed and run as users
# would; the CLI's container image, loaded into podman and run as a mesh of containers).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/install-deps.sh

jobs=$(nproc)
# The tests under wine wait on program start-ups and on their --seconds more than they compute
# (about 60 % of two cores busy with two at a time): they run one more at a time than there are
# processors.
wine_jobs=$((jobs + 1))
step() { printf '\n=== [%s] %s\n' "$(date +%T)" "$*"; }
# Every step runs even when an earlier one failed, so that one run shows every failure; the
# script fails at the end if any step did.
failed=()
check() {
  local name=$1; shift
  if ! "$@"; then failed+=("$name"); fi
}

# A preset's tests under wine, through its runner (wine-run.sh or wine32-run.sh). A wine program
# starts its prefix's wineserver and services on first use; several tests starting at once then
# waited on that for over a minute. A persistent server, started and warmed before the tests, is
# shared by them and ended after them, whatever they returned.
wine_tests() {
  local preset=$1 runner=$2 status=0
  "$runner" --server -k 2>/dev/null || true
  "$runner" --server -p </dev/null >/dev/null 2>&1 || true
  "$runner" "build/$preset/zanthe-speedtest-cli.exe" --version >/dev/null 2>&1 || true
  xvfb-run -a -s "-screen 0 1280x1024x24" ctest --preset "$preset" -j "$wine_jobs" || status=$?
  "$runner" --server -k 2>/dev/null || true
  return "$status"
}

# The 32-bit wine set-up (a Debian chroot and a prefix: downloads and unpacking, about 2 minutes
# on a fresh machine) runs beside the builds and tests before its step, which waits for it.
wine32_log=$(mktemp)
scripts/wine32-setup.sh >"$wine32_log" 2>&1 &
wine32_setup=$!

step "layers: every include points down the floors"
check "layers" scripts/check-layers.sh

for preset in linux linux-asan linux-tsan; do
  step "$preset: configure, build, test"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  check "$preset tests" ctest --preset "$preset" -j "$jobs"
done

step "fuzz: bounded libFuzzer runs"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" --target fuzz_number_rules fuzz_speed_chart fuzz_wire_extension
check "fuzz" ctest --test-dir build/fuzz --output-on-failure -L fuzz -j "$jobs"

step "win32 (i686 release build): build, check the component's exports"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs"
check "win32 exports" scripts/check-exports.sh build/win32/TernSocket.dll

step "win64: build, test under wine64"
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j "$jobs"
scripts/wine-prefix.sh
check "win64 tests" wine_tests win64 scripts/wine-run.sh

step "win32: test the i686 release build under 32-bit wine (qemu user-mode)"
wine32_ready=0
wait "$wine32_setup" && wine32_ready=1
cat "$wine32_log"
rm -f "$wine32_log"
check "win32 set-up" test "$wine32_ready" -eq 1
check "win32 tests" wine_tests win32 scripts/wine32-run.sh

step "packages: the Debian package, the Windows zips and installers, made and checked as users get them"
# Installs the package with dpkg -i and runs it as a throwaway user (both removed again), so it
# needs root; the zips' CLIs run under wine64 and, when its set-up worked, 32-bit wine.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/linux/CMakeCache.txt)
wine32=()
[ -f build/wine32-root/.zanthe-ready ] && wine32=(--wine32 scripts/wine32-run.sh)
rm -rf build/packages
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
check "packages: cpack" cpack --preset release
check "packages: tests" $sudo python3 tests/packaging/package_test.py --packages build/packages \
  --version "$version" --wine scripts/wine-run.sh "${wine32[@]}"
# The installers, each in a fresh prefix of its own under a virtual display: upgrade, the dialog,
# the CLI's Windows service, the uninstaller.
drivers=(--driver64 build/win64/win32_dialog_driver.exe)
[ ${#wine32[@]} -gt 0 ] && drivers+=(--driver32 build/win32/win32_dialog_driver.exe)
check "packages: installers" $sudo tests/win32/with_display.sh python3 tests/packaging/windows_installer_test.py \
  --packages build/packages --version "$version" --linux-cli build/linux/zanthe-speedtest-cli \
  --wine scripts/wine-run.sh "${wine32[@]}" "${drivers[@]}"
scripts/wine32-run.sh --server -k 2>/dev/null || true

step "container: the CLI's image built with podman, loaded and run as a mesh of containers"
# Podman runs rootful in a throwaway store; what it changes on the host is put back.
image=build/packages/zanthe-speedtest-cli-$version-image.tar
check "container: image" $sudo scripts/build-image.sh build/linux build/packages
check "container: tests" $sudo python3 tests/container/image_test.py --image "$image" --version "$version"

if [ ${#failed[@]} -ne 0 ]; then
  step "FAILED: ${failed[*]}"
  exit 1
fi
step "all checks passed"
