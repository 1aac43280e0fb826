#!/usr/bin/env bash
# Renders the tiles of a wztile run that are still to render with GNU
# Parallel, on this machine or over SSH on the hosts of a file, then joins
# them. Run it again after a failure or a kill: it renders only what is
# still missing, since each image is written under a temporary name and
# renamed when its render succeeded.
#
#   examples/parallel-render.sh [--hosts FILE] [--proof FILE [--batch K]] parameter.wzr output.EXT -- RENDER ARGS...
#
# RENDER ARGS... is the renderer's command line, in which {} stands for a
# tile's base name (view-0002-0003, with the directory of parameter.wzr),
# and one word must be the tile's image, {} followed by output's
# extension:
#
#   examples/parallel-render.sh view.wzr view.png -- myrenderer {}.wzs {}.wzr {}.png
#
# With --hosts FILE (GNU Parallel's --sshloginfile: one ssh login a line)
# the renders run on those hosts, which need no shared filesystem: each
# tile's documents are copied there, the image copied back, and both
# removed there. Every host needs the renderer, rsync and a login by key.
# Give parameter.wzr as a relative path: the files keep it on the hosts,
# below the login directory.
#
# With --proof FILE the tiles are rendered in batches of K (default 16),
# and after each batch wztile-join --partial --shrink 8 joins the tiles
# there are into FILE (a PNG, EXR or TIFF by its extension): a small proof
# to look at while the run goes on, grey checkerboards where tiles are
# still to come. A proof that fails is said and the renders go on. A proof
# named as the print, the view's documents or a tile's file is refused
# before anything runs.
#
# wztile-join is taken from PATH, else from the build/ beside examples/.
#
# GNU Parallel retries a failed render twice. Every render is logged in
# output's name followed by .render.log (view.png.render.log): each run
# appends to it, after a line starting with # that marks the run's start,
# and ends it with a # line saying how the run ended. Other options for
# Parallel can be set in the PARALLEL environment variable.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/find-program.sh"
source "$(dirname "${BASH_SOURCE[0]}")/proof-name.sh"

usage() {
  echo "usage: $0 [--hosts FILE] [--proof FILE [--batch K]] parameter.wzr output.EXT -- RENDER ARGS..." >&2
  exit 1
}

hosts=
proof=
batch=16
while :; do
  case "${1:-}" in
    --hosts) [ "$#" -ge 2 ] || usage; hosts=$2; shift 2 ;;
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
[ -z "$proof" ] || proof_name_check "$proof" "$location" "$output" || exit 1
join=$(find_program wztile-join) || exit 1
log=$output.render.log

# Quotes a word for the shell that GNU Parallel runs each job in, keeping
# every {} outside the quotes for Parallel to put the (quoted) name in.
quote_template_word() {
  local word=$1 quoted= piece
  while :; do
    piece=${word%%'{}'*}
    if [ -n "$piece" ]; then quoted+="'${piece//"'"/"'\\''"}'"; fi
    [ "$piece" != "$word" ] || break
    quoted+='{}'
    word=${word#*'{}'}
  done
  printf '%s' "${quoted:-''}"
}

# The renderer writes {}.part.EXT, renamed to {}.EXT only when it succeeds.
command=
image_named=false
for word in "$@"; do
  if [ "$word" = "{}$extension" ]; then
    word="{}.part$extension"
    image_named=true
  fi
  command+="${command:+ }$(quote_template_word "$word")"
done
if [ "$image_named" = false ]; then
  echo "$0: the renderer's command must name the tile's image as {}$extension" >&2
  exit 1
fi
command+=" && mv -f -T -- {}.part$extension {}$extension"

options=(-0 --joblog "+$log" --retries 2)
if [ -t 2 ]; then options+=(--bar); fi
if [ -n "$hosts" ]; then
  options+=(--sshloginfile "$hosts" --transferfile {}.wzs --transferfile {}.wzr
            --return "{}$extension" --cleanup)
  # rsync 3.2.4 and later quote remote names themselves; without the old
  # behaviour, Parallel's own quoting breaks the return of names with blanks.
  export RSYNC_OLD_ARGS=1
fi

# The list comes first and whole: listing takes milliseconds a tile, and
# its own message (documents that are wrong) says it all.
list=$(mktemp "${TMPDIR:-/tmp}/wztile-render.XXXXXX")
trap 'rm -f -- "$list"' EXIT
"$join" --missing -0 "$location" "$output" > "$list" || exit 1
count=$(tr -cd '\0' < "$list" | wc -c)

log_line() {
  printf '# %s %s\n' "$(date '+%Y-%m-%d %H:%M:%S %z')" "$*" >> "$log"
}
log_line "run started: $count tiles to render for $output"

# Runs "$@" in the background, so that a signal reaches this shell at once,
# and passes an INT or TERM on to it as SIGNAL (a background command starts
# with SIGINT ignored, which the joiner keeps; Parallel stops its renders on
# INT). Sets interrupted then.
interrupted=
stoppable() {
  local signal=$1 status=0
  shift
  "$@" &
  local pid=$!
  trap 'interrupted=yes; kill -"$signal" "$pid" 2>/dev/null' INT TERM
  wait "$pid" || status=$?
  # wait returns early when a signal arrives; the command's own status
  # comes once it has ended.
  while kill -0 "$pid" 2>/dev/null; do
    status=0
    wait "$pid" || status=$?
  done
  trap - INT TERM
  return "$status"
}

ended_by_interrupt() {
  [ -n "$interrupted" ] || return 0
  log_line "run interrupted"
  echo "$0: interrupted; run it again to render what is still missing (see $log)" >&2
  exit 130
}

# A render cut short leaves only its .part image. With a proof, the list
# goes to Parallel a batch at a time, the proof joined after each.
status=0
if [ -z "$proof" ]; then
  stoppable INT parallel -a "$list" "${options[@]}" "$command" || status=$?
else
  batch_list=$(mktemp "${TMPDIR:-/tmp}/wztile-batch.XXXXXX")
  proof_messages=$(mktemp "${TMPDIR:-/tmp}/wztile-proof.XXXXXX")
  trap 'rm -f -- "$list" "$batch_list" "$proof_messages"' EXIT
  mapfile -d '' -t names < "$list"
  for ((first = 0; first < count && status == 0; first += batch)); do
    printf '%s\0' "${names[@]:first:batch}" > "$batch_list"
    stoppable INT parallel -a "$batch_list" "${options[@]}" "$command" || status=$?
    ended_by_interrupt
    proof_status=0
    # Its list of the tiles still to come is no news here.
    stoppable TERM "$join" -q --partial --shrink 8 "$location" "$proof" 2> "$proof_messages" ||
      proof_status=$?
    ended_by_interrupt
    if [ "$proof_status" -ne 0 ]; then
      cat "$proof_messages" >&2
      echo "$0: the proof $proof failed; the renders go on" >&2
    fi
  done
fi
ended_by_interrupt
if [ "$status" -ne 0 ]; then
  log_line "run ended: renders failed"
  echo "$0: renders failed (see $log); run it again to retry them" >&2
  exit 1
fi
status=0
stoppable TERM "$join" "$location" "$output" || status=$?
ended_by_interrupt
if [ "$status" -ne 0 ]; then
  log_line "run ended: the join failed"
  exit 1
fi
log_line "run ended: joined"
