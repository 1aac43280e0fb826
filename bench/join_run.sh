#!/usr/bin/env bash
# Measures wztile-join against the tools a user would pick instead, side by
# side in one run, on render-like tiles of a 13 × 13 tiling of 1920 × 1080:
#
#   bash bench/join_run.sh [BUILD_DIR]     (default: build-release)
#
# The other tools are not needed to build or test the project; install them
# with
#   apt-get install libvips-tools imagemagick openimageio-tools
# A tool that is missing gets a row saying so.
#
# Rows (wall time and peak memory from /usr/bin/time -v):
#   1. 8-bit RGB, adjacent: vips arrayjoin, ImageMagick montage under the
#      default policy (its failure recorded), wztile-join; the output checked
#      pixel for pixel against vips's and as a strict zlib stream.
#   2. 16-bit RGB, adjacent: vips arrayjoin and wztile-join.
#   3. 8-bit RGB, stratified: wztile-join; its pixels equal the adjacent
#      join's, since the generator renders each output pixel by its position.
#   4. OpenEXR, half RGBA + float N, ZIP: oiiotool --mosaic and wztile-join.
#   5. Scale: wztile-join at 26 × 26 in both tilings.
#   6. TIFF, deflate with the horizontal predictor, 8- and 16-bit RGB,
#      adjacent: vips arrayjoin and wztile-join; pixels compared through
#      libtiff, sizes and times against vips's.
# Environment: WZTILE_JOIN_BENCH_MONTAGE_LIFTED=1 also runs montage with its
# limits lifted (about 8 GB); WZTILE_JOIN_BENCH_OIIO=0 skips oiiotool (about
# 15 GB); WZTILE_JOIN_BENCH_SCALE=0 skips the 26 × 26 rows;
# WZTILE_JOIN_BENCH_ONLY=tiff runs the TIFF rows alone;
# WZTILE_JOIN_BENCH_REPEAT=R runs each multi-threaded join R times (default
# 3) and reports the median. The workloads
# take minutes to render; they are kept in BUILD_DIR/join-work and made again
# only when the generator changes (WZTILE_JOIN_BENCH_PREPARE_ONLY=1 makes
# them and stops).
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
cmake --build "$build" -j "$jobs" >/dev/null

tools=$build/bench
work=$build/join-work
out=$work/out
mkdir -p "$work"
rm -rf "$out"
mkdir "$out"
trap 'rm -rf "$out"' EXIT
joiner=$build/wztile-join
[ -x "$joiner" ] || joiner=

# make_workload NAME N TILING KIND: the documents (by the built wztile) and
# the tile images of one workload in $work/NAME, unless they are there from
# a run with the same generator and wztile.
make_workload() {
  local dir=$work/$1 n=$2 tiling=$3 kind=$4
  local stamp
  stamp="$(cat "$tools/wztile_join_workload" "$build/wztile" | sha256sum | cut -c1-16) $n $tiling $kind"
  if [ -f "$dir/stamp" ] && [ "$(cat "$dir/stamp")" = "$stamp" ]; then
    return
  fi
  echo "rendering workload $1 ($n x $n, $tiling, $kind)" >&2
  rm -rf "$dir"
  mkdir -p "$dir"
  printf 'ImageWidth: 1920\nImageHeight: 1080\nJitterSeed: 1\nJitterScale: 1\n' >"$dir/view.wzs"
  # Seahorse valley at a shallow zoom: fine detail over most of the print.
  printf 'Zoom: 300\nRe: -0.7435669\nIm: 0.1314023\nIterations: 400\nColorMethod: 0\nDifferences: 0\nSlopes: 0\nRotateAngle: 0\nStretchAngle: 0\nStretchAmount: 0\n' >"$dir/view.wzr"
  (cd "$dir" && "$build/wztile" view.wzs view.wzr "$n" "--${tiling/stratified/stratify}" 2>/dev/null)
  "$tools/wztile_join_workload" "$dir/view.wzr" "$n" "$tiling" "$kind"
  echo "$stamp" >"$dir/stamp"
}

# tiles DIR EXT: the tile images in row-major order, as arrayjoin wants them.
tiles() { ls "$1"/view-*-*."$2" | sort; }

# warm DIR EXT: the tile images read once, unmeasured, so that every tool
# finds them in the page cache rather than the first one paying for the disk.
warm() { cat "$1"/view-*-*."$2" >/dev/null; }

