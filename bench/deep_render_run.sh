#!/usr/bin/env bash
# Measures wztile-demo-render on the bundled deep views at 1280 x 720,
# Zoom 2.5e50 and 1,200,000 iterations, in one run each, against the
# render's serial floor and against the naive way:
#
#   bash bench/deep_render_run.sh [BUILD_DIR]    (default: build-release)
#
# The views are examples/deep_view (whose every pixel escapes at N = 235:
# its centre lies off the set at that depth, and its reference orbit
# escapes at step 236) and examples/deep_minibrot (the same settings,
# centred on a minibrot of period 151, about a tenth of its pixels inside:
# the 1,200,000 iterations are done). WZTILE_DEEP_BENCH_VIEWS names others in
# examples/. For each:
#  - the render on every core: the median wall time of
#    WZTILE_DEEP_BENCH_REPEAT runs (default 3), with that run's peak memory;
#  - the reference orbit alone on one core (wztile_deep_orbit), the part no
#    thread can share, and the tables of steps, timed as what making the
#    renderer takes beyond the orbit;
#  - the naive way: a G x G grid of the view's pixels (G =
#    WZTILE_DEEP_NAIVE_GRID, default 8) iterated directly in MPFR on one
#    core, its mean time a pixel times the image's pixels
#    (wztile_deep_naive), and that divided over every core;
#  - peak memory at 640 x 360 and 1280 x 720, at 600,000 and 1,200,000
#    iterations, beside what the renderer counts the orbit, its tables and
#    the reference's numbers holding: it follows the iterations, not the
#    pixels.
#
# Wall time and peak memory come from /usr/bin/time. Not part of the tests.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)
build=$(realpath -m "${1:-$root/build-release}")
repeat=${WZTILE_DEEP_BENCH_REPEAT:-3}
grid=${WZTILE_DEEP_NAIVE_GRID:-8}
cores=$(nproc)

bash scripts/install-deps.sh --bench >/dev/null
jobs=$cores
[ "$jobs" -gt 8 ] && jobs=8
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DWZTILE_BUILD_TESTS=OFF \
  -DWZTILE_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs" --target wztile-demo-render wztile_deep_orbit \
  wztile_deep_naive >/dev/null
renderer=$build/wztile-demo-render
tools=$build/bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# view NAME WIDTH HEIGHT ITERATIONS [AS]: examples/NAME at that size and
# iteration count, as $work/NAME.wzs and .wzr (or AS.wzs and .wzr).
view() {
  local as=${5:-$1}
  sed -e "s/^ImageWidth: .*/ImageWidth: $2\r/" -e "s/^ImageHeight: .*/ImageHeight: $3\r/" \
    "examples/$1.wzs" >"$work/$as.wzs"
  sed -e "s/^Iterations: .*/Iterations: $4\r/" "examples/$1.wzr" >"$work/$as.wzr"
}

# render NAME: prints "SECONDS KILOBYTES" for one render on every core.
render() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$renderer" -q -j "$cores" "$work/$1.wzs" \
    "$work/$1.wzr" "$work/$1.png"
  cat "$work/time"
}

# value KEY NAME: the value of KEY in examples/NAME.wzr.
value() { sed -n "s/^$1: //p" "examples/$2.wzr" | tr -d '\r'; }

calc() { awk "BEGIN { printf \"%.6g\", $1 }"; }

# measure NAME: every figure above for examples/NAME.wzs and .wzr.
measure() {
  local name=$1 render_s render_kb orbit_s orbit_points table_s bits
  local naive_pixel_s naive_s naive_mean_count naive_bits size iterations kb held
  echo
  echo "examples/$name: Zoom $(value Zoom "$name"), $(value Iterations "$name") iterations"
  view "$name" 1280 720 "$(value Iterations "$name")"
  read -r render_s render_kb < <(
    for ((i = 0; i < repeat; i++)); do render "$name"; done | sort -n |
      sed -n "$(((repeat + 1) / 2))p"
  )
  read -r orbit_s orbit_points table_s _ bits < <("$tools/wztile_deep_orbit" \
    "$work/$name.wzs" "$work/$name.wzr" 2>/dev/null)
  read -r naive_pixel_s naive_s naive_mean_count naive_bits < <("$tools/wztile_deep_naive" \
    "$work/$name.wzs" "$work/$name.wzr" "$grid")

  printf '%-58s %12s\n' case seconds
  printf '%-58s %12.3f\n' "render, 1280 x 720, -j $cores (median of $repeat)" "$render_s"
  printf '%-58s %12.3f\n' "reference orbit alone, one core ($orbit_points points, $bits bits)" \
    "$orbit_s"
  printf '%-58s %12.3f\n' "tables of steps, beyond the orbit, one core" "$table_s"
  printf '%-58s %12.1f\n' "naive, one core ($((grid * grid)) pixels at $naive_bits bits)" "$naive_s"
  printf '%-58s %12.1f\n' "naive over $cores cores" "$(calc "$naive_s / $cores")"
  echo "naive: $(calc "$naive_pixel_s * 1000") ms a pixel, mean escape count $naive_mean_count"
  echo "render / orbit: $(calc "$render_s / $orbit_s") (goal: at most 3)"
  echo "naive / render: $(calc "$naive_s / $render_s") one core against every core," \
    "$(calc "$naive_s / $cores / $render_s") core for core (goal: at least 1000)"

  printf '%-22s %12s %16s %16s\n' "peak memory" iterations "held (MB)" "peak RSS (MB)"
  for size in "640 360" "1280 720"; do
    for iterations in 600000 1200000; do
      # shellcheck disable=SC2086  # two fields on purpose
      view "$name" $size "$iterations" mem
      # The render above, when it is this case.
      if [ "$size" = "1280 720" ] && [ "$iterations" = "$(value Iterations "$name")" ]; then
        kb=$render_kb
      else
        read -r _ kb < <(render mem)
      fi
      read -r _ _ _ held _ < <("$tools/wztile_deep_orbit" "$work/mem.wzs" "$work/mem.wzr" \
        2>/dev/null)
      printf '%-22s %12s %16.1f %16.1f\n' "${size/ / x }" "$iterations" \
        "$(calc "$held / 1000000")" "$(calc "$kb * 1024 / 1000000")"
    done
  done
}

echo "wztile-demo-render on the bundled deep views, $cores online CPUs"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for name in ${WZTILE_DEEP_BENCH_VIEWS:-deep_view deep_minibrot}; do measure "$name"; done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
