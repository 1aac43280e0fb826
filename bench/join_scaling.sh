#!/usr/bin/env bash
# How wztile-join's wall time falls with its threads, and its TIFF, PNG and
# OpenEXR prints against vips's, on two prints of 13 × 13 tiles of
# 1920 × 1080 (24,960 × 14,040):
#   fractal: the tiles of the shallow view as wztile-demo-render renders
#            them (8- and 16-bit PNG, OpenEXR);
#   smooth:  a synthetic picture, two gradients with a little noise and an
#            x XOR y pattern (bench/join_workload.cc, 8- and 16-bit PNG).
#
#   bash bench/join_scaling.sh [BUILD_DIR]     (default: build-release)
#
# Tables:
#   1. parallel efficiency, one-thread wall / (threads × wall), at -j 1, 4,
#      8 and the machine's core count, PNG and TIFF output, 8-bit tiles of
#      both prints; the user time beside it shows whether the work grows,
#      the idle time (threads × wall − user − system) how long threads
#      waited.
#   2. TIFF (deflate, horizontal predictor, the joiner's default level)
#      against vips arrayjoin with the same (libtiff's default level, 6), 8
#      and 16 bits: size, wall time and their ratios, the pixels compared
#      through libtiff.
#   3. PNG and OpenEXR prints of the fractal tiles: bytes and wall time.
# vips comes from libvips-tools (not needed to build or test the project).
# Environment: WZTILE_SCALING_REPEAT=R runs each join R times and keeps the
# median (default 3; -j 1 runs once unless WZTILE_SCALING_REPEAT_ONE is
# set); WZTILE_SCALING_JOBS="1 4 8 15" sets the thread counts;
# WZTILE_SCALING_ONLY=efficiency|tiff|bytes runs one table;
# WZTILE_SCALING_PREPARE_ONLY=1 makes the workloads and stops. The
# workloads take a few minutes and are kept in BUILD_DIR/scaling-work, made
# again only when the programs that make them change.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)
build=$(realpath -m "${1:-$root/build-release}")
cores=$(nproc)
repeat=${WZTILE_SCALING_REPEAT:-3}
repeat_one=${WZTILE_SCALING_REPEAT_ONE:-1}
job_counts=${WZTILE_SCALING_JOBS:-"1 4 8 $cores"}
only=${WZTILE_SCALING_ONLY:-}

bash scripts/install-deps.sh --bench >/dev/null
build_jobs=$cores
[ "$build_jobs" -gt 6 ] && build_jobs=6
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DWZTILE_BUILD_TESTS=OFF \
  -DWZTILE_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$build_jobs" >/dev/null

tools=$build/bench
joiner=$build/wztile-join
work=$build/scaling-work
out=$work/out
mkdir -p "$work"
rm -rf "$out"
mkdir "$out"
trap 'rm -rf "$out"' EXIT

# make_workload NAME KIND: the documents (by the built wztile) and the 13 × 13
# tile images of one workload in $work/NAME. KIND is demo8, demo16 or
# demoexr (the demo renderer) or smooth8 or smooth16 (the generator).
make_workload() {
  local dir=$work/$1 kind=$2 stamp
  stamp="$(cat "$build/wztile" "$build/wztile-demo-render" "$tools/wztile_join_workload" |
    sha256sum | cut -c1-16) $kind adjacent"
  if [ -f "$dir/stamp" ] && [ "$(cat "$dir/stamp")" = "$stamp" ]; then return; fi
  echo "rendering workload $1 ($kind)" >&2
  rm -rf "$dir"
  mkdir -p "$dir"
  printf 'ImageWidth: 1920\nImageHeight: 1080\nJitterSeed: 1\nJitterScale: 1\n' >"$dir/view.wzs"
  cp examples/seahorse_valley.wzr "$dir/view.wzr"
  (cd "$dir" && "$build/wztile" view.wzs view.wzr 13 --adjacent >/dev/null 2>&1)
  case $kind in
    smooth*) "$tools/wztile_join_workload" "$dir/view.wzr" 13 adjacent "$kind" ;;
    demo*)
      local depth=() ext=png s
      [ "$kind" = demo16 ] && depth=(--depth 16)
      [ "$kind" = demoexr ] && ext=exr
      for s in "$dir"/view-*-*.wzs; do
        "$build/wztile-demo-render" -q "${depth[@]}" "$s" "${s%.wzs}.wzr" "${s%.wzs}.$ext"
      done
      ;;
  esac
  echo "$stamp" >"$dir/stamp"
}