# measure NAME COMMAND...: runs the command under /usr/bin/time -v and sets
# seconds, peak_mb and status; the command's messages go to $out/NAME.log.
measure() {
  local name=$1
  shift
  sync
  set +e
  /usr/bin/time -v -o "$out/$name.time" "$@" >"$out/$name.log" 2>&1
  status=$?
  set -e
  seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0;
    for (i = 1; i <= n; i++) s = s * 60 + p[i]; printf "%.2f", s }' "$out/$name.time")
  peak_mb=$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$out/$name.time")
}

# measure_joiner NAME COMMAND...: measure, REPEAT times (WZTILE_JOIN_BENCH_REPEAT,
# default 3), keeping the median wall time, the largest peak and the first
# failure. The joiner's runs take seconds and spread over every core, so they
# feel a shared machine most; the other tools take minutes and run once.
measure_joiner() {
  local times=() worst=0 failed=0 i
  for ((i = 0; i < ${WZTILE_JOIN_BENCH_REPEAT:-3}; ++i)); do
    rm -f "${@: -1}"  # the output: replacing a file would add its unlinking
    measure "$@"
    times+=("$seconds")
    [ "$peak_mb" -gt "$worst" ] && worst=$peak_mb
    [ "$status" -ne 0 ] && failed=$status && break
  done
  seconds=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  peak_mb=$worst
  status=$failed
}

rows=()
# row TOOL CASE NOTE: one line of the report from the last measure.
row() {
  local size=-
  [ -n "${output:-}" ] && [ -f "$output" ] && size=$(awk "BEGIN { printf \"%.1f MB\", $(stat -c %s "$output") / 1e6 }")
  if [ "$status" -ne 0 ]; then
    local reason
    reason=$(grep -v '^\s*$' "$out/$1-$2.log" 2>/dev/null | tail -1 | cut -c1-90 || true)
    rows+=("| $1 | $2 | ${seconds} s | ${peak_mb} MB | - | fails (status $status): $reason |")
  else
    rows+=("| $1 | $2 | ${seconds} s | ${peak_mb} MB | $size | $3 |")
  fi
}
missing_row() { rows+=("| $1 | $2 | - | - | - | $3 |"); }
ratio() { awk "BEGIN { printf \"%.3f\", $1 / $2 }"; }
declare -A wall peak

# tiff_rows BITS: vips and wztile-join writing a TIFF with deflate and the
# horizontal predictor from the adjacent tiles of that depth.
tiff_rows() {
  local bits=$1 dir=$work/adjacent$1
  if command -v vips >/dev/null; then
    output=$out/vips$bits.tif
    warm "$dir" png
    measure "vips-tiff$bits" vips arrayjoin "$(tiles "$dir" png | tr '\n' ' ')" \
      "$output[compression=deflate,predictor=horizontal]" --across 13
    row vips "tiff-${bits}bit" "arrayjoin, deflate, horizontal predictor"
    wall[vips_tiff$bits]=$seconds peak[vips_tiff$bits]=$peak_mb
  else
    missing_row vips "tiff-${bits}bit" "not installed (libvips-tools)"
  fi
  if [ -n "$joiner" ]; then
    output=$out/join$bits.tif
    warm "$dir" png
    measure_joiner "wztile-join-tiff$bits" "$joiner" -q "$dir/view.wzr" "$output"
    note="-j $cores"
    if [ "$status" -eq 0 ] && [ -f "$out/vips$bits.tif" ]; then
      note+="; vips: $("$tools/wztile_tiff_compare" "$out/vips$bits.tif" "$output" || true)"
      note+="; time $(ratio "$seconds" "${wall[vips_tiff$bits]}") × vips"
      note+=", size $(ratio "$(stat -c %s "$output")" "$(stat -c %s "$out/vips$bits.tif")") × vips"
      note+=", memory $(ratio "$peak_mb" "${peak[vips_tiff$bits]}") × vips"
    fi
    row wztile-join "tiff-${bits}bit" "$note"
  fi
  rm -f "$out/vips$bits.tif" "$out/join$bits.tif"
}
# report: the table of every row measured.
report() {
  echo
  echo "$cores cores, $(date -u +%Y-%m-%d); 13 x 13 tiles of 1920 x 1080 (24,960 x 14,040) unless noted; multi-threaded wztile-join rows: median of ${WZTILE_JOIN_BENCH_REPEAT:-3} runs"
  echo
  echo "| tool | case | wall time | peak memory | output | note |"
  echo "|---|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
}

make_workload adjacent8 13 adjacent png8
make_workload adjacent16 13 adjacent png16
make_workload stratified8 13 stratified png8
make_workload exr 13 adjacent exr
if [ "${WZTILE_JOIN_BENCH_SCALE:-1}" != 0 ]; then
  make_workload scale8 26 adjacent png8
  make_workload scale_stratified8 26 stratified png8
