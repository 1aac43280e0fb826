# Sourced by the recipes. proof_name_check PROOF LOCATION OUTPUT fails, in one
# line saying why, when the proof would be written over a file the run reads
# or makes: the print, the view's two documents, or any file of a tile (its
# image, its documents, a render's temporary: every BASE-RRRR-CCCC.… beside
# the view's documents). A proof joined after each batch replaces its name
# whole, so any of these would be lost. The same file by another path counts:
# names that exist are compared by device and inode (a link, a symlink, a
# path through ..), the others by their canonical paths.

# Whether the two names are one file.
proof_same_file() {
  if [ -e "$1" ] && [ -e "$2" ]; then
    [ "$1" -ef "$2" ]
  else
    [ "$(realpath -m -- "$1")" = "$(realpath -m -- "$2")" ]
  fi
}

proof_name_check() {
  local proof=$1 location=$2 output=$3
  local base=${location%.*} kind=
  if proof_same_file "$proof" "$output"; then
    kind="the print $output"
  elif proof_same_file "$proof" "$location"; then
    kind="the view's document $location"
  elif proof_same_file "$proof" "$base.wzs"; then
    kind="the view's document $base.wzs"
  else
    # A tile's file: in the view's directory, its name the view's base name,
    # the tile's row and column, and nothing or a dot after them.
    local name=${proof##*/} stem=${base##*/}
    local rest=${name#"$stem"-}
    if [ "$rest" != "$name" ] && [[ $rest =~ ^[0-9]{4,}-[0-9]{4,}(\..*)?$ ]] &&
       proof_same_file "$(dirname -- "$proof")" "$(dirname -- "$location")"; then
      kind="a tile's file"
    fi
  fi
  [ -z "$kind" ] && return 0
  echo "$0: --proof $proof is $kind: the proof would replace it; give the proof a name of its own" >&2
  return 1
}
