#!/usr/bin/env bash
# Makes stand-ins for rendered tiles, so that the joiner can be tried without
# the renderer: BASE-RRRR-CCCC.png for every tile of an N x N run, each a flat
# colour that tells its row (green) and column (red) apart, W x H pixels.
# They are clearly not renders. Needs vips (Debian: libvips-tools).
#
#   bash examples/synthetic_tiles.sh BASE N W H
#
# For stratified tiling W x H must be the ImageWidth x ImageHeight of the
# tile documents; adjacent tiling takes any size.
set -euo pipefail

if [ "$#" -ne 4 ]; then
  echo "usage: $0 BASE N W H" >&2
  exit 1
fi
base=$1 n=$2 width=$3 height=$4

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
vips black "$scratch/black.v" "$width" "$height" --bands 3

for ((row = 0; row < n; row++)); do
  for ((column = 0; column < n; column++)); do
    red=$((40 + 200 * column / (n > 1 ? n - 1 : 1)))
    green=$((40 + 200 * row / (n > 1 ? n - 1 : 1)))
    name=$(printf '%s-%04d-%04d.png' "$base" "$row" "$column")
    vips linear "$scratch/black.v" "$name" "1 1 1" "$red $green 128" --uchar
  done
done
