#!/usr/bin/env bash
# Runs two tarnwick binaries over the same generated trees and checks that
# they leave the same bytes: every file of the tree, standard output,
# standard error and the exit status, night after night.
#
#   bench/compare.sh OLD_BINARY NEW_BINARY [WORK_DIR]
#
# Nights, each on both trees: the first archiving of a year of lines; the
# same run again on the same day (every archive file exists already); a day
# of new lines the next night; that night again after a temporary file was
# left beside each log, a copy of the log's top (all its lines stand in the
# main log) or lines that stand nowhere else, and after archive files were
# cut short in the middle of a line. Small sizes: a few seconds.
set -euo pipefail

old=$(realpath "$1")
new=$(realpath "$2")
work=${3:-/tmp/tarnwick-compare}
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
python3 "$here/gen_tree.py" "$work/seed" --end 2024-12-31 --days 70 --bytes-per-log 30K --nodes 6 >/dev/null
cp -a "$work/seed" "$work/old"
cp -a "$work/seed" "$work/new"

night() {
  local date=$1 what=$2 side
  for side in old new; do
    local bin=$old
    [ "$side" = new ] && bin=$new
    (cd "$work/$side" && "$here/dated" "$date 06:00:00" "$bin" 30 </dev/null \
      >"$work/$side.out" 2>"$work/$side.err"; echo "exit $?" >>"$work/$side.out") || true
  done
  # The lock file is the run's own, not its output (older builds made none).
  if ! diff -r -x .tarnwick-lock "$work/old/logs" "$work/new/logs" >/dev/null ||
    ! cmp -s "$work/old.out" "$work/new.out" || ! cmp -s "$work/old.err" "$work/new.err"; then
    echo "DIFFERENT after $what ($date)"
    diff -r -x .tarnwick-lock "$work/old/logs" "$work/new/logs" | head -5
    diff "$work/old.out" "$work/new.out" | head -5
    diff "$work/old.err" "$work/new.err" | head -5
    exit 1
  fi
  echo "same after $what ($date): $(find "$work/new/logs" -type f | wc -l) files, $(tail -1 "$work/new.out")"
}

# Both sides get the same change.
both() {
  local side
  for side in old new; do (cd "$work/$side" && eval "$1"); done
}

night 2025-01-01 "the first run"
night 2025-01-01 "the same run again"
both "python3 '$here/gen_tree.py' . --append 2025-01-01 --bytes-per-log 30K >/dev/null"
night 2025-01-02 "a new day"
both "python3 '$here/gen_tree.py' . --append 2025-01-02 --bytes-per-log 30K >/dev/null"
# Leftover temporary files: the top of the log (a copy), and foreign lines.
both 'head -c 3000 logs/node1.log >logs/node1.bak; printf "Jan 02 2025 only here\r\n" >logs/node2.bak;
      head -c 777 logs/server_binkp.log >logs/server_binkp.bak'
# Archive files cut short: in the middle of a line, and after a CR.
both 'f=logs/2024/Dec/03/node3.log; head -c $(( $(stat -c %s $f) - 9 )) $f >$f.cut && mv $f.cut $f
      f=logs/2024/Dec/03/server_telnet.log; head -c $(( $(stat -c %s $f) - 1 )) $f >$f.cut && mv $f.cut $f'
night 2025-01-03 "leftovers and archive files cut short"
night 2025-01-05 "two days later"
