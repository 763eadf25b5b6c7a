# The common part of the Linux cross toolchain files beside it: Debian's
# cross compilers for the triplet the including file names, the target's
# libraries under /usr/<triplet>, and qemu-user to run what is built there
# (ctest, GoogleTest discovery, the end-to-end and package tests).
#
# Set before including: TARNWICK_CROSS_TRIPLET (aarch64-linux-gnu),
# TARNWICK_QEMU (qemu-aarch64) and TARNWICK_DEB_ARCH (arm64), the Debian
# architecture the package is made for.
set(CMAKE_SYSTEM_NAME Linux)

find_program(CMAKE_C_COMPILER NAMES ${TARNWICK_CROSS_TRIPLET}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${TARNWICK_CROSS_TRIPLET}-g++ REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${TARNWICK_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu-user-static needs no host libraries of its own; -L makes the target's
# dynamic loader and libraries come from the cross toolchain's directory.
find_program(TARNWICK_QEMU_PROGRAM NAMES ${TARNWICK_QEMU}-static ${TARNWICK_QEMU})
if(TARNWICK_QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TARNWICK_QEMU_PROGRAM} -L /usr/${TARNWICK_CROSS_TRIPLET})
endif()
