#!/usr/bin/env bash
# Renders the tiles of a wztile run that are still to render with GNU
# Parallel, on this machine or over SSH on the hosts of a file, then joins
# them. Run it again after a failure or a kill: it renders only what is
# still missing, since each image is written under a temporary name and
# renamed when its render succeeded.
#
#   examples/parallel-render.sh [--hosts FILE] parameter.wzr output.EXT -- RENDER ARGS...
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
# GNU Parallel retries a failed render twice and logs every one in
# output's name with .render.log for its extension. Other options for it
# can be set in the PARALLEL environment variable.
set -euo pipefail

usage() {
  echo "usage: $0 [--hosts FILE] parameter.wzr output.EXT -- RENDER ARGS..." >&2
  exit 1
}

hosts=
if [ "${1:-}" = --hosts ]; then
  [ "$#" -ge 2 ] || usage
  hosts=$2
  shift 2
fi
[ "$#" -ge 4 ] && [ "$3" = -- ] || usage
location=$1
output=$2
shift 3
extension=.${output##*.}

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

options=(-0 --joblog "${output%.*}.render.log" --retries 2)
if [ -t 2 ]; then options+=(--bar); fi
if [ -n "$hosts" ]; then
  options+=(--sshloginfile "$hosts" --transferfile {}.wzs --transferfile {}.wzr
            --return "{}$extension" --cleanup)
  # rsync 3.2.4 and later quote remote names themselves; without the old
  # behaviour, Parallel's own quoting breaks the return of names with blanks.
  export RSYNC_OLD_ARGS=1
fi

set +e
wztile-join --missing -0 "$location" "$output" | parallel "${options[@]}" "$command"
statuses=("${PIPESTATUS[@]}")
set -e
# The list's own message (documents that are wrong) says it all.
if [ "${statuses[0]}" -ne 0 ]; then exit 1; fi
if [ "${statuses[1]}" -ne 0 ]; then
  echo "$0: renders failed (see ${output%.*}.render.log); run it again to retry them" >&2
  exit 1
fi
wztile-join "$location" "$output"
