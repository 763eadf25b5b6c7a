#!/usr/bin/env bash
# Times a whole tarnwick run against the least a program doing the same job
# must do.
#
#   bench/run.sh [-r RUNS] [-b BINARY] [-o RESULTS.md] [SCENARIO...]
#
# Scenarios (all but curve when none is named):
#   big      one 250 MB node log, every line older than the cutoff
#   year     a year of lines in all 262 logs, never archived (~95,600 archive files)
#   nightly  one new day of lines in every log of an already archived tree
#   memory   peak RSS for one node log of 1 MB, 100 MB and 1 GB
#   curve    the big scenario at each size of CURVE_SIZES, and the plot of
#            run time against log size (bench/plot.py)
#
# Each timed run starts from a fresh copy of the generated tree. Against
# tarnwick stand, over that copy and under the same faketime date:
#   split256 the same archive tree and shortened logs, 256-byte reads and
#            writes, one syncfs per log (bench/split256.c): the floor for
#            the whole job
#   copy256  every main log read once and written once through 256-byte
#            blocks in one process, one syncfs at the end (bench/copy256.c)
#   dd       one `dd bs=256 conv=fsync` per log: the same, a process per log
#   cp       `cp` of the logs, then one `sync -f`
# After the timed runs one more pair of runs checks that split256 leaves the
# same tree as tarnwick.
#
# Environment: BENCH_DIR (work area, default /tmp/tarnwick-bench; trees are
# kept there between runs and made again when missing), BIG_SIZE (250M),
# YEAR_BYTES (bytes per log of the year tree, 200K), MEMORY_SIZES
# ("1M 100M 1G"), CURVE_SIZES ("1M 10M 100M 1G"), CURVE_RUNS (runs per size,
# default RUNS), CURVE_PNG (the plot, default BENCH_DIR/curve.png).
set -euo pipefail

. "$(dirname "$0")/common.sh"
here=$bench_here
work=${BENCH_DIR:-/tmp/tarnwick-bench}
runs=5
bin=""
results=""
BIG_SIZE=${BIG_SIZE:-250M}
YEAR_BYTES=${YEAR_BYTES:-200K}
MEMORY_SIZES=${MEMORY_SIZES:-"1M 100M 1G"}
CURVE_SIZES=${CURVE_SIZES:-"1M 10M 100M 1G"}
CURVE_PNG=$(realpath -m "${CURVE_PNG:-$work/curve.png}")

while getopts "r:b:o:h" opt; do
  case $opt in
    r) runs=$OPTARG ;;
    b) bin=$OPTARG ;;
    o) results=$(realpath -m "$OPTARG") ;;
    *) sed -n '2,31p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
