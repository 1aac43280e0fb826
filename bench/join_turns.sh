#!/usr/bin/env bash
# Two builds of wztile-join on the joiner benchmark's workloads, taking
# turns, for a change that must leave the speed as it was:
#
#   bash bench/join_turns.sh BEFORE_JOIN AFTER_JOIN WORK [REPEATS]
#
# WORK is bench/join_run.sh's work directory (BUILD_DIR/join-work, made with
# WZTILE_JOIN_BENCH_PREPARE_ONLY=1). Each row runs before, after, before,
# after … REPEATS times (default 5) and prints the median wall time and peak
# memory of each (/usr/bin/time -v), the median user time and the bytes
# each wrote, so that a load that comes and goes on the machine falls on
# both. Environment: JOIN_TURNS_JOBS (-j, default 8);
# JOIN_TURNS_SET=scaling takes WORK to be bench/join_scaling.sh's work
# directory (BUILD_DIR/scaling-work) and joins its prints instead.
set -euo pipefail

if [ $# -lt 3 ] || [ $# -gt 4 ]; then
  echo "usage: $0 BEFORE_JOIN AFTER_JOIN WORK [REPEATS]" >&2
  exit 2
fi
before=$(realpath "$1")
after=$(realpath "$2")
work=$(realpath "$3")
repeats=${4:-5}
jobs=${JOIN_TURNS_JOBS:-8}
out=$(mktemp -d /tmp/wztile-join-turns.XXXXXX)
trap 'rm -rf "$out"' EXIT

# median: the middle of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# one BINARY ARGS...: prints "seconds megabytes user_seconds" of one run.
one() {
  local log=$out/time.log
  /usr/bin/time -v "$@" 2>"$log" >/dev/null
  local wall peak user
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0;
         for (i = 1; i <= n; ++i) s = s * 60 + t[i]; print s }' "$log")
  peak=$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$log")
  user=$(awk -F': ' '/User time \(seconds\)/ { print $2 }' "$log")
  echo "$wall $peak $user"
}

# row NAME WORKLOAD OUTPUT ARGS...: the two binaries in turns.
row() {
  local name=$1 dir=$work/$2 output=$out/$3
  shift 3
  cat "$dir"/view-*-*.* >/dev/null  # into the page cache, unmeasured
  : >"$out/before" && : >"$out/after"
  local bytes_before bytes_after
  for ((i = 0; i < repeats; ++i)); do
    one "$before" -q -j "$jobs" "$@" "$dir/view.wzr" "$output" >>"$out/before"
    bytes_before=$(stat -c %s "$output")
    rm -f "$output"
    one "$after" -q -j "$jobs" "$@" "$dir/view.wzr" "$output" >>"$out/after"
    bytes_after=$(stat -c %s "$output")
    rm -f "$output"
  done
  printf '%-24s before %6.2f s %6s MB user %6.2f s   after %6.2f s %6s MB user %6.2f s' \
    "$name" \
    "$(cut -d' ' -f1 "$out/before" | median)" "$(cut -d' ' -f2 "$out/before" | median)" \
    "$(cut -d' ' -f3 "$out/before" | median)" \
    "$(cut -d' ' -f1 "$out/after" | median)" "$(cut -d' ' -f2 "$out/after" | median)" \
    "$(cut -d' ' -f3 "$out/after" | median)"
  printf '   bytes %s -> %s\n' "$bytes_before" "$bytes_after"
}

echo "medians of $repeats runs each, -j $jobs, taking turns"
if [ "${JOIN_TURNS_SET:-}" = scaling ]; then
  row "fractal 8-bit, PNG" fractal8 out.png
  row "fractal 16-bit, PNG" fractal16 out.png
  row "smooth 8-bit, PNG" smooth8 out.png
  row "fractal 8-bit, PNG, -j 1" fractal8 out.png -j 1
  row "fractal 8-bit, TIFF" fractal8 out.tif
  row "fractal 16-bit, TIFF" fractal16 out.tif
  row "smooth 8-bit, TIFF" smooth8 out.tif
  row "smooth 16-bit, TIFF" smooth16 out.tif
  row "fractal OpenEXR" fractalexr out.exr
  exit 0
fi
row "8-bit RGB adjacent" adjacent8 out.png
row "8-bit RGB stratified" stratified8 out.png
row "16-bit RGB adjacent" adjacent16 out.png
row "OpenEXR half RGBA + float" exr out.exr
row "8-bit RGB adjacent, level 9" adjacent8 out.png --level 9
row "8-bit RGB adjacent, -j 1" adjacent8 out.png -j 1
row "8-bit RGB adjacent, TIFF" adjacent8 out.tif
row "16-bit RGB adjacent, TIFF" adjacent16 out.tif
