#!/usr/bin/env bash
# Renders the tiles of a wztile run that are still to render on a Slurm
# cluster, one task of a job array a tile, and joins them in a job that runs
# only when every render has succeeded. Prints the job ids. Submit it again
# after a failure: it renders only what is still missing, since each image
# is written under a temporary name and renamed when its render succeeded.
#
#   examples/slurm-render.sh [--limit N] [--proof FILE [--batch K]] parameter.wzr output.EXT -- RENDER ARGS...
#
# RENDER ARGS... is the renderer's command line, in which {} stands for a
# tile's base name (view-0002-0003, with the directory of parameter.wzr),
# and one word must be the tile's image, {} followed by output's
# extension:
#
#   examples/slurm-render.sh view.wzr view.png -- myrenderer {}.wzs {}.wzr {}.png
#
# The jobs run in the current directory, which every node must see (a
# shared filesystem), with this environment (the renderer on PATH).
# wztile-join is taken from PATH, else from the build/ beside examples/,
# when the jobs are submitted. --limit N runs at most N renders at once (default 100).
# With --proof FILE the renders go in arrays of K tiles (default 16), each
# array after the one before, and when each array has ended a job runs
# wztile-join --partial --shrink 8 on the tiles there are into FILE: a
# small proof to look at while the cluster renders, grey checkerboards
# where tiles are still to come. A proof named as the print, the view's
# documents or a tile's file is refused before anything is submitted.
# sbatch's own settings come from its environment: SBATCH_PARTITION,
# SBATCH_ACCOUNT, SBATCH_TIMELIMIT and so on.
set -euo pipefail

fail() {
  echo "$0: $*" >&2
  exit 1
}

# One array task: renders the tile named by its index in the list.
#   --task LIST FIRST EXT -- RENDER ARGS...
render_task() {
  local list=$1 first=$2 extension=$3
  shift 4
  local names
  mapfile -d '' -t names < "$list"
  local index=$((first + SLURM_ARRAY_TASK_ID))
  [ "$index" -lt "${#names[@]}" ] || fail "task $index: the list has only ${#names[@]} tiles"
  local name=${names[index]}
  local image=$name$extension
  temporary=$name.part-${SLURM_JOB_ID:-$$}$extension
  trap 'rm -f -- "$temporary"' EXIT
  local command=() word
  for word in "$@"; do
    word=${word//'{}'/"$name"}
    [ "$word" != "$image" ] || word=$temporary
    command+=("$word")
  done
  local status=0
  "${command[@]}" || status=$?
  [ "$status" -eq 0 ] || fail "$image: the renderer ended with status $status"
  [ -f "$temporary" ] || fail "$image: the renderer ended well but wrote no image"
  mv -f -T -- "$temporary" "$image"
}

# The join, once every render has succeeded.
#   --join LIST WZTILE-JOIN parameter.wzr output.EXT
join_task() {
  "$2" "$3" "$4"
  rm -f -- "$1"
}

# A proof of the tiles there are, after a batch of renders.
#   --proof WZTILE-JOIN parameter.wzr FILE
proof_task() {
  "$1" -q --partial --shrink 8 "$2" "$3"
}

case "${1:-}" in
  --task) shift; render_task "$@"; exit ;;
  --join) shift; join_task "$@"; exit ;;
  --proof-task) shift; proof_task "$@"; exit ;;
esac

usage() {
  echo "usage: $0 [--limit N] [--proof FILE [--batch K]] parameter.wzr output.EXT -- RENDER ARGS..." >&2
  exit 1
}

limit=100
proof=
batch=16
while :; do
  case "${1:-}" in
    --limit) [ "$#" -ge 2 ] && [[ $2 =~ ^[1-9][0-9]*$ ]] || usage; limit=$2; shift 2 ;;
    --proof) [ "$#" -ge 2 ] || usage; proof=$2; shift 2 ;;
    --batch) [ "$#" -ge 2 ] && [[ $2 =~ ^[1-9][0-9]*$ ]] || usage; batch=$2; shift 2 ;;
    *) break ;;
  esac
done
[ "$#" -ge 4 ] && [ "$3" = -- ] || usage
location=$1
output=$2
shift 3
extension=.${output##*.}
# Found here, not in the jobs: sbatch runs a copy of this script kept by
# Slurm, far from examples/.
source "$(dirname "${BASH_SOURCE[0]}")/find-program.sh"
source "$(dirname "${BASH_SOURCE[0]}")/proof-name.sh"
[ -z "$proof" ] || proof_name_check "$proof" "$location" "$output" || exit 1
join=$(find_program wztile-join) || exit 1
image_named=false
for word in "$@"; do
  [ "$word" != "{}$extension" ] || image_named=true
done
[ "$image_named" = true ] || fail "the renderer's command must name the tile's image as {}$extension"

# The list stays for the tasks to read; the join removes it. Each
# submission has its own, so that one still queued keeps its list.
list=$(mktemp "$output.to-render.XXXXXX")
if ! "$join" --missing -0 "$location" "$output" > "$list"; then
  rm -f -- "$list"
  exit 1
fi
count=$(tr -cd '\0' < "$list" | wc -c)

# Slurm takes array indices below MaxArraySize (1001 unless configured), so
# a larger run is submitted as several arrays, the join waiting for all.
largest=$(scontrol show config 2>/dev/null | awk '$1 == "MaxArraySize" { print $3 }')
[[ ${largest:-} =~ ^[1-9][0-9]*$ ]] || largest=1001
# With a proof, arrays of one batch each, one after the other, so that each
# proof shows one more batch.
if [ -n "$proof" ] && [ "$batch" -lt "$largest" ]; then largest=$batch; fi
arrays=()
proofs=()
cancel_arrays() {
  if [ "${#arrays[@]}" -gt 0 ]; then scancel "${arrays[@]}" || true; fi
  if [ "${#proofs[@]}" -gt 0 ]; then scancel "${proofs[@]}" || true; fi
  rm -f -- "$list"
}
for ((first = 0; first < count; first += largest)); do
  size=$((count - first < largest ? count - first : largest))
  after=()
  if [ -n "$proof" ] && [ "${#arrays[@]}" -gt 0 ]; then
    after=(--dependency="afterany:${arrays[-1]}")
  fi
  if ! id=$(sbatch --parsable --job-name=wztile-render --array="0-$((size - 1))%$limit" \
              "${after[@]}" "$0" --task "$list" "$first" "$extension" -- "$@"); then
    cancel_arrays
    fail "sbatch refused the renders"
  fi
  arrays+=("${id%%;*}")
  if [ -n "$proof" ]; then
    if ! id=$(sbatch --parsable --job-name=wztile-proof --dependency="afterany:${arrays[-1]}" \
                "$0" --proof-task "$join" "$location" "$proof"); then
      cancel_arrays
      fail "sbatch refused the proof"
    fi
    proofs+=("${id%%;*}")
  fi
done

dependency=()
if [ "${#arrays[@]}" -gt 0 ]; then
  dependency=(--dependency="afterok:$(IFS=:; echo "${arrays[*]}")")
fi
if ! join=$(sbatch --parsable --job-name=wztile-join "${dependency[@]}" \
              "$0" --join "$list" "$join" "$location" "$output"); then
  cancel_arrays
  fail "sbatch refused the join"
fi
echo "render: ${arrays[*]:-nothing to render} ($count tiles)"
[ -z "$proof" ] || echo "proof: ${proofs[*]:-none}"
echo "join: ${join%%;*}"