# tiles DIR EXT: the tile images in row-major order, as arrayjoin wants them.
tiles() { ls "$1"/view-*-*."$2" | sort; }

# measure COMMAND...: one run under /usr/bin/time; sets wall, user and
# system (s).
measure() {
  sync
  /usr/bin/time -f '%e %U %S' -o "$out/time" "$@" >/dev/null 2>"$out/log" || {
    echo "failed: $* ($(tail -1 "$out/log"))" >&2
    exit 1
  }
  read -r wall user system <"$out/time"
}

# median_join TIMES WORKLOAD OUTPUT ARGS...: the joiner TIMES times into
# OUTPUT (removed before each run); sets wall, user and system of the
# median run.
median_join() {
  local times=$1 dir=$work/$2 output=$3 i
  shift 3
  cat "$dir"/view-*-*.[pe]* >/dev/null  # into the page cache, unmeasured
  : >"$out/runs"
  for ((i = 0; i < times; ++i)); do
    rm -f "$output"
    measure "$joiner" -q "$@" "$dir/view.wzr" "$output"
    echo "$wall $user $system" >>"$out/runs"
  done
  read -r wall user system < <(sort -g "$out/runs" | sed -n "$(((times + 1) / 2))p")
}

calc() { awk "BEGIN { printf \"$1\", $2 }"; }
megabytes() { calc %.1f "$(stat -c %s "$1") / 1e6"; }

make_workload fractal8 demo8
make_workload fractal16 demo16
make_workload fractalexr demoexr
make_workload smooth8 smooth8
make_workload smooth16 smooth16
[ "${WZTILE_SCALING_PREPARE_ONLY:-0}" = 1 ] && exit 0

echo "$cores cores, $(date -u +%Y-%m-%dT%H:%MZ), load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "13 x 13 tiles of 1920 x 1080; median of $repeat runs (-j 1: $repeat_one)"

if [ -z "$only" ] || [ "$only" = efficiency ]; then
  echo
  echo "| print | output | -j | wall (s) | user (s) | idle (s) | efficiency |"
  echo "|---|---|---|---|---|---|---|"
  for print in fractal8 smooth8; do
    for ext in png tif; do
      one=
      for j in $job_counts; do
        times=$repeat
        [ "$j" = 1 ] && times=$repeat_one
        median_join "$times" "$print" "$out/print.$ext" -j "$j"
        [ "$j" = 1 ] && one=$wall
        efficiency=-
        [ -n "$one" ] && efficiency=$(calc %.2f "$one / ($j * $wall)")
        idle=$(calc %.1f "$j * $wall - $user - $system")
        echo "| $print | $ext | $j | $wall | $user | $idle | $efficiency |"
      done
      rm -f "$out/print.$ext"
    done
  done
fi

if [ -z "$only" ] || [ "$only" = tiff ]; then
  echo
  echo "| print | vips size (MB) | wztile-join size (MB) | size ratio | vips wall (s) | wztile-join wall (s) | time ratio | pixels |"
  echo "|---|---|---|---|---|---|---|---|"
  for print in fractal8 fractal16 smooth8 smooth16; do
    dir=$work/$print
    cat "$dir"/view-*-*.png >/dev/null
    measure vips arrayjoin "$(tiles "$dir" png | tr '\n' ' ')" \
      "$out/vips.tif[compression=deflate,predictor=horizontal]" --across 13
    vips_wall=$wall
    median_join "$repeat" "$print" "$out/join.tif" -j "$cores"
    same=$("$tools/wztile_tiff_compare" "$out/vips.tif" "$out/join.tif" || true)
    echo "| $print | $(megabytes "$out/vips.tif") | $(megabytes "$out/join.tif") |" \
      "$(calc %.3f "$(stat -c %s "$out/join.tif") / $(stat -c %s "$out/vips.tif")") |" \
      "$vips_wall | $wall | $(calc %.3f "$wall / $vips_wall") | $same |"
    rm -f "$out/vips.tif" "$out/join.tif"
  done
fi

if [ -z "$only" ] || [ "$only" = bytes ]; then
  echo
  echo "| print | output | bytes | wall (s), -j $cores |"
  echo "|---|---|---|---|"
  for case in "fractal8 png" "fractal16 png" "fractalexr exr" "smooth8 png" "smooth16 png"; do
    read -r print ext <<<"$case"
    median_join "$repeat" "$print" "$out/print.$ext" -j "$cores"
    echo "| $print | $ext | $(stat -c %s "$out/print.$ext") | $wall |"
    rm -f "$out/print.$ext"
  done
fi
echo
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
