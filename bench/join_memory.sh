#!/usr/bin/env bash
# The joiner's peak memory against the estimate it refuses by (--memory),
# on small render-like workloads that stress one dimension each:
#
#   bash bench/join_memory.sh [BUILD_DIR]     (default: build-release)
#
# Rows: adjacent tiling wide and tall (memory follows the output's width,
# not its height), stratified tiling at N = 10, 20 and 40 for one 640 x 360
# output (every tile's decoder open at once: about N² decoders), an OpenEXR
# output 100,000, 200,000 and 400,000 rows tall (the library's line offset
# table grows with the height), and 3 x 3 tiles of 1920 x 1080 on 4 and 15
# threads (the PNG encoder's strips in flight grow with the threads), and
# some of these again with --shrink (N joined rows held and a band's
# shrunk rows; the encoder's strips are the shrunk print's), and a view
# whose location document carries 100 MB of notes (read four times at once
# with the run's documents; the print's copies, each format's own). The
# estimate is the figure of the refusal that --memory 1 gives; peak memory
# is the maximum resident size from /usr/bin/time. The estimate is meant to
# lie above the peak, by no more than the encoder's buffers that a run
# never fills at once.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=$(realpath -m "${1:-$(pwd)/build-release}")
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DWZTILE_BUILD_TESTS=OFF \
  -DWZTILE_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs" --target wztile wztile-join wztile_join_workload >/dev/null
work=$build/join-memory-work
mkdir -p "$work"

# workload NAME N TILING KIND WIDTH HEIGHT [NOTES]: documents and tiles in
# $work/NAME, kept from an earlier run with the same generator and wztile;
# NOTES bytes of notes in the location document.
workload() {
  local dir=$work/$1 stamp
  stamp="$(cat "$build/bench/wztile_join_workload" "$build/wztile" | sha256sum | cut -c1-16) $*"
  if [ -f "$dir/stamp" ] && [ "$(cat "$dir/stamp")" = "$stamp" ]; then return; fi
  rm -rf "$dir"
  mkdir -p "$dir"
  printf 'ImageWidth: %s\nImageHeight: %s\nJitterSeed: 1\nJitterScale: 1\n' "$5" "$6" >"$dir/view.wzs"
  printf 'Zoom: 300\nRe: -0.7435669\nIm: 0.1314023\nIterations: 60\nColorMethod: 0\nDifferences: 0\nSlopes: 0\n' >"$dir/view.wzr"
  if [ -n "${7:-}" ]; then
    { printf 'Notes: '; head -c "$7" /dev/zero | tr '\0' n; printf '\n'; } >>"$dir/view.wzr"
  fi
  (cd "$dir" && "$build/wztile" view.wzs view.wzr "$2" "--${3/stratified/stratify}" 2>/dev/null)
  "$build/bench/wztile_join_workload" "$dir/view.wzr" "$2" "$3" "$4"
  echo "$stamp" >"$dir/stamp"
}

echo "| case | options | joined | threads | estimate | peak memory | wall time |"
echo "|---|---|---|---|---|---|---|"
# row NAME EXT THREADS [OPTION...]: one join measured, and its estimate.
row() {
  local dir=$work/$1 out=$work/$1/out.$2 threads=$3 estimate peak seconds size
  local options=("${@:4}")
  # The refusal is the point here: its status is not the script's.
  estimate=$("$build/wztile-join" -q -j "$threads" "${options[@]}" --memory 1 "$dir/view.wzr" \
    "$out" 2>&1 |
    sed -n 's/.*would need \([^,]*\) of memory.*/\1/p' || true)
  rm -f "$out"
  /usr/bin/time -f '%M %e' -o "$work/time" "$build/wztile-join" -q -j "$threads" "${options[@]}" \
    "$dir/view.wzr" "$out"
  read -r peak seconds <"$work/time"
  size=$(identify_size "$dir")
  rm -f "$out"
  printf '| %s | %s | %s | %s | %s | %.1f MiB | %s s |\n' "$1" "${options[*]:-}" "$size" "$threads" \
    "${estimate:-?}" \
    "$(awk "BEGIN { print $peak / 1024 }")" "$seconds"
}
# The output's size from the run's documents: N and the tile size.
identify_size() {
  local w h n
  w=$(sed -n 's/^ImageWidth: //p' "$1/view.wzs" | tr -d '\r')
  h=$(sed -n 's/^ImageHeight: //p' "$1/view.wzs" | tr -d '\r')
  n=$(cat "$1/n")
  echo "$((w * n)) x $((h * n))"
}

case_of() {  # NAME N TILING KIND WIDTH HEIGHT [NOTES]
  workload "$@"
  echo "$2" >"$work/$1/n"
}
case_of adjacent-wide 4 adjacent png8 20000 50
case_of adjacent-tall 4 adjacent png8 32 25000
case_of stratified-10 10 stratified png8 64 36
case_of stratified-20 20 stratified png8 32 18
case_of stratified-40 40 stratified png8 16 9
case_of exr-100k 4 adjacent exr 32 25000
case_of exr-200k 4 adjacent exr 32 50000
case_of exr-400k 4 adjacent exr 32 100000
case_of large-tiles 3 adjacent png8 1920 1080
case_of location-100mb 2 adjacent png8 64 36 100000000
case_of location-100mb-exr 2 adjacent exr 64 36 100000000

row adjacent-wide png 4
row adjacent-tall png 4
row stratified-10 png 4
row stratified-20 png 4
row stratified-40 png 4
row exr-100k exr 4
row exr-200k exr 4
row exr-400k exr 4
row large-tiles png 4
row large-tiles png 15
row adjacent-wide png 4 --shrink 8
row adjacent-tall png 4 --shrink 8
row stratified-40 png 4 --shrink 40
row large-tiles png 4 --shrink 3
row large-tiles tif 4 --shrink 3
row exr-400k exr 4 --shrink 4
row location-100mb png 4
row location-100mb tif 4
row location-100mb dzi 4 --location
row location-100mb-exr exr 4
