#!/usr/bin/env bash
# Runs two wztile-join binaries over the same runs and compares everything
# they do: the output image byte for byte, standard output, standard error
# and the exit status. For a change that must leave every output byte as it
# was: build the commit before the change and compare it with the change.
# With TIFF_PIXELS=1 a TIFF is compared by its tags (tiffinfo) and every
# sample (bench/wztile_tiff_compare) instead of its bytes: for a change of
# the strips' compression, which must leave the image as it was.
#
#   bash scripts/join_differential.sh BEFORE_JOIN AFTER_JOIN TOOLS_DIR [BENCH_WORK]
#
# TOOLS_DIR is a build with the benchmarks (wztile and
# bench/wztile_join_workload); BENCH_WORK, when given, is the benchmark's
# work directory (bench/join_run.sh keeps it in BUILD_DIR/join-work), whose
# workloads are joined too.
#
# The runs: render-like tiles of several sizes, both tilings, N from 1 to 4,
# 8-bit, 16-bit and OpenEXR; each PNG joined with every filter (and the
# default) at levels 0, 6 and 9, on 1 and 8 threads, and into TIFF at those
# levels, uncompressed and as a BigTIFF; each OpenEXR on 1 and 8 threads;
# a list of refusals (bad options, missing and damaged tiles); and the
# benchmark's prints (fewer settings each, see below).
# Prints the count of identical cases and lists every case that differs;
# exits 1 on any difference.
set -euo pipefail

