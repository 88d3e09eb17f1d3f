#!/usr/bin/env bash
# Runs a Windows i686 program under 32-bit wine, in the chroot that scripts/wine32-setup.sh made,
# with the project's own 32-bit prefix, quietly. Used as the cross-compiling emulator of the win32
# build, so ctest runs the release build's tests through it. `wine32-run.sh --server ARGS` runs
# the chroot's wineserver instead (for instance `--server -k` to end it).
#
# Each call gets a private mount namespace: the bind mounts (system folders, the project, /tmp with
# the X display sockets and the tests' scratch folders) vanish with its last process, so nothing is
# left mounted after a test, whatever way it ended. Paths are the same inside and outside.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
root=$here/build/wine32-root
if [ ! -f "$root/.zanthe-ready" ]; then
  echo "wine32-run: no 32-bit wine yet; run scripts/wine32-setup.sh first" >&2
  exit 125
fi
export WINEPREFIX=${WINEPREFIX:-${WINE32PREFIX:-$here/build/win32/wineprefix}}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

program=/usr/lib/wine/wine
if [ "${1:-}" = "--server" ]; then
  program=/usr/lib/wine/wineserver
  shift
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo -E"
mkdir -p "$root$here" 2>/dev/null || $sudo mkdir -p "$root$here"
exec $sudo unshare --mount --propagation private -- sh -c '
  root=$1 here=$2 cwd=$3 program=$4
  shift 4
  for d in /proc /sys /dev /dev/pts "$here"; do
    mount --bind "$d" "$root$d" || exit 125
  done
  # With what is mounted below it, so that a test that mounts a folder there read-only (or a
  # private wine prefix over its own) runs the program in the same view of it.
  mount --rbind /tmp "$root/tmp" || exit 125
  exec chroot "$root" sh -c "cd \"\$0\" 2>/dev/null || cd /; exec \"\$@\"" "$cwd" "$program" "$@"
' sh "$root" "$here" "$PWD" "$program" "$@"
