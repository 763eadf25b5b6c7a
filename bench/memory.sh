#!/usr/bin/env bash
# Checks that tarnwick's memory stays bounded whatever the files hold: peak
# resident memory (GNU time's "Maximum resident set size") must stay at or
# below LIMIT_KB for each case, and each case must end as it should.
#
#   bench/memory.sh [-b BINARY]
#
# Cases, each in a base directory of its own under BENCH_DIR
# (default /tmp/tarnwick-memory), made with sparse files where the bytes
# are NULs, so that they cost little disk:
#   long-line     a node log whose first line is LINE_SIZE (1G) long
#   long-boundary a node log whose kept first line is LINE_SIZE long, and a
#                 leftover temporary file holding that line (a copy: it goes)
#   stray-bak     a leftover temporary file of STRAY_SIZE (2G) NULs (kept)
#   big-archive   an existing archive file of ARCHIVE_SIZE (4G) ending with
#                 the line the log begins with (not written again)
#   nul-archive   an existing archive file of ARCHIVE_SIZE NULs, no line end
#   dev-zero      a node log that is a link to /dev/zero, cut after 5 s if
#                 the run does not pass it over
# Writing the long lines puts about 3 x LINE_SIZE on the disk for a moment.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
work=${BENCH_DIR:-/tmp/tarnwick-memory}
LINE_SIZE=${LINE_SIZE:-1G}
STRAY_SIZE=${STRAY_SIZE:-2G}
ARCHIVE_SIZE=${ARCHIVE_SIZE:-4G}
LIMIT_KB=${LIMIT_KB:-16384}
bin=""
while getopts "b:h" opt; do
  case $opt in
    b) bin=$(realpath "$OPTARG") ;;
    *) sed -n '2,21p' "$0"; exit 2 ;;
  esac
done
for tool in faketime /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "skipped: needs $tool (Debian: faketime, time)"; exit 77; }
done
if [ -z "$bin" ]; then
  cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF >/dev/null
  cmake --build "$root/build-bench" -j2 --target tarnwick >/dev/null
  bin="$root/build-bench/tarnwick"
fi

header() {  # the 162-byte header of a node log's archive file
  printf '\r\n%28s%s%29s\r\n%18s%s%18s\r\n\r\n' "" "KVT Log Manager 1.0a" "" "" \
    "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-" ""
}

# A file of `text`, SIZE NULs (sparse) and `tail`.
sparse() {  # file text size tail
  printf '%b' "$2" >"$1"
  truncate -s "+$3" "$1"
  printf '%b' "$4" >>"$1"
}

failed=0
# One run in base directory $dir on 15 March 2024 keeping 30 days; `want`
# is the exit status it must end with.
measure() {  # name want [timeout]
  local name=$1 want=$2 limit=${3:-0} status rss secs
  set +e
  (cd "$dir" && if [ "$limit" -gt 0 ]; then
    /usr/bin/time -v -o "$work/$name.time" "$here/dated" "2024-03-15 12:00:00" timeout "$limit" "$bin" 30
  else
    /usr/bin/time -v -o "$work/$name.time" "$here/dated" "2024-03-15 12:00:00" "$bin" 30
  fi) </dev/null >"$work/$name.out" 2>"$work/$name.err"
  status=$?
  set -e
  rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/$name.time")
  secs=$(awk -F': ' '/Elapsed \(wall clock\)/ { print $2 }' "$work/$name.time")
  local verdict=ok
  [ "$rss" -le "$LIMIT_KB" ] || verdict="OVER ${LIMIT_KB} KB"
  [[ " $want " == *" $status "* ]] || verdict="exit $status, wanted $want"
  [ "$verdict" = ok ] || failed=1
  printf '%-14s max RSS %6d KB  wall %8s  exit %3d  %s\n' "$name" "$rss" "$secs" "$status" "$verdict"
}

check() {  # what command...
  local what=$1
  shift
  if ! "$@"; then
    echo "  wrong: $what"
    failed=1
  fi
}

fresh() {
  dir="$work/$1"
  rm -rf "$dir"
  mkdir -p "$dir/logs/2024/Feb/13"
}

line_bytes=$(numfmt --from=iec "$LINE_SIZE")
rm -rf "$work"
mkdir -p "$work"
echo "tarnwick: $bin; limit ${LIMIT_KB} KB"

fresh long-line
sparse "$dir/logs/node1.log" "Feb 01 2024 " "$LINE_SIZE" "\r\nMar 10 2024 kept\r\n"
measure long-line 0
check "the main log keeps its last line" cmp -s "$dir/logs/node1.log" <(printf 'Mar 10 2024 kept\r\n')
check "the long line is archived whole" test "$(stat -c %s "$dir/logs/2024/Feb/01/node1.log")" = \
  "$((line_bytes + 162 + 12 + 2))"
rm -rf "$dir"

fresh long-boundary
sparse "$dir/logs/node2.log" "Feb 01 2024 a\r\nMar 10 2024 " "$LINE_SIZE" "\r\n"
sparse "$dir/logs/node2.bak" "Mar 10 2024 " "$LINE_SIZE" "\r\n"
measure long-boundary 0
check "the long boundary line stays in the main log" test \
  "$(stat -c %s "$dir/logs/node2.log")" = "$((line_bytes + 14))"
check "the leftover copy is gone" test ! -e "$dir/logs/node2.bak.1"
rm -rf "$dir"

fresh stray-bak
printf 'Feb 01 2024 a\r\nMar 10 2024 b\r\n' >"$dir/logs/node3.log"
sparse "$dir/logs/node3.bak" "" "$STRAY_SIZE" ""
measure stray-bak 0
check "the leftover is kept aside" grep -q 'Kept earlier temporary file as logs.node3.bak.1' \
  "$work/stray-bak.out"
rm -rf "$dir"

fresh big-archive
sparse "$dir/logs/2024/Feb/13/node4.log" "$(header)" "$ARCHIVE_SIZE" "\r\nFeb 13 2024 a\r\n"
printf 'Feb 13 2024 a\r\nFeb 13 2024 b\r\nMar 10 2024 c\r\n' >"$dir/logs/node4.log"
measure big-archive 0
check "only the new line is appended" cmp -s <(tail -c 32 "$dir/logs/2024/Feb/13/node4.log") \
  <(printf '\r\nFeb 13 2024 a\r\nFeb 13 2024 b\r\n')
rm -rf "$dir"

fresh nul-archive
sparse "$dir/logs/2024/Feb/13/node5.log" "" "$ARCHIVE_SIZE" ""
printf 'Feb 13 2024 a\r\nMar 10 2024 c\r\n' >"$dir/logs/node5.log"
measure nul-archive 0
check "the cut-short line gets its end, then the line" cmp -s \
  <(tail -c 18 "$dir/logs/2024/Feb/13/node5.log") <(printf '\0\r\nFeb 13 2024 a\r\n')
rm -rf "$dir"

fresh dev-zero
ln -s /dev/zero "$dir/logs/node6.log"
measure dev-zero "0 124 217" 5
rm -rf "$dir"

[ "$failed" = 0 ] && echo "memory bounded in every case" || echo "FAILED"
exit "$failed"
