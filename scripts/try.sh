#!/usr/bin/env bash
# Builds tarnwick and runs it on a copy of the sample BBS tree so that
# 14 February 2024 is the first day kept, as `tarnwick 30` on 15 March 2024
# would, then shows what it made. The sample stays clean.
#
# With faketime the run believes it is 15 March 2024 and keeps 30 days.
# Without it the run uses today's date, and the script passes the number of
# days from 14 February 2024 to today instead: the same cutoff, the same
# result.
set -euo pipefail
cd "$(dirname "$0")/.."
# A build of its own without the tests, so only cmake and g++ are needed.
cmake -S . -B build-try -DTARNWICK_TESTS=OFF >/dev/null
cmake --build build-try -j"$(nproc)" --target tarnwick >/dev/null
bin="$PWD/build-try/tarnwick"
work=$(mktemp -d /tmp/tarnwick-sample-XXXXXX)
cp -r sample/. "$work"
cd "$work"
# A server log's lines carry no year: the time the log was last written
# tells it. A checkout gives the sample's logs the time of the checkout;
# they were written up to 15 March 2024.
touch -d "2024-03-15 23:59:00" logs/*.log

main_logs() {
  for f in logs/*.log; do printf '  %-24s %4s lines\n' "$f" "$(wc -l <"$f")"; done
}

echo "== Sample BBS tree copied to $work"
echo "== Main logs before (lines each):"
main_logs
status=0
if command -v faketime >/dev/null; then
  echo "== Running: tarnwick 30, as on 15 March 2024 (faketime): 14 February 2024 is the first day kept"
  # faketime would move the logs' times along with the clock.
  lib=/usr/lib/$(g++ -print-multiarch 2>/dev/null)/faketime/libfaketime.so.1
  if [ -f "$lib" ]; then
    # The library preloaded directly: the faketime wrapper names a
    # semaphore after its process id, and one left behind by a killed
    # wrapper stops every later wrapper that gets the same id.
    LD_PRELOAD=$lib FAKETIME="@2024-03-15 06:00:00" NO_FAKE_STAT=1 "$bin" 30 </dev/null || status=$?
  else
    NO_FAKE_STAT=1 faketime "2024-03-15 06:00:00" "$bin" 30 </dev/null || status=$?
  fi
else
  # Whole days from 14 February 2024 to today's local date; the program
  # counts back from the same date.
  days=$(( ($(date -d "$(date +%F) 12:00 UTC" +%s) - $(date -d "2024-02-14 12:00 UTC" +%s)) / 86400 ))
  echo "== faketime is not installed, so the run uses today's date ($(date +%F))."
  echo "== Running: tarnwick $days, the number of days that makes 14 February 2024 the first day kept,"
  echo "== as tarnwick 30 on 15 March 2024 would"
  "$bin" "$days" </dev/null || status=$?
fi
echo "== Exit status: $status"
echo "== Main logs after (lines each):"
main_logs
echo "== Archive tree (first entries of $(find logs -mindepth 4 -type f | wc -l) archive files):"
find logs -mindepth 4 -type f | sort | head -20 | sed 's/^/  /'
