#!/usr/bin/env bash
# Times a whole tarnwick run against copying the same bytes.
#
#   bench/run.sh [-r RUNS] [-b BINARY] [-o RESULTS.md] [SCENARIO...]
#
# Scenarios (all when none is named):
#   big      one 250 MB node log, every line older than the cutoff
#   year     a year of lines in all 262 logs, never archived (~95,600 archive files)
#   nightly  one new day of lines in every log of an already archived tree
#   memory   peak RSS for one node log of 1 MB, 100 MB and 1 GB
#
# Each timed run starts from a fresh copy of the generated tree. Against
# tarnwick stand, over the main logs of that copy:
#   dd      one `dd bs=256` per log: each byte read once and written once
#           through 256-byte blocks, which is what the job must do at least
#   copy256 the same reads and writes in one process (bench/copy256.c), for
#           trees of many small logs where starting a dd per log dominates
#   cp      `cp` of the logs
#
# Environment: BENCH_DIR (work area, default /tmp/tarnwick-bench; trees are
# kept there between runs and made again when missing), BIG_SIZE (250M),
# YEAR_BYTES (bytes per log of the year tree, 200K), MEMORY_SIZES.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
work=${BENCH_DIR:-/tmp/tarnwick-bench}
runs=5
bin=""
results=""
BIG_SIZE=${BIG_SIZE:-250M}
YEAR_BYTES=${YEAR_BYTES:-200K}
MEMORY_SIZES=${MEMORY_SIZES:-"1M 100M 1G"}

while getopts "r:b:o:h" opt; do
  case $opt in
    r) runs=$OPTARG ;;
    b) bin=$(realpath "$OPTARG") ;;
    o) results=$(realpath -m "$OPTARG") ;;
    *) sed -n '2,24p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
scenarios=("$@")
[ ${#scenarios[@]} -eq 0 ] && scenarios=(big year nightly memory)

# Tools: Debian packages, installed when missing.
need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v faketime >/dev/null || need+=(faketime)
[ -x /usr/bin/time ] || need+=(time)
command -v cc >/dev/null || need+=(gcc)
command -v cmake >/dev/null || need+=(cmake g++ make)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}" >/dev/null
fi

if [ -z "$bin" ]; then
  cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF >/dev/null
  cmake --build "$root/build-bench" -j"$(nproc)" --target tarnwick >/dev/null
  bin="$root/build-bench/tarnwick"
fi
mkdir -p "$work"
cc -O2 -o "$work/copy256" "$here/copy256.c"
gen="python3 $here/gen_tree.py"
summary="$work/summary.md"
: >"$summary"

machine() {
  local disk
  disk=$(df -T "$work" | awk 'NR == 2 { print $2 " on " $1 }')
  echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), work area $work ($disk)"
}

# A tree is made once and kept; its name carries the arguments that made it.
tree() {
  local name=$1
  shift
  if [ ! -d "$work/$name" ]; then
    echo "== making $name" >&2
    $gen "$work/$name.tmp" "$@"
    mv "$work/$name.tmp" "$work/$name"
  fi
  echo "$work/$name"
}

