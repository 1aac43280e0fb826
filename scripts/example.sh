#!/usr/bin/env bash
# Builds the tools into ./build (with what `cmake --install build` installs
# beside them) and tries them on the bundled examples in build/example/:
#  - the deep view (examples/deep_view.*) tiled with factor 2, printing the
#    report and listing the tiles;
#  - the whole way on the shallow view (examples/seahorse_valley.*), in both
#    tilings with N = 4: wztile makes the tiles, wztile-demo-render renders
#    each, wztile-join joins them into seahorse_valley.png (640 x 360) and
#    wztile-preview draws the tiling.
# With --update-doc it also copies the adjacent print and its preview into
# doc/, where the README shows them (the test suite checks that they are
# what the tools make).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

update_doc=0
if [ "${1:-}" = --update-doc ]; then
  update_doc=1
elif [ "$#" -gt 0 ]; then
  echo "usage: $0 [--update-doc]" >&2
  exit 1
fi

bash scripts/install-deps.sh
cmake -S . -B build
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
# The compressed manual pages too, so that `cmake --install build` works next.
cmake --build build --target wztile wztile-preview wztile-join wztile-demo-render \
  wztile_compressed_docs -j "$jobs"
bin=$PWD/build

rm -rf build/example
mkdir -p build/example/deep
cp examples/deep_view.wzs examples/deep_view.wzr build/example/deep/
(
  cd build/example/deep
  "$bin/wztile" deep_view.wzs deep_view.wzr 2
  echo
  echo "written in build/example/deep:"
  ls -l deep_view-*
)

for tiling in adjacent stratified; do
  dir=build/example/$tiling
  mkdir -p "$dir"
  cp examples/seahorse_valley.wzs examples/seahorse_valley.wzr "$dir"
  (
    cd "$dir"
    echo
    "$bin/wztile" seahorse_valley.wzs seahorse_valley.wzr 4 "--${tiling/stratified/stratify}"
    for settings in seahorse_valley-*-*.wzs; do
      "$bin/wztile-demo-render" -q "$settings" "${settings%.wzs}.wzr" "${settings%.wzs}.png"
    done
    "$bin/wztile-join" seahorse_valley.wzr seahorse_valley.png
    "$bin/wztile-preview" seahorse_valley.wzr >seahorse_valley-preview.svg
  )
  echo "the print: $dir/seahorse_valley.png, its tiling: $dir/seahorse_valley-preview.svg"
done

if [ "$update_doc" = 1 ]; then
  cp build/example/adjacent/seahorse_valley.png doc/seahorse_valley.png
  cp build/example/adjacent/seahorse_valley-preview.svg doc/seahorse_valley-preview.svg
  echo "updated doc/seahorse_valley.png and doc/seahorse_valley-preview.svg"
fi
