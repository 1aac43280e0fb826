#!/usr/bin/env bash
# Measures wztile-demo-render on a 1920 x 1080 render of the bundled shallow
# view at 1,000 iterations, on every core and on one:
#
#   bash bench/demo_render_run.sh [BUILD_DIR]    (default: build-release)
#
# Each multi-threaded case runs WZTILE_DEMO_BENCH_REPEAT times (default 5)
# and the median wall time is reported with the peak memory of that run;
# the one-thread case runs once. Wall time and peak memory come from
# /usr/bin/time -v. Not part of the tests.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)
build=$(realpath -m "${1:-$root/build-release}")
repeat=${WZTILE_DEMO_BENCH_REPEAT:-5}
cores=$(nproc)

bash scripts/install-deps.sh >/dev/null
jobs=$cores
[ "$jobs" -gt 8 ] && jobs=8
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DWZTILE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target wztile-demo-render >/dev/null
renderer=$build/wztile-demo-render

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'ImageWidth: 1920\nImageHeight: 1080\nJitterSeed: 0\nJitterScale: 1\n' >"$work/view.wzs"
sed -e 's/^Iterations: .*/Iterations: 1000/' examples/seahorse_valley.wzr >"$work/view.wzr"

# run OUTPUT THREADS: prints "SECONDS KILOBYTES" for one render.
run() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$renderer" -q -j "$2" "$work/view.wzs" \
    "$work/view.wzr" "$work/$1"
  cat "$work/time"
}

# median_run OUTPUT THREADS: the median of $repeat runs by wall time.
median_run() {
  local i
  for ((i = 0; i < repeat; i++)); do run "$1" "$2"; done | sort -n | sed -n "$(((repeat + 1) / 2))p"
}

echo "wztile-demo-render, 1920 x 1080, 1,000 iterations, $cores online CPUs"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-28s %10s %12s %12s\n' case "wall (s)" "Mpixel/s" "peak (MB)"
report() {
  local label=$1 seconds=$2 kilobytes=$3
  printf '%-28s %10.2f %12.2f %12.1f\n' "$label" "$seconds" \
    "$(echo "1920 * 1080 / $seconds / 1000000" | bc -l)" "$(echo "$kilobytes / 1024" | bc -l)"
}
# shellcheck disable=SC2046  # two fields on purpose
report "PNG 8-bit, -j $cores" $(median_run view.png "$cores")
# shellcheck disable=SC2046
report "PNG 16-bit, -j $cores" $(
  for ((i = 0; i < repeat; i++)); do
    /usr/bin/time -f '%e %M' -o "$work/time" "$renderer" -q --depth 16 -j "$cores" \
      "$work/view.wzs" "$work/view.wzr" "$work/view16.png"
    cat "$work/time"
  done | sort -n | sed -n "$(((repeat + 1) / 2))p"
)
# shellcheck disable=SC2046
report "OpenEXR, -j $cores" $(median_run view.exr "$cores")
# shellcheck disable=SC2046
report "PNG 8-bit, -j 1" $(run view.png 1)
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
