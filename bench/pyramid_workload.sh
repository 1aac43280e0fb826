# The web pyramid benchmarks' workload and measure, sourced by
# bench/pyramid_run.sh and bench/iiif_run.sh once they set build, cores and
# repeat: the work folder BUILD_DIR/pyramid-work, kept, and its out/,
# emptied now and removed at the end.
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
  tiles=$(find "$out/pyramid" -name "${tile_names:-*.jpeg}" | wc -l)
  mb=$(find "$out/pyramid" -name "${tile_names:-*.jpeg}" -printf '%s\n' |
    awk '{ s += $1 } END { printf "%.1f", s / 1e6 }')
}
