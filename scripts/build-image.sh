#!/usr/bin/env bash
# Builds the CLI's container image with podman and saves it as an archive that `podman load` and
# `docker load` both take:
#   build-image.sh [BUILD_DIR [OUTPUT_DIR]]    (default: build/linux build/packages)
# writes OUTPUT_DIR/zanthe-speedtest-cli-<version>-image.tar holding
# localhost/zanthe-speedtest-cli:<version>.
#
# The image is FROM scratch: the CLI and its component as the Debian package installs them
# (stripped, from `cmake --install --component cli`), the shared libraries that ldd finds for them
# with the program loader at the same paths as on the build machine, the licence files of those
# libraries, and a passwd and group entry for the user it runs as. Nothing is pulled from a
# registry. Podman runs in a throwaway store (scripts/podman_sandbox.py), so the machine's own
# podman images and settings are neither used nor changed. Needs root and the linux preset built.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
if [ -z "${ZANTHE_PODMAN_SANDBOX:-}" ]; then
  exec python3 scripts/podman_sandbox.py "$0" "$@"
fi

build=${1:-build/linux}
output=${2:-build/packages}
image_name=zanthe-speedtest-cli
# The image's user: a fixed id above any system or login user, which a cluster can match in its
# runAsUser.
uid=65532

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "build-image.sh: no project version in $build/CMakeCache.txt" >&2; exit 1; }
command -v podman >/dev/null || { echo "build-image.sh: podman is not installed (scripts/install-deps.sh)" >&2; exit 1; }

work=$(mktemp -d -t zanthe-image.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The files of the Debian package's cli component, stripped as the package strips them.
DESTDIR="$work/install" cmake --install "$build" --component cli --prefix /usr --strip >/dev/null
context="$work/context"
rootfs="$context/rootfs"
mkdir -p "$rootfs/usr/bin" "$rootfs/usr/lib" "$rootfs/usr/share/doc" "$rootfs/etc" \
  "$context/state" "$context/cache"
cp -a "$work/install/usr/bin/$image_name" "$rootfs/usr/bin/"
cp -a "$work/install/usr/lib/zanthe-speedtest" "$rootfs/usr/lib/"
cp -a "$work/install/usr/share/doc/$image_name" "$rootfs/usr/share/doc/"
cp packaging/container/Containerfile "$context/"

# Every library the CLI and the component link, and the program loader, at the paths the loader
# looks in. ldd lists the whole closure, not only the direct needs.
binaries=("$rootfs/usr/lib/zanthe-speedtest/$image_name" "$rootfs/usr/lib/zanthe-speedtest/TernSocket.so")
if ldd "${binaries[@]}" | grep -q "not found"; then
  echo "build-image.sh: a library the CLI needs is missing:" >&2
  ldd "${binaries[@]}" >&2
  exit 1
fi
mapfile -t libraries < <(ldd "${binaries[@]}" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// && $1 !~ /:$/ { print $1 }' | sort -u)
interpreter=$(readelf -l "${binaries[0]}" | sed -n 's/.*Requesting program interpreter: \(.*\)\]/\1/p')
case " ${libraries[*]} " in
  *" $interpreter "*) ;;
  *) echo "build-image.sh: ldd does not list the program loader $interpreter" >&2; exit 1 ;;
esac
for library in "${libraries[@]}"; do
  mkdir -p "$rootfs$(dirname "$library")"
  cp -L "$library" "$rootfs$library"
  # The licence of the Debian package that ships it goes with it.
  package=$(dpkg -S "$library" 2>/dev/null || dpkg -S "$(readlink -f "$library")" 2>/dev/null || true)
  package=${package%%:*}
  if [ -n "$package" ] && [ -f "/usr/share/doc/$package/copyright" ]; then
    mkdir -p "$rootfs/usr/share/doc/$package"
    cp "/usr/share/doc/$package/copyright" "$rootfs/usr/share/doc/$package/"
  fi
done

# The user's name for tools that show it, and its home, the log folder.
printf 'root:x:0:0:root:/root:/sbin/nologin\nzanthe:x:%s:%s:Zanthe Speed Test:/var/lib/zanthe-speedtest:/sbin/nologin\n' \
  "$uid" "$uid" >"$rootfs/etc/passwd"
printf 'root:x:0:\nzanthe:x:%s:\n' "$uid" >"$rootfs/etc/group"
chmod -R u=rwX,go=rX "$rootfs"
chmod 0755 "$rootfs/usr/lib/zanthe-speedtest/$image_name"
chown -R 0:0 "$rootfs"

tag="localhost/$image_name:$version"
# The same sources make the same image: its time stamp is the last commit's.
timestamp=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}
podman build --quiet --pull=never --timestamp "$timestamp" --build-arg "VERSION=$version" \
  --tag "$tag" --file "$context/Containerfile" "$context" >/dev/null
mkdir -p "$output"
archive="$output/$image_name-$version-image.tar"
rm -f "$archive"
podman save --quiet --format docker-archive --output "$archive" "$tag"
size=$(podman image inspect --format '{{.Size}}' "$tag")
echo "build-image.sh: $archive: $tag, $((size / 1024)) KiB"