if [ $# -lt 3 ] || [ $# -gt 4 ]; then
  echo "usage: $0 BEFORE_JOIN AFTER_JOIN TOOLS_DIR [BENCH_WORK]" >&2
  exit 2
fi
before=$(realpath "$1")
after=$(realpath "$2")
tools=$(realpath "$3")
bench_work=${4:+$(realpath "$4")}
work=${DIFF_WORK:-$(mktemp -d /tmp/wztile-join-differential.XXXXXX)}
mkdir -p "$work"
work=$(realpath "$work")
rm -rf "$work/runs" "$work/out"
mkdir -p "$work/runs" "$work/out"

total=0
differing=()

# make_run NAME W H N TILING KIND: a run of wztile with render-like tiles.
make_run() {
  local dir=$work/runs/$1 w=$2 h=$3 n=$4 tiling=$5 kind=$6
  mkdir -p "$dir"
  printf 'ImageWidth: %s\nImageHeight: %s\nJitterSeed: 1\nJitterScale: 1\n' "$w" "$h" >"$dir/view.wzs"
  printf 'Zoom: 300\nRe: -0.7435669\nIm: 0.1314023\nIterations: 400\nColorMethod: 0\nDifferences: 0\nSlopes: 0\nRotateAngle: 0\nStretchAngle: 0\nStretchAmount: 0\n' >"$dir/view.wzr"
  (cd "$dir" && "$tools/wztile" view.wzs view.wzr "$n" "--${tiling/stratified/stratify}" >/dev/null 2>&1)
  "$tools/bench/wztile_join_workload" "$dir/view.wzr" "$n" "$tiling" "$kind" 4 >/dev/null
}

# same_image OUTPUT BEFORE AFTER: the same bytes; for a TIFF under
# TIFF_PIXELS=1, the same tags and samples.
same_image() {
  if [ "${TIFF_PIXELS:-0}" = 1 ] && [[ $1 == *.tif ]]; then
    # The directory follows the strips, whose sizes may change.
    cmp -s <(tiffinfo "$2" 2>&1 | sed "s|$2||; /^TIFF Directory at offset/d") \
      <(tiffinfo "$3" 2>&1 | sed "s|$3||; /^TIFF Directory at offset/d") &&
      "$tools/bench/wztile_tiff_compare" "$2" "$3" >/dev/null
  else
    cmp -s "$2" "$3"
  fi
}

# compare NAME DIR OUTPUT ARGS...: both binaries in DIR, output OUTPUT.
compare() {
  local name=$1 dir=$2 output=$3
  shift 3
  local side
  for side in before after; do
    local binary=$before
    [ "$side" = after ] && binary=$after
    local result=$work/out/$name.$side
    mkdir -p "$result"
    local status=0
    (cd "$dir" && exec -a wztile-join "$binary" "$@") </dev/null \
      >"$result/stdout" 2>"$result/stderr" || status=$?
    echo "$status" >"$result/status"
    if [ -n "$output" ] && [ -f "$dir/$output" ]; then
      mv "$dir/$output" "$result/image"
    fi
  done
  total=$((total + 1))
  if cmp -s "$work/out/$name.before/stdout" "$work/out/$name.after/stdout" &&
     cmp -s "$work/out/$name.before/stderr" "$work/out/$name.after/stderr" &&
     cmp -s "$work/out/$name.before/status" "$work/out/$name.after/status" &&
     { [ ! -f "$work/out/$name.before/image" ] && [ ! -f "$work/out/$name.after/image" ] ||
       same_image "$output" "$work/out/$name.before/image" "$work/out/$name.after/image"; }; then
    rm -rf "$work/out/$name.before" "$work/out/$name.after"
  else
    differing+=("$name")
  fi
}

# every_png NAME DIR: the PNG joins of one run.
every_png() {
  local name=$1 dir=$2 filter level jobs
  for jobs in 1 8; do
    for level in 0 6 9; do
      for filter in default none sub up average paeth adaptive; do
        local args=(-q -j "$jobs" --level "$level")
        [ "$filter" != default ] && args+=(--filter "$filter")
        compare "$name.j$jobs.l$level.$filter" "$dir" out.png "${args[@]}" view.wzr out.png
      done
    done
  done
}

# every_tiff NAME DIR: the TIFF joins of one PNG run.
every_tiff() {
  local name=$1 dir=$2 level jobs
  for jobs in 1 8; do
    compare "$name.tif.j$jobs.default" "$dir" out.tif -q -j "$jobs" view.wzr out.tif
    for level in 0 6 9; do
      compare "$name.tif.j$jobs.l$level" "$dir" out.tif -q -j "$jobs" --level "$level" \
        view.wzr out.tif
    done
    compare "$name.tif.j$jobs.none" "$dir" out.tif -q -j "$jobs" --compression none \
      view.wzr out.tif
    compare "$name.tif.j$jobs.bigtiff" "$dir" out.tif -j "$jobs" --bigtiff --dpi 300 \
      view.wzr out.tif
  done
}

every_exr() {
  local name=$1 dir=$2 jobs
  for jobs in 1 8; do
    compare "$name.j$jobs" "$dir" out.exr -j "$jobs" view.wzr out.exr
  done
}

for case_line in "a1 64 48 1 adjacent" "a3 97 61 3 adjacent" "s3 97 61 3 stratified" \
            "s4 240 135 4 stratified" "a4 240 135 4 adjacent" "s2 1 1 2 stratified" \
            "a2w 1500 40 2 adjacent"; do
  read -r name w h n tiling <<<"$case_line"
  for kind in png8 png16 exr; do
    make_run "$name-$kind" "$w" "$h" "$n" "$tiling" "$kind"
    if [ "$kind" = exr ]; then
      every_exr "$name-$kind" "$work/runs/$name-$kind"
    else
      every_png "$name-$kind" "$work/runs/$name-$kind"
      every_tiff "$name-$kind" "$work/runs/$name-$kind"
    fi
  done
done

# Closing lines, notes and the progress-free messages: one join unquiet.
compare messages-png "$work/runs/s3-png8" out.png -j 2 view.wzr out.png
compare messages-exr "$work/runs/a3-exr" out.exr -j 2 view.wzr out.exr

# Refusals: the command line, then the run's tiles.
refusal=$work/runs/a3-png8
for args in "" "--help" "--version" "--vers" "-x view.wzr o.png" "--level" "--level 10 view.wzr o.png" \
            "--filter odd view.wzr o.png" "-j 0 view.wzr o.png" "-qz view.wzr o.png" \
            "--quiet=1 view.wzr o.png" "view.wzr" "a b c" "view.wzr o.tif" "missing.wzr o.png" \
            "--bigtiff view.wzr o.png" "--compression none view.wzr o.exr" \
            "--dpi 300 view.wzr o.exr" \
            "-j" "--jobs=5000 view.wzr o.png" "--help=x"; do
  read -r -a words <<<"$args"
  compare "refusal.$(echo "$args" | tr ' /=' '___')" "$refusal" "" "${words[@]}"
done
cp -a "$work/runs/a3-png8" "$work/runs/broken"
rm "$work/runs/broken/view-0001-0002.png"
printf 'not a png' >"$work/runs/broken/view-0002-0000.png"
compare refusal.broken "$work/runs/broken" out.png view.wzr out.png
cp "$work/runs/a3-png16/view-0001-0001.png" "$work/runs/broken/view-0000-0000.png"
compare refusal.mixed "$work/runs/broken" out.png view.wzr out.png
compare refusal.exr-of-png "$work/runs/a3-png8" out.exr view.wzr out.exr

if [ -n "$bench_work" ]; then
  for dir in "$bench_work"/*/; do
    name=bench-$(basename "$dir")
    if ls "$dir"view-0000-0000.exr >/dev/null 2>&1; then
      every_exr "$name" "$dir"
    elif ls "$dir"view-0000-0000.png >/dev/null 2>&1; then
      # Prints of 350 million pixels: every level on 8 threads, and one
      # thread at the default level where the print is 8-bit (a 16-bit one
      # takes minutes on one thread; the small runs above have it).
      for level in 0 6 9; do
        compare "$name.j8.l$level" "$dir" out.png -q -j 8 --level "$level" view.wzr out.png
      done
      compare "$name.j8.adaptive" "$dir" out.png -q -j 8 --filter adaptive view.wzr out.png
      compare "$name.tif.j8" "$dir" out.tif -q -j 8 view.wzr out.tif
      if ! file "$dir"view-0000-0000.png | grep -q '16-bit'; then
        compare "$name.j1.l6" "$dir" out.png -q -j 1 view.wzr out.png
      fi
    fi
  done
fi

echo "$((total - ${#differing[@]})) of $total cases identical"
if [ ${#differing[@]} -ne 0 ]; then
  echo "differing cases (results under $work/out):"
  printf '  %s\n' "${differing[@]}"
  exit 1
fi
if [ -z "${DIFF_WORK:-}" ]; then
  rm -rf "$work"
fi