fi
[ "${WZTILE_JOIN_BENCH_PREPARE_ONLY:-0}" = 1 ] && exit 0
if [ "${WZTILE_JOIN_BENCH_ONLY:-}" = tiff ]; then
  tiff_rows 8
  tiff_rows 16
  report
  exit 0
fi

# 1. 8-bit RGB, adjacent.
if command -v vips >/dev/null; then
  output=$out/vips8.png
  warm "$work/adjacent8" png
  measure vips-8bit vips arrayjoin "$(tiles "$work/adjacent8" png | tr '\n' ' ')" "$output" --across 13
  row vips 8bit "arrayjoin, PNG level 6, no filter"
  wall[vips8]=$seconds peak[vips8]=$peak_mb
else
  missing_row vips 8bit "not installed (libvips-tools)"
fi
if command -v montage >/dev/null; then
  output=$out/montage8.png
  measure montage-8bit montage $(tiles "$work/adjacent8" png) -mode Concatenate -tile 13x13 "$output"
  row montage 8bit "default policy"
  if [ "${WZTILE_JOIN_BENCH_MONTAGE_LIFTED:-0}" = 1 ]; then
    measure montage-lifted-8bit env MAGICK_AREA_LIMIT=100GP MAGICK_DISK_LIMIT=100GiB \
      MAGICK_WIDTH_LIMIT=1MP MAGICK_HEIGHT_LIMIT=1MP montage $(tiles "$work/adjacent8" png) \
      -mode Concatenate -tile 13x13 "$output"
    row montage-lifted 8bit "limits lifted by environment"
  fi
  rm -f "$output"
else
  missing_row montage 8bit "not installed (imagemagick)"
fi
output=
if [ -n "$joiner" ]; then
  output=$out/join8.png
  warm "$work/adjacent8" png
  measure_joiner wztile-join-8bit "$joiner" -q "$work/adjacent8/view.wzr" "$output"
  wall[join8]=$seconds peak[join8]=$peak_mb
  note="-j $cores"
  if [ "$status" -eq 0 ]; then
    note+="; $(python3 bench/png_stream_check.py "$output" >/dev/null 2>&1 && echo "strict zlib check passes" || echo "STRICT ZLIB CHECK FAILS")"
    [ -f "$out/vips8.png" ] && note+="; vips: $("$tools/wztile_png_compare" "$out/vips8.png" "$output" || true)"
    [ -n "${wall[vips8]:-}" ] && note+="; time $(ratio "$seconds" "${wall[vips8]}") × vips"
  fi
  row wztile-join 8bit "$note"
  measure wztile-join-j1-8bit "$joiner" -q -j 1 "$work/adjacent8/view.wzr" "$out/join8-j1.png"
  row wztile-join 8bit-j1 "-j 1"
  rm -f "$out/join8-j1.png"
else
  missing_row wztile-join 8bit "not built"
fi

# 3. Stratified, the same pixels as the adjacent join.
if [ -n "$joiner" ]; then
  output=$out/stratified8.png
  warm "$work/stratified8" png
  measure_joiner wztile-join-stratified8 "$joiner" -q "$work/stratified8/view.wzr" "$output"
  note="-j $cores"
  if [ "$status" -eq 0 ] && [ -f "$out/join8.png" ]; then
    note+="; adjacent join: $("$tools/wztile_png_compare" "$out/join8.png" "$output" || true)"
    note+="; time $(ratio "$seconds" "${wall[join8]}") × adjacent"
  fi
  row wztile-join stratified-8bit "$note"
  rm -f "$output"
