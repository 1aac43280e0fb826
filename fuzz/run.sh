#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz (AddressSanitizer,
# UndefinedBehaviorSanitizer and leak checking on) and runs each for a bounded
# time, starting from its seed corpus and its regressions. Prints executions
# and corpus size per target. On a crash, leak, timeout or broken property it
# prints the log's tail and the input in hex and base64 (commit it under
# fuzz/regressions/TARGET/ so that the tests replay it) and fails.
#
#   bash fuzz/run.sh [SECONDS_PER_TARGET [TARGET...]]   (default 60, all targets)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

seconds=${1:-60}
shift || true
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  targets=(document number whole_run anchor image join_run)
fi
build=build-fuzz
# The whole-run target writes and removes a directory of documents per input;
# in memory that goes about half again as fast as on disk.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi

bash scripts/install-deps.sh
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DWZTILE_FUZZ=ON \
  -DWZTILE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j 2 --target "${targets[@]/#/fuzz_}" >/dev/null

failed=()
for target in "${targets[@]}"; do
  work="$build/fuzz-run/$target"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  seeds=("fuzz/corpus/$target")
  if [ -d "fuzz/regressions/$target" ]; then
    seeds+=("fuzz/regressions/$target")
  fi
  options=()
  if [ -f "fuzz/$target.dict" ]; then
    options+=(-dict="fuzz/$target.dict")
  fi
  # New inputs go into the first directory, so the checked-in ones stay as
  # they are. A single input slower than the timeout counts as a failure.
  status=0
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=20 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
    "${options[@]}" "$work/corpus" "${seeds[@]}" >"$work/log" 2>&1 || status=$?

  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log")
  elapsed=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$work/log")
  corpus=$(grep -o 'corp: [0-9]*/[0-9]*[a-zA-Z]*' "$work/log" | tail -n 1 |
           sed 's|corp: \(.*\)/\(.*\)|\1 inputs, \2|')
  echo "fuzz $target: status $status, ${executions:-?} executions in" \
       "${elapsed:-?} s (${rate:-?}/s), corpus ${corpus:-?}"

  if [ "$status" -ne 0 ]; then
    failed+=("$target")
    echo "---- last lines of $work/log"
    tail -n 40 "$work/log"
    for artifact in "$work/artifacts"/*; do
      [ -f "$artifact" ] || continue
      echo "---- $artifact ($(wc -c <"$artifact") bytes), hex:"
      od -An -tx1 -v "$artifact"
      echo "---- base64:"
      base64 -w 76 "$artifact"
      echo "---- reproduce: $build/fuzz/fuzz_$target $artifact"
    done
  fi
done

if [ "${#failed[@]}" -ne 0 ]; then
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
