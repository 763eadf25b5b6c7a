#!/usr/bin/env bash
# Checks that split256 leaves the very tree a tarnwick run leaves: on small
# generated trees of each benchmark scenario, one copy is run by tarnwick
# (under faketime), another by split256, and `diff -r` must find nothing.
#
#   bench/check_floor.sh [-b BINARY]
#
# Environment: CHECK_DIR (work area, default a new temporary directory,
# removed when all cases pass), CHECK_NODES (node logs in the year trees, 12),
# CHECK_BYTES (bytes per log of the year trees, 20K), CHECK_BIG (size of the
# big node log, 2M).
set -euo pipefail

. "$(dirname "$0")/common.sh"

bin=""
while getopts "b:h" opt; do
  case $opt in
    b) bin=$OPTARG ;;
    *) sed -n '2,11p' "$0"; exit 2 ;;
  esac
done

bench_tools
bin=$(bench_binary "$bin")
work=${CHECK_DIR:-$(mktemp -d /tmp/tarnwick-check.XXXXXX)}
mkdir -p "$work"
bench_floors "$work"
gen="python3 $bench_here/gen_tree.py"
nodes=${CHECK_NODES:-12}
bytes=${CHECK_BYTES:-20K}
big=${CHECK_BIG:-2M}
failed=0

# check NAME TREE DATE KEEP: both runs on copies of TREE; the tarnwick result
# stays in $work/NAME.tarnwick for the cases built on it.
check() {
  local name=$1 tree=$2 date=$3 keep=$4
  local a="$work/$name.tarnwick" b="$work/$name.split256" cutoff
  cutoff=$(cutoff_text "$date" "$keep")
  rm -rf "$a" "$b"
  cp -a "$tree" "$a"
  cp -a "$tree" "$b"
  (cd "$a" && "$bench_here/dated" "$date 06:00:00" "$bin" "$keep" >/dev/null)
  (cd "$b" && "$work/split256" "$cutoff")
  local days
  days=$(find "$a/logs" -mindepth 4 -type f | wc -l)
  # A run that moved nothing would match a floor that did nothing.
  if diff -rq "$tree" "$a" >/dev/null || [ "$days" -eq 0 ]; then
    echo "FAIL $name: tarnwick changed nothing" >&2
    failed=1
  elif ! diff -r "$a" "$b" >"$work/$name.diff"; then
    echo "FAIL $name: the trees differ (keep $keep on $date), see $work/$name.diff" >&2
    head -20 "$work/$name.diff" >&2
    failed=1
  else
    echo "ok   $name: identical, $days archive files, cutoff $cutoff"
  fi
  rm -rf "$b"
}

$gen "$work/year" --end 2024-12-31 --days 366 --bytes-per-log "$bytes" --nodes "$nodes"
check year "$work/year" 2024-12-31 1
check year-keep-100 "$work/year" 2024-12-31 100

# The nightly tree: the year after its run, and one more day in every log.
rm -rf "$work/nightly"
cp -a "$work/year.tarnwick" "$work/nightly"
$gen "$work/nightly" --append 2025-01-01 --days 366 --bytes-per-log "$bytes"
check nightly "$work/nightly" 2025-01-01 1

$gen "$work/big" --big-node "$big" --end 2024-11-30 --days 335
check big "$work/big" 2024-12-31 30
check big-keep-100 "$work/big" 2024-12-31 100

if [ $failed -ne 0 ]; then
  echo "split256 does not match tarnwick; trees kept in $work" >&2
  exit 1
fi
[ -z "${CHECK_DIR:-}" ] && rm -rf "$work"
exit 0