fi
# The writer alone on one thread against libpng's, on the first rows of
# vips's print: the same level and filter, bytes only counted; the two take
# turns REPEATS times and the median of each is shown.
writer_rows() {
  local image=$1 label=$2 filter=$3 lines=$4 repeats=$5
  [ -f "$image" ] || return 0
  while read -r f name secs _ mbs _ bytes _; do
    rows+=("| $name | $label writer, $lines rows | $secs s | - | $(awk "BEGIN { printf \"%.1f MB\", $bytes / 1e6 }") | level 6, filter $f, $mbs MB/s, median of $repeats |")
  done < <("$tools/wztile_png_writer_bench" "$image" "$lines" 6 1 --repeat "$repeats" "$filter" | grep -E '^[a-z]+ +(libpng|parallel-j1) ')
}
writer_rows "$out/vips8.png" 8bit none 2160 5
rm -f "$out/vips8.png" "$out/join8.png"

# 2. 16-bit RGB, adjacent.
if command -v vips >/dev/null; then
  output=$out/vips16.png
  warm "$work/adjacent16" png
  measure vips-16bit vips arrayjoin "$(tiles "$work/adjacent16" png | tr '\n' ' ')" "$output" --across 13
  row vips 16bit "arrayjoin, PNG level 6, no filter"
  wall[vips16]=$seconds
  vips16_size=$(stat -c %s "$output" 2>/dev/null || echo 0)
fi
if [ -n "$joiner" ]; then
  output=$out/join16.png
  warm "$work/adjacent16" png
  measure_joiner wztile-join-16bit "$joiner" -q "$work/adjacent16/view.wzr" "$output"
  note="-j $cores"
  if [ "$status" -eq 0 ]; then
    note+="; $(python3 bench/png_stream_check.py "$output" >/dev/null 2>&1 && echo "strict zlib check passes" || echo "STRICT ZLIB CHECK FAILS")"
    [ -f "$out/vips16.png" ] && note+="; vips: $("$tools/wztile_png_compare" "$out/vips16.png" "$output" || true)"
    [ -n "${wall[vips16]:-}" ] && note+="; time $(ratio "$seconds" "${wall[vips16]}") × vips, size $(ratio "$(stat -c %s "$output")" "$vips16_size") × vips"
  fi
  row wztile-join 16bit "$note"
  # How far any PNG coder could go on these pixels: the entropy of the sub
  # filter's residuals, against half of vips's file.
  if [ "$status" -eq 0 ] && read -r bits _ _ _ bytes _ < <("$tools/wztile_png_residual_entropy" "$output"); then
    note="order-0 entropy of each sample minus its left neighbour, $bits bits per sample"
    [ "${vips16_size:-0}" -gt 0 ] && note+="; half of vips's file is $(awk "BEGIN { printf \"%.1f MB\", $vips16_size / 2e6 }")"
    rows+=("| entropy | 16bit residuals | - | - | $(awk "BEGIN { printf \"%.1f MB\", $bytes / 1e6 }") | $note |")
  fi
fi
writer_rows "$out/vips16.png" 16bit sub 1080 3
rm -f "$out/vips16.png" "$out/join16.png"

# 4. OpenEXR.
if command -v oiiotool >/dev/null && [ "${WZTILE_JOIN_BENCH_OIIO:-1}" != 0 ]; then
  output=$out/oiio.exr
  warm "$work/exr" exr
  measure oiiotool-exr oiiotool $(tiles "$work/exr" exr) --mosaic 13x13 -o "$output"
  row oiiotool exr "--mosaic; channels: $(oiiotool --info -v "$output" 2>/dev/null | awk -F': *' '/channel list/ { print $2 }' | head -1)"
  wall[oiio]=$seconds
  rm -f "$output"
else
  missing_row oiiotool exr "not run (openimageio-tools missing or WZTILE_JOIN_BENCH_OIIO=0)"
fi
if [ -n "$joiner" ]; then
  output=$out/join.exr
  warm "$work/exr" exr
  measure_joiner wztile-join-exr "$joiner" -q "$work/exr/view.wzr" "$output"
  note="-j $cores"
  if [ "$status" -eq 0 ] && command -v oiiotool >/dev/null; then
    note+="; channels: $(oiiotool --info -v "$output" 2>/dev/null | awk -F': *' '/channel list/ { print $2 }' | head -1)"
    [ -n "${wall[oiio]:-}" ] && note+="; time $(ratio "$seconds" "${wall[oiio]}") × oiiotool"
  fi
  row wztile-join exr "$note"
  rm -f "$output"
fi

# 5. Scale: four times the pixels, twice the width.
if [ -n "$joiner" ] && [ "${WZTILE_JOIN_BENCH_SCALE:-1}" != 0 ]; then
  for case in scale8 scale_stratified8; do
    output=$out/$case.png
    warm "$work/$case" png
    measure_joiner "wztile-join-$case" "$joiner" -q "$work/$case/view.wzr" "$output"
    note="26 x 26, -j $cores"
    [ "$status" -eq 0 ] && [ -n "${wall[join8]:-}" ] &&
      note+="; time $(ratio "$seconds" "${wall[join8]}") × the 13 x 13 adjacent join (4 × the pixels), memory $(ratio "$peak_mb" "${peak[join8]}") ×"
    row wztile-join "$case" "$note"
    rm -f "$output"
  done
fi

# 6. TIFF.
tiff_rows 8
tiff_rows 16

report
