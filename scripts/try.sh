#!/usr/bin/env bash
# Builds tarnwick and runs it on a copy of the sample BBS tree, keeping 30
# days as on 15 March 2024, then shows what it made. The sample stays clean.
set -euo pipefail
cd "$(dirname "$0")/.."
# A build of its own without the tests, so only cmake and g++ are needed.
cmake -S . -B build-try -DTARNWICK_TESTS=OFF >/dev/null
cmake --build build-try -j"$(nproc)" --target tarnwick >/dev/null
bin="$PWD/build-try/tarnwick"
work=$(mktemp -d /tmp/tarnwick-sample-XXXXXX)
cp -r sample/. "$work"
cd "$work"
echo "== Sample BBS tree copied to $work; running: tarnwick 30 (as on 15 March 2024)"
status=0
if command -v faketime >/dev/null; then
  faketime "2024-03-15 06:00:00" "$bin" 30 || status=$?
else
  echo "(faketime is not installed: today's real date is used, so nearly every line is archived)"
  "$bin" 30 || status=$?
fi
echo "== Exit status: $status"
echo "== Main logs now (lines each):"
for f in logs/*.log; do printf '  %-24s %s\n' "$f" "$(wc -l <"$f")"; done
echo "== Archive tree (first entries of $(find logs -mindepth 4 -type f | wc -l) archive files):"
find logs -mindepth 4 -type f | sort | head -20 | sed 's/^/  /'
