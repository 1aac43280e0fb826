#!/usr/bin/env bash
# Measures wztile-join --missing, which a batch recipe runs before every
# batch, on two complete runs with every tile image in the page cache:
#
#   bash bench/missing_run.sh [BUILD_DIR]     (default: build-release)
#
#   1. N = 25: 625 render-like PNG tiles of 1920 × 1080 (an A3+ print at
#      1440 ppi from a 1080p view), adjacent tiling.
#   2. N = 100: 10,000 PNG tiles of 64 × 36, adjacent tiling.
#
# Each on all online CPUs (the default) and with -j 1, each the median of
# WZTILE_MISSING_BENCH_REPEAT runs (default 5). The list must be empty: a
# run that lists a tile is an error. The workloads are kept in
# BUILD_DIR/missing-work and made again only when the generator or wztile
# changes.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)
build=$(realpath -m "${1:-$root/build-release}")
cores=$(nproc)

bash scripts/install-deps.sh --bench
jobs=$cores
[ "$jobs" -gt 8 ] && jobs=8
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DWZTILE_BUILD_TESTS=OFF \
  -DWZTILE_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs" --target wztile wztile-join wztile_join_workload >/dev/null

work=$build/missing-work
mkdir -p "$work"

# make_workload NAME N W H: the documents (by the built wztile) and the tile
# images of one run in $work/NAME, unless they are there already.
make_workload() {
  local dir=$work/$1 n=$2 width=$3 height=$4
  local stamp
  stamp="$(cat "$build/bench/wztile_join_workload" "$build/wztile" | sha256sum | cut -c1-16) $n $width $height"
  if [ -f "$dir/stamp" ] && [ "$(cat "$dir/stamp")" = "$stamp" ]; then
    return
  fi
  echo "rendering workload $1 ($n x $n tiles of $width x $height)" >&2
  rm -rf "$dir"
  mkdir -p "$dir"
  printf 'ImageWidth: %s\nImageHeight: %s\nJitterSeed: 1\nJitterScale: 1\n' "$width" "$height" \
    >"$dir/view.wzs"
  printf 'Zoom: 300\nRe: -0.7435669\nIm: 0.1314023\nIterations: 400\nColorMethod: 0\nDifferences: 0\nSlopes: 0\nRotateAngle: 0\nStretchAngle: 0\nStretchAmount: 0\n' >"$dir/view.wzr"
  (cd "$dir" && "$build/wztile" view.wzs view.wzr "$n" --adjacent 2>/dev/null)
  "$build/bench/wztile_join_workload" "$dir/view.wzr" "$n" adjacent png8
  echo "$stamp" >"$dir/stamp"
}

# median_seconds COMMAND...: the median wall time of REPEAT runs, after one
# unmeasured run that brings every file into the page cache.
median_seconds() {
  "$@" >/dev/null
  local times=() i start end listed
  for ((i = 0; i < ${WZTILE_MISSING_BENCH_REPEAT:-5}; ++i)); do
    start=$(date +%s.%N)
    listed=$("$@")
    end=$(date +%s.%N)
    [ -z "$listed" ] || { echo "the complete run lists tiles: ${listed%%$'\n'*} ..." >&2; exit 1; }
    times+=("$(awk "BEGIN { printf \"%.3f\", $end - $start }")")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

make_workload n25 25 1920 1080
make_workload n100 100 64 36

echo "| run | tiles | bytes read | threads | wall (median) |"
echo "|---|---|---|---|---|"
for name in n25 n100; do
  dir=$work/$name
  n=${name#n}
  bytes=$(cat "$dir"/view-*-*.png | wc -c)
  megabytes=$(awk "BEGIN { printf \"%.0f MB\", $bytes / 1e6 }")
  for threads in "$cores" 1; do
    seconds=$(median_seconds "$build/wztile-join" --missing -j "$threads" "$dir/view.wzr" "$dir/view.png")
    echo "| N = $n | $((n * n)) | $megabytes | $threads | $seconds s |"
  done
done
