#!/usr/bin/env bash
# Cross-builds the Raspberry Pi programs with Debian's cross compilers into
# build-arm64 and build-armhf and runs the unit tests, the end-to-end suites
# and the package test there under qemu-user. Installs what it needs (Debian
# packages; run as root or with sudo on a fresh machine).
#   scripts/test-arm.sh            both
#   scripts/test-arm.sh armhf      one
#
# The end-to-end suites fix each run's date by preloading libfaketime; an
# emulated ARM program needs Debian's libfaketime of its own architecture.
# It is unpacked into the build directory rather than installed, so that
# this machine's own programs never see it.
set -euo pipefail
cd "$(dirname "$0")/.."
arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(arm64 armhf)

bash scripts/install-packages.sh --no-recommends cmake make python3 googletest faketime \
  dpkg-dev groff-base man-db lintian qemu-user-static g++-aarch64-linux-gnu g++-arm-linux-gnueabihf

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo

# Debian's libfaketime for architecture $1, unpacked into directory $2.
unpack_libfaketime() {
  local arch=$1 into=$2
  if compgen -G "$into/usr/lib/*/faketime/libfaketime.so.1" >/dev/null; then return; fi
  local download
  download=$(mktemp -d)
  chmod 755 "$download"  # apt's own download user writes there
  if ! (cd "$download" && apt-get download -qq "libfaketime:$arch" 2>/dev/null); then
    # apt knows packages of another architecture once dpkg accepts it; this
    # installs nothing of it.
    $SUDO dpkg --add-architecture "$arch"
    $SUDO apt-get update -qq
    (cd "$download" && apt-get download -qq "libfaketime:$arch")
  fi
  mkdir -p "$into"
  dpkg-deb -x "$download"/libfaketime_*.deb "$into"
  rm -rf "$download"
}

for arch in "${arches[@]}"; do
  case $arch in
    arm64) toolchain=cmake/aarch64-linux-gnu.cmake ;;
    armhf) toolchain=cmake/arm-linux-gnueabihf.cmake ;;
    *) echo "usage: $0 [arm64] [armhf]" >&2; exit 2 ;;
  esac
  build=build-$arch
  echo "== $arch: $build"
  unpack_libfaketime "$arch" "$build/faketime"
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTARNWICK_WERROR=ON \
    -DTARNWICK_DEBIAN_FLAGS=ON --no-warn-unused-cli >/dev/null
  cmake --build "$build" -j"$(nproc)"
  ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
done
