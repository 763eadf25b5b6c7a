# Cross-compiling for 32-bit ARM Linux with hardware floating point
# (Raspberry Pi OS 32-bit, Debian armhf) with Debian's cross compiler
# (package g++-arm-linux-gnueabihf):
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
# Tests and the package's program run under qemu-user (qemu-user-static).
# CMakeLists.txt gives every 32-bit Linux build 64-bit file offsets and time.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TARNWICK_CROSS_TRIPLET arm-linux-gnueabihf)
set(TARNWICK_QEMU qemu-arm)
set(TARNWICK_DEB_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
