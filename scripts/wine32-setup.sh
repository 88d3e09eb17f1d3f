#!/usr/bin/env bash
# Makes the i686 (32-bit) Windows build runnable on this 64-bit-only kernel, once; later calls
# return in well under a second. scripts/wine32-run.sh then runs a program with it.
#
# The kernel cannot run 32-bit code itself, so 32-bit programs go through qemu user-mode: qemu 10
# from Debian's bookworm-backports suite (bookworm's own qemu 7.2 ignores MAP_FIXED_NOREPLACE and
# takes about a minute to start one wine program), registered with binfmt_misc so that wine's own
# 32-bit children (preloader, helpers) go through it too. Debian's 32-bit wine lives in a bookworm
# chroot under build/, because installing wine32:i386 on the host would replace the host's libc
# and friends.
#
# Needs root (or sudo) for apt, binfmt_misc, debootstrap and chroot.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
root=$here/build/wine32-root
ready=$root/.zanthe-ready
prefix=${WINE32PREFIX:-$here/build/win32/wineprefix}

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

. "$(dirname "${BASH_SOURCE[0]}")/debian-mirror.sh"

main_mirror() {
  local uri
  uri=$(debian_mirror)
  [ -n "$uri" ] || { echo "wine32-setup: no Debian mirror found in the apt sources" >&2; exit 1; }
  echo "$uri"
}

qemu_major() {
  command -v qemu-i386 >/dev/null || { echo 0; return; }
  qemu-i386 --version | sed -n 's/.*version \([0-9]*\)\..*/\1/p' | head -n1
}

host_packages() {
  if [ "$(qemu_major)" -lt 8 ]; then
    local list=/etc/apt/sources.list.d/zanthe-bookworm-backports.sources
    if [ ! -f "$list" ]; then
      printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "$(main_mirror)" | $sudo tee "$list" >/dev/null
    fi
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends -t bookworm-backports qemu-user >/dev/null
  fi
  if ! command -v debootstrap >/dev/null; then
    $sudo apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
  fi
}

# binfmt_misc entries are the kernel's, not the disk's: checked on every call. The flags: O opens
# the program for qemu, P keeps argv[0], F opens qemu now so that it works inside the chroot.
register_binfmt() {
  local dir=/proc/sys/fs/binfmt_misc
  [ -e "$dir/register" ] || $sudo mount -t binfmt_misc binfmt_misc "$dir"
  local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  local elf32='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00'
  local name machine
  for name in i386:'\x03\x00' i486:'\x06\x00'; do
    machine=${name#*:}
    name=qemu-${name%%:*}
    [ -e "$dir/$name" ] && continue
    echo ":$name:M::$elf32$machine:$mask:$(command -v qemu-i386):OPF" | $sudo tee "$dir/register" >/dev/null
  done
}

make_chroot() {
  [ -f "$ready" ] && return
  local mirror
  mirror=$(main_mirror)
  echo "wine32-setup: making the bookworm chroot with 32-bit wine in $root"
  $sudo rm -rf "$root"
  mkdir -p "$(dirname "$root")"
  $sudo debootstrap --variant=minbase --arch=amd64 bookworm "$root" "$mirror" >/dev/null
  $sudo cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  # fonts-noto-cjk: the dialog's Chinese captions.
  $sudo unshare --mount --propagation private sh -c '
    set -e
    for d in proc sys dev dev/pts; do mount --bind /$d "$1/$d"; done
    chroot "$1" sh -c "
      set -e
      export DEBIAN_FRONTEND=noninteractive
      dpkg --add-architecture i386
      apt-get update -qq
      apt-get install -y -qq --no-install-recommends wine64 wine32:i386 xauth fonts-noto-cjk >/dev/null
      apt-get clean"' sh "$root"
  # The tests resolve "localhost"; minbase leaves the chroot without a hosts file.
  printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' | $sudo tee "$root/etc/hosts" >/dev/null
  $sudo touch "$ready"
}

make_prefix() {
  [ -f "$prefix/system.reg" ] && return
  echo "wine32-setup: making the 32-bit wine prefix $prefix"
  mkdir -p "$prefix"
  WINEPREFIX=$prefix WINEARCH=win32 "$here/scripts/wine32-run.sh" wineboot --init >/dev/null 2>&1 || true
  WINEPREFIX=$prefix "$here/scripts/wine32-run.sh" --server -w || true
}

host_packages
register_binfmt
make_chroot
make_prefix