scenarios=("$@")
[ ${#scenarios[@]} -eq 0 ] && scenarios=(big year nightly memory)
curve_runs=${CURVE_RUNS:-$runs}

bench_tools
bin=$(bench_binary "$bin")
mkdir -p "$work"
bench_floors "$work"
gen="python3 $here/gen_tree.py"
summary="$work/summary.md"
memory_table="$work/memory.md"
: >"$summary"
: >"$memory_table"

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

# Waits until files deleted so far no longer slow down the making of new
# ones (see time_scenario).
settle_deletes() {
  local expire
  expire=$(cat /proc/sys/vm/dirty_expire_centisecs 2>/dev/null || echo 3000)
  sync
  sleep $((expire / 100 + 1))
}

# time_scenario TITLE TREE DATE KEEP [RUNS [CSV]]: tarnwick and each floor,
# each on a fresh copy; a row of the summary, and with CSV a line a command
# (log bytes, command, median wall seconds, mean CPU seconds).
time_scenario() {
  local title=$1 tree=$2 date=$3 keep=$4 n=${5:-$runs} csv=${6:--}
  local w="$work/run" c="$work/copy" cutoff
  local logs bytes
  cutoff=$(cutoff_text "$date" "$keep")
  logs=$(find "$tree/logs" -maxdepth 1 -name '*.log' | wc -l)
  bytes=$(find "$tree/logs" -maxdepth 1 -name '*.log' -printf '%s\n' | awk '{ s += $1 } END { print s }')
  echo "== $title: $logs logs, $bytes bytes in main logs, tarnwick $keep as on $date" >&2
  # Where a run makes or meets many files (the year and nightly trees),
  # used copies are set aside, not deleted, until the scenario's runs are
  # over: ext4 passes over inodes freed in the last dirty_expire interval
  # (30 s) when it allocates new ones, so a delete just before a run made
  # the run's file creation dearer by up to 2 s of system time on the year
  # tree, by however much was deleted how recently: a cost of the benchmark,
  # not of the job, and a different one from run to run. The big log's
  # copies are few files and many bytes: they are deleted as before.
  local trash="$work/trash" prepare
  rm -rf "$trash" && mkdir -p "$trash"
  if [ "$title" = year ] || [ "$title" = nightly ]; then
    settle_deletes
    prepare="t=\$(mktemp -d $trash/XXXXXX) && for d in $w $c; do if [ -e \$d ]; then mv \$d \$t/; fi; done"
  else
    prepare="rm -rf $w $c"
  fi
  prepare="$prepare && cp -a $tree $w && mkdir -p $c && sync"
  # Every command runs under the same date preload as tarnwick, which needs
  # it for its fixed date: the preload's own cost per call is then carried
  # by all alike.
  local ft="$here/dated '$date 06:00:00'"
  # One untimed run first: the first run after a tree was made pays for
  # bringing the binaries and the tree's metadata back into memory.
  hyperfine --warmup 1 --runs "$n" --style basic --export-json "$work/$title.json" \
    --prepare "$prepare" -n tarnwick "cd $w && $ft $bin $keep" \
    --prepare "$prepare" -n split256 "cd $w && $ft $work/split256 '$cutoff'" \
    --prepare "$prepare" -n copy256 "$ft $work/copy256 $c $w/logs/*.log" \
    --prepare "$prepare" -n dd "$ft sh -c 'for f in $w/logs/*.log; do dd if=\$f of=$c/\${f##*/} bs=256 conv=fsync status=none; done'" \
    --prepare "$prepare" -n cp "$ft sh -c 'cp $w/logs/*.log $c/ && sync -f $c'" >&2
  # One more run to count what it made, and one of the floor on another copy:
  # its tree must be the same, or it is no floor for this job.
  rm -rf "$w" "$c" && cp -a "$tree" "$w" && cp -a "$tree" "$c" && touch "$work/before"
  (cd "$w" && "$here/dated" "$date 06:00:00" /usr/bin/time -f %M -o "$work/rss" "$bin" "$keep" >/dev/null)
  (cd "$c" && "$work/split256" "$cutoff")
  local made same=yes
  made=$(find "$w/logs" -mindepth 4 -type f -newer "$work/before" | wc -l)
  if ! diff -rq "$w" "$c" >&2; then
    same=NO
    echo "== $title: split256 left another tree than tarnwick" >&2
  fi
  python3 - "$work/$title.json" "$title" "$logs" "$bytes" "$made" "$(cat "$work/rss")" "$same" \
    "$csv" >>"$summary" <<'EOF'
import json, sys
path, title, logs, size, made, rss, same, csv = sys.argv[1:]
res = {r["command"]: r for r in json.load(open(path))["results"]}
cpu = lambda r: r["user"] + r["system"]
t = res["tarnwick"]
cells = [title, f"{int(logs)} logs, {int(size) / 1e6:.1f} MB, {made} archive files written",
         f"{t['median']:.2f} (CPU {cpu(t):.2f})"]
for name in ("split256", "copy256", "dd", "cp"):
    r = res[name]
    ratio = f"CPU {cpu(t) / cpu(r):.2f}x" if cpu(r) >= 0.005 else "CPU -"
    cells.append(f"{r['median']:.2f} ({t['median'] / r['median']:.2f}x; {ratio})")
cells += [f"{int(rss) / 1024:.1f} MB", same]
print("| " + " | ".join(cells) + " |")
if csv != "-":
    with open(csv, "a") as out:
        for name, r in res.items():
            out.write(f"{size},{name},{r['median']:.4f},{cpu(r):.4f}\n")
EOF
  rm -rf "$w" "$c" "$trash"
}

# Its own table, put after the timing table at the end.
memory() {
  echo "" >>"$memory_table"
  echo "| node log older than the cutoff | max RSS | seconds |" >>"$memory_table"
  echo "|---|---|---|" >>"$memory_table"
  local size t w="$work/run"
  for size in $MEMORY_SIZES; do
    t=$(tree "node-$size" --big-node "$size" --end 2024-11-30 --days 335)
    rm -rf "$w" && cp -a "$t" "$w" && sync
    (cd "$w" && "$here/dated" "2024-12-31 06:00:00" /usr/bin/time -f "%M %e" -o "$work/rss" "$bin" 30 >/dev/null)
    read -r rss secs <"$work/rss"
    echo "== memory: node log $size: max RSS $rss KB in $secs s" >&2
    echo "| $size | $(awk -v k="$rss" 'BEGIN { printf "%.1f MB", k / 1024 }') | $secs |" >>"$memory_table"
    rm -rf "$w"
  done
}

# The big scenario at every size of CURVE_SIZES, then the plot.
curve() {
  local size t csv="$work/curve.csv"
  : >"$csv"
  for size in $CURVE_SIZES; do
    t=$(tree "node-$size" --big-node "$size" --end 2024-11-30 --days 335)
    time_scenario "big-$size" "$t" 2024-12-31 30 "$curve_runs" "$csv"
  done
  python3 "$here/plot.py" "$csv" "$CURVE_PNG" "$(machine)"
  echo "== curve: $CURVE_PNG" >&2
}

{
  machine
  echo ""
  echo "Wall: median seconds of $runs runs, each on a fresh copy (CPU: mean user + system"
  echo "seconds). (Nx; CPU Mx) = tarnwick's wall median over the floor's, and its CPU over"
  echo "the floor's. Same tree: split256 left the tree tarnwick left."
  echo ""
  echo "| scenario | tree | tarnwick | split256 | copy256 | dd bs=256 | cp | max RSS | same tree |"
  echo "|---|---|---|---|---|---|---|---|---|"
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
        (cd "$t.tmp" && "$here/dated" "2024-12-31 06:00:00" "$bin" 1 >/dev/null)
        $gen "$t.tmp" --append 2025-01-01 --days 366 --bytes-per-log "$YEAR_BYTES"
        mv "$t.tmp" "$t"
      fi
      time_scenario nightly "$t" 2025-01-01 1
      ;;
    memory) memory ;;
    curve) curve ;;
    *) echo "unknown scenario: $s" >&2; exit 2 ;;
  esac
done

cat "$memory_table" >>"$summary"
cat "$summary"
[ -n "$results" ] && cp "$summary" "$results"
exit 0
