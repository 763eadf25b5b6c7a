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
bash scripts/install-packages.sh clang-16 libclang-rt-16-dev

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_WERROR=ON \
  -DTARNWICK_FUZZ=ON -DTARNWICK_TESTS=OFF -DTARNWICK_FUZZ_SECONDS="$seconds" >/dev/null
cmake --build build-fuzz -j"$(nproc)"
ctest --test-dir build-fuzz --output-on-failure -L fuzz -j"$(nproc)"
