#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# checks) in build-fuzz and runs each for a short while: CTest label "fuzz".
#   scripts/fuzz.sh            each target for 20 seconds (CI)
#   scripts/fuzz.sh 300        each target for five minutes
# The corpora grow in build-fuzz/fuzz/corpus/ and are kept between runs.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"

# std::source_location needs clang 16 with Debian 12's libstdc++.
if ! command -v clang++-16 >/dev/null || ! ls /usr/lib/llvm-16/lib/clang/16/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq clang-16 libclang-rt-16-dev >/dev/null
fi

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARNWICK_FUZZ=ON -DTARNWICK_TESTS=OFF -DTARNWICK_FUZZ_SECONDS="$seconds" >/dev/null
cmake --build build-fuzz -j"$(nproc)"
ctest --test-dir build-fuzz --output-on-failure -L fuzz -j"$(nproc)"
