#!/usr/bin/env bash
# Installs what the tests need (Debian packages; run as root or with sudo on
# a fresh machine), builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

# dpkg-dev, groff-base, man-db and lintian: the package test (ctest -L
# package) makes the .deb with Debian's flags, checks that its man page
# renders and that lintian finds nothing in it. strace: an end-to-end test
# reads from it the order of the run's syncs and renames.
bash scripts/install-packages.sh cmake g++ make python3 libgtest-dev faketime \
  dpkg-dev groff-base man-db lintian strace

# Our own runs treat every warning as an error (TARNWICK_WERROR).
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_WERROR=ON \
  -DTARNWICK_DEBIAN_FLAGS=ON >/dev/null
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"

# The unit and end-to-end suites again under ASan and UBSan (build-asan),
# and a short run of each fuzz target (build-fuzz).
bash scripts/sanitize.sh
bash scripts/fuzz.sh

# The same suites for the Windows build: cross-compiled, run under Wine.
bash scripts/test-windows.sh

# And for the Raspberry Pi builds (arm64, armhf): cross-compiled, run under
# qemu-user.
bash scripts/test-arm.sh
