#!/usr/bin/env bash
# Two measures of the web pyramid on bench/pyramid_run.sh's print (13 × 13
# adjacent demo renders of 1920 × 1080 from the bundled shallow view, a
# 24960 × 14040 print):
#
#   bash bench/iiif_run.sh [BUILD_DIR] [BASELINE_JOIN]
#                             (default: build-release, no baseline)
#
# 1. JPEG chroma and quality: Deep Zoom pyramids (tiles of 254, overlap 1,
#    as vips's defaults) at --quality 75 and 85, --chroma 420 and 444,
#    beside vips arrayjoin into dzsave at its own defaults; each row gives
#    the wall time, the tiles' bytes and the PSNR of the top level's tiles
#    against the print (wztile_pyramid_psnr, decoded with TurboJPEG).
# 2. IIIF layouts at the defaults in jpeg, png and webp tiles: wall time,
#    peak memory, the bytes of the layout's own tiles and of the JPEG
#    copies beside PNG or WebP. BASELINE_JOIN, a wztile-join that writes no
#    copies (one built from the commit before them), gives the rows without.
# Wall time and peak memory are the median and the largest of
# WZTILE_PYRAMID_BENCH_REPEAT runs (default 3). Not part of the tests.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)
build=$(realpath -m "${1:-$root/build-release}")
baseline=${2:-}
repeat=${WZTILE_PYRAMID_BENCH_REPEAT:-3}
cores=$(nproc)

bash scripts/install-deps.sh --bench >/dev/null
jobs=$cores
[ "$jobs" -gt 6 ] && jobs=6
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DWZTILE_BUILD_TESTS=OFF \
  -DWZTILE_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs" \
  --target wztile wztile-join wztile-demo-render wztile_pyramid_psnr >/dev/null

source bench/pyramid_workload.sh

load=$(cut -d' ' -f1-3 /proc/loadavg)
make_run tall 1080
tall=$work/tall
if [ ! -f "$tall/print.png" ] || [ "$tall/stamp" -nt "$tall/print.png" ]; then
  "$build/wztile-join" -q --level 1 "$tall/view.wzr" "$tall/print.png"
fi
cat "$tall"/view-*-*.png >/dev/null

# The top level's PSNR of the Deep Zoom pyramid in $out/pyramid.
top_psnr() {
  "$build/bench/wztile_pyramid_psnr" "$tall/print.png" "$out/pyramid/out_files/15" 254 1 |
    cut -d' ' -f1
}

chroma_rows=()
measure vips arrayjoin "$(ls "$tall"/view-*-*.png | sort | tr '\n' ' ')" \
  "$out/pyramid/out.dz[container=fs]" --across 13
chroma_rows+=("| vips dzsave, its defaults (Q 75) | - | $seconds s | $mb MB | $(top_psnr) dB |")
for quality in 75 85; do
  for chroma in 420 444; do
    measure "$build/wztile-join" -q --quality "$quality" --chroma "$chroma" \
      "$tall/view.wzr" "$out/pyramid/out.dzi"
    chroma_rows+=("| wztile-join --quality $quality | $chroma | $seconds s | $mb MB | $(top_psnr) dB |")
  done
done

# iiif_row LABEL JOIN FORMAT: a IIIF layout at the defaults in FORMAT tiles.
iiif_rows=()
iiif_row() {
  local label=$1 join=$2 format=$3 extension=$3 copies=-
  [ "$format" = jpeg ] && extension=jpg
  tile_names="*.$extension" measure "$join" -q --tile-format "$format" "$tall/view.wzr" \
    "$out/pyramid/web/info.json"
  if [ "$format" != jpeg ]; then
    copies="$(find "$out/pyramid/web" -name '*.jpg' -printf '%s\n' |
      awk '{ s += $1 } END { printf "%.1f", s / 1e6 }') MB"
  fi
  iiif_rows+=("| $label | $format | $seconds s | $peak_mb MB | $tiles | $mb MB | $copies |")
}
for format in jpeg png webp; do
  [ -n "$baseline" ] && iiif_row "without JPEG copies" "$baseline" "$format"
  iiif_row "wztile-join" "$build/wztile-join" "$format"
done

echo "24960 x 14040 demo print, $cores cores, median of $repeat runs (load average before: $load)"
echo
echo "| Deep Zoom, tiles of 254, overlap 1 | chroma | wall | tile bytes | top level PSNR |"
echo "|---|---|---|---|---|"
printf '%s\n' "${chroma_rows[@]}"
echo
echo "| IIIF layout, tiles of 512 | tiles | wall | peak memory | tiles | their bytes | JPEG copies |"
echo "|---|---|---|---|---|---|---|"
printf '%s\n' "${iiif_rows[@]}"
