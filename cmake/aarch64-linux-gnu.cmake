# Cross-compiling for 64-bit ARM Linux (Raspberry Pi OS 64-bit, Debian
# arm64) with Debian's cross compiler (package g++-aarch64-linux-gnu):
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# Tests and the package's program run under qemu-user (qemu-user-static).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TARNWICK_CROSS_TRIPLET aarch64-linux-gnu)
set(TARNWICK_QEMU qemu-aarch64)
set(TARNWICK_DEB_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
