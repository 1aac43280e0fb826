#!/usr/bin/env bash
# Runs two wztile binaries over the same cases and compares everything they
# do: every file left in the run directory, standard output, standard error
# and the exit status. For a change that must leave every output byte as it
# was (a refactoring, a faster write path): build the commit before the
# change in a scratch worktree and compare it with the build of the change.
#
#   bash scripts/differential.sh BEFORE_BINARY AFTER_BINARY
#
# e.g.
#   git worktree add --detach /tmp/before <commit>
#   cmake -S /tmp/before -B /tmp/before/build -DWZTILE_BUILD_TESTS=OFF
#   cmake --build /tmp/before/build -j 8 --target wztile
#   cmake --build build -j 8 --target wztile
#   bash scripts/differential.sh /tmp/before/build/wztile build/wztile
#
# The cases (bench/differential_cases.cc, built here with the compiler
# alone): the whole-run fuzz inputs, the end-to-end fixtures and the bundled
# examples, a list of refusals and failures, and generated views. Each case
# runs in a fresh directory at the same absolute path for both binaries, with
# argv[0] set to "wztile" for both, stdin on /dev/null.
#
# Prints the count of identical cases and lists every case that differs (its
# two results are kept under the work directory); exits 1 on any difference.
#
# Environment: DIFF_GENERATED (generated views, default 300), DIFF_SEED
# (default 1), DIFF_JOBS (cases run at once, default 4), DIFF_WORK (the work
# directory, default a fresh one under /tmp, removed when all are identical).
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 BEFORE_BINARY AFTER_BINARY" >&2
  exit 2
fi
before=$(realpath "$1")
after=$(realpath "$2")
for binary in "$before" "$after"; do
  if [ ! -x "$binary" ]; then
    echo "$0: not an executable: $binary" >&2
    exit 2
  fi
done
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
generated=${DIFF_GENERATED:-300}
seed=${DIFF_SEED:-1}
jobs=${DIFF_JOBS:-4}
work=${DIFF_WORK:-$(mktemp -d /tmp/wztile-differential.XXXXXX)}
mkdir -p "$work"
work=$(realpath "$work")
rm -rf "$work/cases" "$work/run" "$work/before" "$work/after" "$work/differ" "$work/status"
mkdir -p "$work/cases" "$work/run" "$work/before" "$work/after" "$work/differ" "$work/status"

${CXX:-c++} -std=c++17 -O2 -Wall -o "$work/make_cases" "$root/bench/differential_cases.cc"
"$work/make_cases" "$work/cases" "$root" "$generated" "$seed"

# run_one BINARY CASE SIDE: runs BINARY on a fresh copy of the case's inputs
# in $work/run/CASE, then moves the directory with what it printed and its
# status to $work/SIDE/CASE.
run_one() {
  local binary=$1 name=$2 side=$3
  local dir=$work/run/$name result=$work/$side/$name
  rm -rf "$dir" "$result"
  cp -a "$work/cases/$name/in" "$dir"
  local args=()
  mapfile -t args <"$work/cases/$name/args"
  args=("${args[@]//@RUN@/$dir}")
  local status=0
  # A CPU limit keeps a runaway case from stalling the comparison; a case
  # ended by it shows as status 152 (SIGXCPU) on that side.
  (cd "$dir" && ulimit -t 600 && exec -a wztile "$binary" "${args[@]}") \
    </dev/null >"$work/run/$name.out" 2>"$work/run/$name.err" || status=$?
  mkdir -p "$result"
  mv "$dir" "$result/files"
  mv "$work/run/$name.out" "$result/stdout"
  mv "$work/run/$name.err" "$result/stderr"
  echo "$status" >"$result/status"
}

# compare_case CASE: both runs of one case, then "same" or "differ" into
# $work/differ/CASE; identical results are removed.
compare_case() {
  local name=$1
  run_one "$before" "$name" before
  run_one "$after" "$name" after
  cp "$work/after/$name/status" "$work/status/$name"
  if diff -r --no-dereference "$work/before/$name" "$work/after/$name" >/dev/null 2>&1; then
    rm -rf "${work:?}/before/$name" "${work:?}/after/$name"
  else
    diff -rq --no-dereference "$work/before/$name" "$work/after/$name" \
      >"$work/differ/$name" 2>&1 || true
  fi
}
export -f run_one compare_case
export work before after

cd "$work/cases"
total=$(find . -mindepth 1 -maxdepth 1 -type d | wc -l)
find . -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort |
  xargs -P "$jobs" -I{} bash -c 'compare_case "$1"' _ {}

differing=$(find "$work/differ" -type f | wc -l)
complete=$(grep -lx 0 "$work/status"/* | wc -l)
echo "$((total - differing)) of $total cases identical" \
  "($complete complete runs, $((total - complete)) refused or failed, by the after binary)"
if [ "$differing" -ne 0 ]; then
  echo "differing cases (results under $work/before and $work/after):"
  for f in "$work/differ"/*; do
    echo "  $(basename "$f"):"
    sed 's/^/    /' "$f"
  done
  exit 1
fi
if [ -z "${DIFF_WORK:-}" ]; then
  rm -rf "$work"
fi
