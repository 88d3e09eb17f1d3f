#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs. Idempotent and quick when everything is there:
# apt-get runs only for packages that are missing.
#   install-deps.sh             everything that building and testing every build needs
#   install-deps.sh --run-only  only what building and running the Linux dialog program needs
set -euo pipefail

# Building and running the Linux dialog program: the run command needs no more than this.
run_packages=(
  cmake ninja-build g++ nlohmann-json3-dev
  # Boost.Beast and Boost.Asio, header-only: the CLI's metrics endpoint (every build configures it)
  libboost-dev
  qt6-base-dev fonts-noto-cjk
)
# Everything else the test command uses.
test_packages=(
  make python3
  # tests and fuzzing
  libgtest-dev googletest clang libclang-rt-14-dev
  # the Windows programs: cross-compilers, and wine64 + a virtual display to run the x86_64 build.
  # Never wine32: this kernel cannot run 32-bit code, and the wine wrapper would pick it.
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64 xvfb xauth x11-apps
  # the dialog program under a real window manager
  openbox wmctrl x11-utils
  # the two-host test and the benchmarks
  iproute2 iperf3 procps
  # references the TCP figures and the latency are held against on a path the test makes: ping
  # (iputils) and irtt
  iputils-ping irtt
  # rendering the speed charts in the tests
  librsvg2-bin libxml2-utils
  # the packages: making the .deb (dpkg-shlibdeps, file), checking it, unpacking the zips
  dpkg-dev file lintian unzip util-linux passwd
  # the Windows installers (makensis), made beside the zips
  nsis
  # the server's system service: systemd-analyze, and the system calls its server makes
  systemd strace
  # the container image and its test: podman with runc (crun fails on this kernel), netavark and
  # its name server for the test's network, tc inside the containers' namespaces (iproute2), and
  # nft to remove the tables netavark leaves behind
  podman runc netavark aardvark-dns iptables nftables
  # a real Prometheus server scrapes the CLI's metrics in the tests
  prometheus
  # the Kubernetes manifests' test reads the rendered objects
  python3-yaml
  # a real browser loads listen --web's page and runs its tests: headless Chromium, driven through
  # its WebDriver by Selenium (Debian's module is for the system's /usr/bin/python3)
  chromium chromium-driver python3-selenium
)
# kubectl renders the Kubernetes manifests (its built-in kustomize) and Node.js validates them
# (npm installs the schemas' package into the build folder). A kubectl or Node.js installed
# otherwise (Kubernetes' or NodeSource's packages, which would conflict with Debian's) is used as
# it is: the manifests keep to what Debian 12's kubectl 1.20 renders too.
command -v kubectl >/dev/null || test_packages+=(kubernetes-client)
command -v npm >/dev/null || test_packages+=(nodejs npm)

packages=("${run_packages[@]}")
case "${1:-}" in
  --run-only) ;;
  "") packages+=("${test_packages[@]}") ;;
  *) echo "usage: $0 [--run-only]" >&2; exit 2 ;;
esac

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  # The package enables and starts its own service (systemd, or its init script where systemd does
  # not run); the tests start their own server on loopback instead, so it is stopped and disabled.
  if [[ " ${missing[*]} " == *" prometheus "* ]]; then
    $sudo systemctl disable --now prometheus >/dev/null 2>&1 || true
    $sudo /etc/init.d/prometheus stop >/dev/null 2>&1 || true
  fi
fi
