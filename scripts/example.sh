#!/usr/bin/env bash
# Builds wztile, wztile-preview and wztile-join into ./build (with what
# `cmake --install build` installs beside them) and tiles a copy
# of the bundled example with factor 2 in build/example/, printing the report
# and listing the tiles; then joins synthetic stand-ins for the renders
# (examples/synthetic_tiles.sh) into build/example/deep_view.png.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-deps.sh
cmake -S . -B build
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
# The compressed manual pages too, so that `cmake --install build` works next.
cmake --build build --target wztile wztile-preview wztile-join wztile_compressed_docs -j "$jobs"

rm -rf build/example
mkdir -p build/example
cp examples/deep_view.wzs examples/deep_view.wzr build/example/
cd build/example
../wztile deep_view.wzs deep_view.wzr 2
echo
echo "written in build/example:"
ls -l deep_view-*
echo
bash ../../examples/synthetic_tiles.sh deep_view 2 64 36
../wztile-join deep_view.wzr deep_view.png
