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
#   2. wztile-join --quality 75 --chroma 420 view.wzr out.dzi (the same
#      tiling, and 4:2:0 as vips makes below quality 90);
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

source bench/pyramid_workload.sh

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

measure "$build/wztile-join" -q --quality 75 --chroma 420 "$tall/view.wzr" "$out/pyramid/out.dzi"
rows+=("| wztile-join --quality 75 --chroma 420 | 24960 × 14040 | $seconds s | $peak_mb MB | $tiles | $mb MB |")
ratios="wall $(awk "BEGIN { printf \"%.3f\", $seconds / $vips_seconds }") × vips's, peak"
ratios+=" $(awk "BEGIN { printf \"%.3f\", $peak_mb / $vips_peak }") × vips's, bytes"
ratios+=" $(awk "BEGIN { printf \"%.3f\", $mb / $vips_mb }") × vips's"

measure "$build/wztile-join" -q --quality 75 --chroma 420 "$work/short/view.wzr" "$out/pyramid/out.dzi"
rows+=("| wztile-join --quality 75 --chroma 420 | 24960 × 3510 | $seconds s | $peak_mb MB | $tiles | $mb MB |")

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
