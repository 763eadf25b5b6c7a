#!/usr/bin/env bash
# Builds the program and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan and runs the unit, fault, crash
# and end-to-end tests there; any finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

# GCC warns of uninitialised values inside its own headers under ASan.
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -Wno-maybe-uninitialized"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_WERROR=ON \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build build-asan -j"$(nproc)"
# faketime is preloaded into the program under test by the end-to-end tests:
# the sanitizer runtime then no longer comes first, which is harmless here.
export ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The memory bound is for the program as shipped: the sanitizers' shadow
# memory and quarantine would count against it.
ctest --test-dir build-asan --output-on-failure -j"$(nproc)" -LE "package|memory"
