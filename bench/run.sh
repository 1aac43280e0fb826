#!/usr/bin/env bash
# Measures wztile against its floor: the time of writing the same bytes into
# the same files and doing nothing else.
#
#   bash bench/run.sh [BUILD_DIR]     (default: build-release)
#
# Builds wztile and the programs in bench/ in Release into BUILD_DIR, makes
# the workloads in a temporary directory inside it, and runs every repetition
# of wztile and of the floor side by side into a fresh empty directory
# (overwriting existing files costs several times more on ext4 and would hide
# the difference). The machine may be busy, so the figures that count are the
# ratios of medians, not the absolute times. WZTILE_BENCH_REPS sets the
# repetitions per workload (default 15: the per-tile costs are small
# differences of noisy times).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)
build=$(realpath -m "${1:-$root/build-release}")
reps=${WZTILE_BENCH_REPS:-15}

# The micro-benchmarks need Google Benchmark, which building and testing the
# tool do not.
bash scripts/install-deps.sh --bench

jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DWZTILE_BUILD_TESTS=OFF \
  -DWZTILE_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null

wztile=$build/wztile
tools=$build/bench
work=$(mktemp -d "$build/bench-work.XXXXXX")
trap 'rm -rf "$work"' EXIT

# median FILE: the median of the numbers in FILE, one per line.
median() {
  sort -g "$1" | awk '{ v[NR] = $1 } END {
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# calc EXPRESSION: floating-point arithmetic for the report.
calc() { awk "BEGIN { printf \"%.6g\", $1 }"; }

# make_docs NAME ZOOM N: the input documents of a workload in $work/NAME,
# with Re and Im as long as a run at that zoom and N keeps them.
make_docs() {
  mkdir -p "$work/$1"
  "$tools/wztile_make_workload" "$work/$1" "$2" "$3" >"$work/$1/digits"
}

# settle [KEPT]: the same starting state for every measured run. Writing the
# run's bytes once and deleting them, unmeasured, leaves the memory that the
# next run writes into warm: on a virtual machine, memory left free for a few
# seconds goes back to the host and costs a fault per page when next used,
# which would charge whichever program comes later. Then nothing of the runs
# before is left to commit or write back.
settle() {
  if [ -n "${1:-}" ]; then
    rm -rf "$work/prime"
    mkdir "$work/prime"
    "$tools/wztile_floor" "$1" "$work/prime" >/dev/null
    rm -rf "$work/prime"
  fi
  sync
}

# run_wztile DOCS N DIRECTORY [KEPT]: one measured wztile run writing its
# tiles into the fresh empty DIRECTORY; prints "SECONDS PEAK_KB USER_SECONDS".
run_wztile() {
  local docs=$work/$1 n=$2 out=$3
  rm -rf "$out"
  mkdir "$out"
  # The tiles land beside the location document, so the run reads it through
  # a link in its output directory; the floor skips the link.
  ln -s "$docs/view.wzr" "$out/view.wzr"
  settle "${4:-}"
  local measured seconds peak status user written
  measured=$("$tools/wztile_measure" "$work/log" \
    "$wztile" "$docs/view.wzs" "$out/view.wzr" "$n" --stratify)
  read -r seconds peak status user <<<"$measured"
  written=$(find "$out" -type f -name 'view-*' | wc -l)
  if [ "$status" -ne 0 ] || [ "$written" -ne $((2 * n * n)) ]; then
    echo "wztile failed (status $status, $written files) on $1 with N = $n:" >&2
    cat "$work/log" >&2
    exit 1
  fi
  echo "$seconds $peak $user"
}

# run_floor SOURCE: one floor run writing the files of SOURCE into a fresh
# empty directory; prints "SECONDS BYTES FILES", the seconds being the
# floor's whole run, measured from outside as wztile's is, less its loading.
run_floor() {
  local out=$work/floor-out
  rm -rf "$out"
  mkdir "$out"
  settle "$1"
  local printed write_s load_s bytes files wall
  # The floor's own line comes first, then the measurer's.
  printed=$("$tools/wztile_measure" "$work/floor-log" "$tools/wztile_floor" "$1" "$out")
  read -r write_s load_s bytes files <<<"$(sed -n 1p <<<"$printed")"
  read -r wall _ <<<"$(sed -n 2p <<<"$printed")"
  echo "$(calc "$wall - $load_s") $bytes $files"
  rm -rf "$out"
}

# run_start PROGRAM: the time of starting PROGRAM and letting it print its
# usage message, which is all it does without arguments: the cost of a
# process start, loading its libraries included. Prints "SECONDS".
run_start() {
  local measured seconds
  measured=$("$tools/wztile_measure" "$work/start-log" "$1")
  read -r seconds _ <<<"$measured"
  echo "$seconds"
}

# one_rep DOCS N LABEL REP: one repetition of wztile and of the floor, in
# turns one or the other first. The floor writes the files of a first,
# unmeasured wztile run, kept and written back to disk once; every measured
# run's files are checked to be the same and deleted before they are written
# back, so no run pays for writing back or discarding another's blocks.
# Appends the figures to $work/LABEL.{wztile,floor,rss,bytes}.
one_rep() {
  local docs=$1 n=$2 label=$work/$3 rep=$4
  local kept=$label.kept out=$work/out
  if [ ! -d "$kept" ]; then
    run_wztile "$docs" "$n" "$kept" >/dev/null
  fi
  local measured floored
  if [ $((rep % 2)) -eq 1 ]; then
    measured=$(run_wztile "$docs" "$n" "$out" "$kept")
    floored=$(run_floor "$kept")
  else
    floored=$(run_floor "$kept")
    measured=$(run_wztile "$docs" "$n" "$out" "$kept")
  fi
  local seconds peak user floor_seconds bytes files
  read -r seconds peak user <<<"$measured"
  read -r floor_seconds bytes files <<<"$floored"
  if ! diff -rq "$kept" "$out" >/dev/null; then
    echo "wztile wrote other files on $docs with N = $n than in its first run" >&2
    exit 1
  fi
  rm -rf "$out"
  echo "$seconds" >>"$label.wztile"
  echo "$user" >>"$label.user"
  echo "$floor_seconds" >>"$label.floor"
  echo "$peak" >>"$label.rss"
  echo "$bytes" >"$label.bytes"
}

# row LABEL TITLE N DIGITS: one line of the workload table. The second
# ratio takes off each program's own process start (run_start) from each
# side: the tool starts with more libraries to load than the floor.
row() {
  local label=$work/$1
  local t f sw sf
  t=$(median "$label.wztile")
  f=$(median "$label.floor")
  sw=$(median "$work/start.wztile")
  sf=$(median "$work/start.floor")
  printf '%-22s %3d %6d %8d %11d %9.3f %9.3f %6.2f %7.2f %8.1f\n' "$2" "$3" $(($3 * $3)) "$4" \
    "$(cat "$label.bytes")" "$t" "$f" "$(calc "$t / $f")" \
    "$(calc "($t - $sw) / ($f - $sf)")" \
    "$(calc "$(sort -g "$label.rss" | tail -1) / 1024")"
}

# per_tile_cost HALF FULL TILES: the median over the repetitions of (run at N
# minus run at N/2) / TILES. The two runs of a repetition follow each other,
# so a slow stretch of a busy machine mostly falls on both, and an outlier
# spoils one difference, not the estimate.
per_tile_cost() {
  paste "$1" "$2" | awk -v tiles="$3" '{ print ($2 - $1) / tiles }' >"$work/differences"
  median "$work/differences"
}

# per_tile LABEL_HALF LABEL_FULL N DOCS: the per-tile costs of wztile and of
# the floor from the runs at N/2 and N, and wztile's setup against one direct
# conversion of a coordinate at the workload's precision.
per_tile() {
  local half=$work/$1 full=$work/$2 n=$3
  local tiles=$((n * n - n * n / 4))
  local wz_full wz_tile fl_tile
  wz_full=$(median "$full.wztile")
  wz_tile=$(per_tile_cost "$half.wztile" "$full.wztile" "$tiles")
  fl_tile=$(per_tile_cost "$half.floor" "$full.floor" "$tiles")
  local yardstick parse conversion digits
  yardstick=$("$tools/wztile_conversion_time" "$work/$4/view.wzr" "$n")
  read -r parse conversion digits <<<"$yardstick"
  local setup
  setup=$(calc "$wz_full - $n * $n * $wz_tile")
  printf '  per tile: wztile %.3f ms, floor %.3f ms, ratio %.2f (target <= 1.5)\n' \
    "$(calc "$wz_tile * 1000")" "$(calc "$fl_tile * 1000")" "$(calc "$wz_tile / $fl_tile")"
  printf '  setup: %.3f s; one conversion at %d digits %.3f s (parsing one %.3f s);' \
    "$setup" "$digits" "$conversion" "$parse"
  printf ' setup / conversion %.2f (target <= 6)\n' "$(calc "$setup / $conversion")"
}

echo "making the workloads in $work"
make_docs a 1e50 64
make_docs b 1e10000 16
make_docs c 1e300000 8
make_docs d 1e1000000 8

echo "running $reps repetitions of each"
for ((i = 1; i <= reps; ++i)); do
  one_rep a 64 a64 "$i"
  one_rep a 8 a8 "$i"
  one_rep b 16 b16 "$i"
  one_rep c 4 c4 "$i"
  one_rep c 8 c8 "$i"
  one_rep d 4 d4 "$i"
  one_rep d 8 d8 "$i"
  run_start "$wztile" >>"$work/start.wztile"
  run_start "$tools/wztile_floor" >>"$work/start.floor"
  echo "  repetition $i of $reps done"
done

echo
echo "medians of $reps runs; ratio = wztile / floor; less_start = the same with each"
echo "program's own process start taken off; peak = wztile's peak resident memory"
printf '%-22s %3s %6s %8s %11s %9s %9s %6s %7s %8s\n' \
  workload N tiles digits bytes wztile_s floor_s ratio less_st peak_MB
row a64 "(a) Zoom 1e50" 64 "$(cat "$work/a/digits")"
row a8 "(a) at N = 8" 8 "$(cat "$work/a/digits")"
row b16 "(b) Zoom 1e10000" 16 "$(cat "$work/b/digits")"
row c4 "(c) Zoom 1e300000" 4 "$(cat "$work/c/digits")"
row c8 "(c) Zoom 1e300000" 8 "$(cat "$work/c/digits")"
row d4 "(d) Zoom 1e1000000" 4 "$(cat "$work/d/digits")"
row d8 "(d) Zoom 1e1000000" 8 "$(cat "$work/d/digits")"
printf 'process start (usage message only): wztile %.4f s, floor %.4f s\n' \
  "$(median "$work/start.wztile")" "$(median "$work/start.floor")"
echo "targets: (a), (b) ratio <= 1.3 and less_start <= 1.15; peak of (a) not above"
echo "that of (a) at N = 8"
printf '(a) user time per tile, (N = 64 - N = 8) / 4032: %.2f us (target < 5)\n' \
  "$(calc "$(per_tile_cost "$work/a8.user" "$work/a64.user" 4032) * 1000000")"
echo
echo "(c) Zoom 1e300000, N = 8 against N = 4:"
per_tile c4 c8 8 c
echo "(d) Zoom 1e1000000, N = 8 against N = 4:"
per_tile d4 d8 8 d

echo
echo "micro-benchmarks (time per call; decimals = decimals of a tile centre text):"
"$tools/wztile_numeric_bench" --benchmark_counters_tabular=true \
  --benchmark_out="$work/micro.csv" --benchmark_out_format=csv
echo
echo "per call, microseconds (anchor: make_decimal_anchor, once per run and coordinate):"
# Rows "BM_function/digits" of the CSV, real time in microseconds.
awk -F, '$1 ~ /^"BM_[a-z_]+\/[0-9]+"$/ {
    gsub(/"/, "", $1); split($1, part, "/")
    time[part[1], part[2]] = $3; if (!(part[2] in seen)) { seen[part[2]]; order[++n] = part[2] } }
  END {
    printf "%8s %10s %12s %12s %12s %14s\n", "digits", "offset", "format", "anchor",
      "from_anchor", "ns/digit(fa)"
    for (i = 1; i <= n; ++i) { d = order[i]
      printf "%8d %10.3f %12.3f %12.3f %12.3f %14.4f\n", d, time["BM_offset_coordinate", d],
        time["BM_format_coordinate", d], time["BM_make_decimal_anchor", d],
        time["BM_format_from_anchor", d], time["BM_format_from_anchor", d] * 1000 / d }
  }' "$work/micro.csv"
