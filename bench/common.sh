# Shared by the benchmark scripts (sourced, not run): the tools, the tarnwick
# binary and the floors.

bench_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bench_root=$(dirname "$bench_here")

# bench_install PACKAGE...: installs the Debian packages given.
bench_install() {
  [ $# -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$@" >/dev/null
}

# bench_tools: what every benchmark script runs, installed when missing.
bench_tools() {
  local need=()
  command -v hyperfine >/dev/null || need+=(hyperfine)
  command -v faketime >/dev/null || need+=(faketime)
  [ -x /usr/bin/time ] || need+=(time)
  command -v cc >/dev/null || need+=(gcc)
  command -v cmake >/dev/null || need+=(cmake g++ make)
  bench_install "${need[@]}"
}

# bench_binary [BINARY]: prints the tarnwick to measure; without one given,
# a Release build in build-bench/.
bench_binary() {
  if [ -n "${1:-}" ]; then
    realpath "$1"
    return
  fi
  cmake -S "$bench_root" -B "$bench_root/build-bench" -DCMAKE_BUILD_TYPE=Release \
    -DTARNWICK_TESTS=OFF >/dev/null
  cmake --build "$bench_root/build-bench" -j"$(nproc)" --target tarnwick >/dev/null
  echo "$bench_root/build-bench/tarnwick"
}

# bench_floors DIR: compiles copy256 and split256 into DIR.
bench_floors() {
  cc -O2 -o "$1/copy256" "$bench_here/copy256.c"
  cc -O2 -o "$1/split256" "$bench_here/split256.c"
}

# cutoff_text DATE KEEP: the first day `tarnwick KEEP` keeps on DATE, as
# split256 takes it ("Dec 30 2024").
cutoff_text() {
  LC_ALL=C date -d "$1 - $2 days" '+%b %d %Y'
}