# time_scenario TITLE TREE DATE KEEP: the four commands, each on a fresh copy.
time_scenario() {
  local title=$1 tree=$2 date=$3 keep=$4
  local w="$work/run" c="$work/copy"
  local logs bytes
  logs=$(find "$tree/logs" -maxdepth 1 -name '*.log' | wc -l)
  bytes=$(find "$tree/logs" -maxdepth 1 -name '*.log' -printf '%s\n' | awk '{ s += $1 } END { print s }')
  echo "== $title: $logs logs, $bytes bytes in main logs, tarnwick $keep as on $date" >&2
  local prepare="rm -rf $w $c && cp -a $tree $w && mkdir -p $c && sync"
  hyperfine --runs "$runs" --style basic --export-json "$work/$title.json" \
    --prepare "$prepare" -n tarnwick "cd $w && faketime '$date 06:00:00' $bin $keep" \
    --prepare "$prepare" -n dd "for f in $w/logs/*.log; do dd if=\$f of=$c/\${f##*/} bs=256 status=none; done" \
    --prepare "$prepare" -n copy256 "$work/copy256 $c $w/logs/*.log" \
    --prepare "$prepare" -n cp "cp $w/logs/*.log $c/" >&2
  # One more run to count what it made and to check that it did the job.
  rm -rf "$w" && cp -a "$tree" "$w" && touch "$work/before"
  (cd "$w" && faketime "$date 06:00:00" /usr/bin/time -f %M -o "$work/rss" "$bin" "$keep" >/dev/null)
  local made
  made=$(find "$w/logs" -mindepth 4 -type f -newer "$work/before" | wc -l)
  python3 - "$work/$title.json" "$title" "$logs" "$bytes" "$made" "$(cat "$work/rss")" >>"$summary" <<'EOF'
import json, sys
path, title, logs, size, made, rss = sys.argv[1:]
res = {r["command"]: r for r in json.load(open(path))["results"]}
t = res["tarnwick"]
cpu = lambda r: r["user"] + r["system"]
cells = [f"{title}", f"{int(logs)} logs, {int(size) / 1e6:.1f} MB, {made} archive files written",
         f"{t['median']:.2f}"]
for name in ("dd", "copy256", "cp"):
    cells.append(f"{res[name]['median']:.2f} ({t['median'] / res[name]['median']:.2f}x)")
cells.append(f"{cpu(t):.2f} / {cpu(res['copy256']):.2f} ({cpu(t) / cpu(res['copy256']):.2f}x)")
cells.append(f"{int(rss) / 1024:.1f} MB")
print("| " + " | ".join(cells) + " |")
EOF
  rm -rf "$w" "$c"
}

memory() {
  echo "" >>"$summary"
  echo "| node log older than the cutoff | max RSS | seconds |" >>"$summary"
  echo "|---|---|---|" >>"$summary"
  local size t w="$work/run"
  for size in $MEMORY_SIZES; do
    t=$(tree "node-$size" --big-node "$size" --end 2024-11-30 --days 335)
    rm -rf "$w" && cp -a "$t" "$w" && sync
    (cd "$w" && faketime "2024-12-31 06:00:00" /usr/bin/time -f "%M %e" -o "$work/rss" "$bin" 30 >/dev/null)
    read -r rss secs <"$work/rss"
    echo "== memory: node log $size: max RSS $rss KB in $secs s" >&2
    echo "| $size | $(awk -v k="$rss" 'BEGIN { printf "%.1f MB", k / 1024 }') | $secs |" >>"$summary"
    rm -rf "$w"
  done
}

{
  machine
  echo ""
  echo "Wall: median seconds of $runs runs, each on a fresh copy; (Nx) = tarnwick's median"
  echo "over that command's. CPU: mean user + system seconds, tarnwick / copy256."
  echo ""
  echo "| scenario | tree | tarnwick | dd bs=256 | copy256 | cp | CPU tarnwick / copy256 | max RSS |"
  echo "|---|---|---|---|---|---|---|---|"
} >>"$summary"

for s in "${scenarios[@]}"; do
  case $s in
    big)
      t=$(tree "node-$BIG_SIZE" --big-node "$BIG_SIZE" --end 2024-11-30 --days 335)
      time_scenario big "$t" 2024-12-31 30
      ;;
    year)
      t=$(tree "year-$YEAR_BYTES" --end 2024-12-31 --days 366 --bytes-per-log "$YEAR_BYTES")
      time_scenario year "$t" 2024-12-31 1
      ;;
    nightly)
      # Last night's run archived the year; today the logs have one day more.
      t="$work/nightly-$YEAR_BYTES"
      if [ ! -d "$t" ]; then
        y=$(tree "year-$YEAR_BYTES" --end 2024-12-31 --days 366 --bytes-per-log "$YEAR_BYTES")
        rm -rf "$t.tmp" && cp -a "$y" "$t.tmp"
        (cd "$t.tmp" && faketime "2024-12-31 06:00:00" "$bin" 1 >/dev/null)
        $gen "$t.tmp" --append 2025-01-01 --days 366 --bytes-per-log "$YEAR_BYTES"
        mv "$t.tmp" "$t"
      fi
      time_scenario nightly "$t" 2025-01-01 1
      ;;
    memory) memory ;;
    *) echo "unknown scenario: $s" >&2; exit 2 ;;
  esac
done

cat "$summary"
[ -n "$results" ] && cp "$summary" "$results"
exit 0
