#!/usr/bin/env bash
# Checks that pier builds and serves on 64-bit ARM, from a machine of another
# architecture: a Release cross build without tests (Debian's cross compiler
# and cmake/toolchains/aarch64-linux-gnu.cmake), its Debian package labelled
# arm64 and free of lintian errors, and the package's pier run under
# qemu-user in a private network namespace, where it must serve a file, a
# range of it and a WebSocket echo (serves_under_qemu.py).
#
#   tests/cross/check_arm64.sh [build directory, by default build-arm64]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
build="${1:-$repo/build-arm64}"
# Debian's cross packages put the target's loader, C library and libstdc++
# here, all of one package set.
library_root=/usr/aarch64-linux-gnu

fail() { echo "arm64 check FAILED: $*" >&2; exit 1; }

if [ "$(uname -m)" = aarch64 ]; then
  echo "this machine is arm64 itself: the main build and its tests cover it"
  exit 0
fi
command -v aarch64-linux-gnu-g++ >/dev/null || fail "no aarch64-linux-gnu-g++ (scripts/setup --tests installs g++-aarch64-linux-gnu)"
qemu="$(command -v qemu-aarch64)" || fail "no qemu-aarch64 (scripts/setup --tests installs qemu-user)"
[ -e "$library_root/lib/ld-linux-aarch64.so.1" ] || fail "no arm64 loader in $library_root/lib"

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPIER_TESTS=OFF -DPIER_WERROR=ON \
      -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchains/aarch64-linux-gnu.cmake" >/dev/null
cmake --build "$build" -j"$(nproc)"
build="$(cd "$build" && pwd)"

work="$(mktemp -d /tmp/pier-arm64-check.XXXXXX)"
trap 'rm -rf "$work"' EXIT
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >/dev/null)
deb="$(ls "$work"/package/pier_*.deb)"
[ "$(basename "$deb")" = "pier_$(dpkg-deb -f "$deb" Version)_arm64.deb" ] || fail "package named $(basename "$deb")"
[ "$(dpkg-deb -f "$deb" Architecture)" = arm64 ] || fail "package architecture $(dpkg-deb -f "$deb" Architecture)"
if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb" 2> >(grep -v 'running with root privileges' >&2) ||
    fail "lintian reports errors in the arm64 package"
fi
dpkg-deb -x "$deb" "$work/unpacked"
"$repo/tests/e2e/netns_run.sh" python3 "$here/serves_under_qemu.py" "$work/unpacked/usr/bin/pier" "$qemu" "$library_root"
echo "arm64 build, package and serving under qemu-user: fine"
