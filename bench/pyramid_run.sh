#!/usr/bin/env bash
# Measures wztile-join writing a Deep Zoom pyramid against vips arrayjoin
# into dzsave, on the same 13 × 13 adjacent tiles of 1920 × 1080 (a
# 24960 × 14040 print) rendered by the demo renderer from the bundled
# shallow view:
#
#   bash bench/pyramid_run.sh [BUILD_DIR]     (default: build-release)
#
# Rows (wall time and peak memory from /usr/bin/time -v, the median of
# WZTILE_PYRAMID_BENCH_REPEAT runs, default 3, each into a fresh folder):
#   1. vips arrayjoin TILES out.dz[container=fs] --across 13 (its defaults:
#      tiles of 254, overlap 1, JPEG at quality 75);
#   2. wztile-join --quality 75 view.wzr out.dzi (the same tiling);
#   3. wztile-join on 13 × 13 tiles of 1920 × 270, a print as wide and a
#      quarter as tall, for peak memory against the print's height;
#   4. wztile-join into a PNG from both runs: the joiner's own share of
#      time and memory, which the pyramid's comes on top of.
# Each row gives the tiles written and their bytes. vips comes from
# libvips-tools (scripts/install-deps.sh). The tiles take minutes to
# render; they are kept in BUILD_DIR/pyramid-work and made again only when
# the renderer changes. Not part of the tests.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)
build=$(realpath -m "${1:-$root/build-release}")
repeat=${WZTILE_PYRAMID_BENCH_REPEAT:-3}
cores=$(nproc)

bash scripts/install-deps.sh >/dev/null
jobs=$cores
[ "$jobs" -gt 6 ] && jobs=6
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DWZTILE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target wztile wztile-join wztile-demo-render >/dev/null

work=$build/pyramid-work
out=$work/out
mkdir -p "$work"
rm -rf "$out"
mkdir "$out"
trap 'rm -rf "$out"' EXIT

# make_run NAME HEIGHT: a 13 × 13 adjacent run of 1920 × HEIGHT tiles in
# $work/NAME, rendered by the demo renderer, unless one made by the same
# programs is there.
make_run() {
  local dir=$work/$1 height=$2 stamp
  stamp="$(cat "$build/wztile" "$build/wztile-demo-render" | sha256sum | cut -c1-16) $height"
  if [ -f "$dir/stamp" ] && [ "$(cat "$dir/stamp")" = "$stamp" ]; then
    return
  fi
  echo "rendering $1 (13 x 13 tiles of 1920 x $height)" >&2
  rm -rf "$dir"
  mkdir -p "$dir"
  printf 'ImageWidth: 1920\nImageHeight: %s\nJitterSeed: 0\nJitterScale: 1\n' "$height" >"$dir/view.wzs"
  cp examples/seahorse_valley.wzr "$dir/view.wzr"
  (cd "$dir" && "$build/wztile" view.wzs view.wzr 13 --adjacent >/dev/null 2>&1)
  (cd "$dir" && ls view-*-*.wzr | sed 's/\.wzr$//' |
    xargs -P "$(((cores + 1) / 2))" -I{} "$build/wztile-demo-render" -q -j 2 {}.wzs {}.wzr {}.png)
  echo "$stamp" >"$dir/stamp"
}

# measure COMMAND...: the median wall time and largest peak over $repeat
# runs, each into a fresh $out/pyramid; sets seconds, peak_mb, tiles, mb.
measure() {
  local times=() worst=0 i
  for ((i = 0; i < repeat; ++i)); do
    rm -rf "$out/pyramid"
    mkdir "$out/pyramid"
    sync
    /usr/bin/time -v -o "$out/time" "$@" >"$out/log" 2>&1 || {
      cat "$out/log" >&2
      exit 1
    }
    times+=("$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0;
      for (j = 1; j <= n; j++) s = s * 60 + p[j]; printf "%.2f", s }' "$out/time")")
    local peak
    peak=$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$out/time")
    [ "$peak" -gt "$worst" ] && worst=$peak
  done
  seconds=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  peak_mb=$worst
  # The tiles alone: not the viewer's library, nor vips's properties file.
  tiles=$(find "$out/pyramid" -name '*.jpeg' | wc -l)
  mb=$(find "$out/pyramid" -name '*.jpeg' -printf '%s\n' |
    awk '{ s += $1 } END { printf "%.1f", s / 1e6 }')
}

load=$(cut -d' ' -f1-3 /proc/loadavg)
make_run tall 1080
make_run short 270
tall=$work/tall
cat "$tall"/view-*-*.png >/dev/null

rows=()
measure vips arrayjoin "$(ls "$tall"/view-*-*.png | sort | tr '\n' ' ')" \
  "$out/pyramid/out.dz[container=fs]" --across 13
vips_seconds=$seconds vips_peak=$peak_mb vips_mb=$mb
rows+=("| vips arrayjoin → dzsave | 24960 × 14040 | $seconds s | $peak_mb MB | $tiles | $mb MB |")

measure "$build/wztile-join" -q --quality 75 "$tall/view.wzr" "$out/pyramid/out.dzi"
rows+=("| wztile-join --quality 75 | 24960 × 14040 | $seconds s | $peak_mb MB | $tiles | $mb MB |")
ratios="wall $(awk "BEGIN { printf \"%.3f\", $seconds / $vips_seconds }") × vips's, peak"
ratios+=" $(awk "BEGIN { printf \"%.3f\", $peak_mb / $vips_peak }") × vips's, bytes"
ratios+=" $(awk "BEGIN { printf \"%.3f\", $mb / $vips_mb }") × vips's"

measure "$build/wztile-join" -q --quality 75 "$work/short/view.wzr" "$out/pyramid/out.dzi"
rows+=("| wztile-join --quality 75 | 24960 × 3510 | $seconds s | $peak_mb MB | $tiles | $mb MB |")

# The joiner's own share, without the pyramid: the same joins into a PNG.
for run in tall short; do
  measure "$build/wztile-join" -q --level 1 "$work/$run/view.wzr" "$out/pyramid/out.png"
  size="24960 × 14040"
  [ "$run" = short ] && size="24960 × 3510"
  rows+=("| wztile-join into PNG, --level 1 | $size | $seconds s | $peak_mb MB | - | - |")
done

echo "Deep Zoom pyramid of 13 × 13 demo renders, $cores cores, median of $repeat runs"
echo "(load average before: $load)"
echo
echo "| tool | print | wall | peak memory | tiles | tile bytes |"
echo "|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "wztile-join against vips on the same print: $ratios"
