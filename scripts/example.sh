#!/usr/bin/env bash
# Builds the tools into ./build (with what `cmake --install build` installs
# beside them) and tries them on the bundled examples in build/example/:
#  - the deep view (examples/deep_view.*) tiled with factor 2, printing the
#    report and listing the tiles;
#  - the whole way at depth, in the same directory: the deep minibrot
#    (examples/deep_minibrot.*: Zoom 2.5e50, 1,200,000 iterations, tiles
#    of 1280 x 720) tiled with N = 4, its tiles rendered by the demo
#    renderer one after another on every core and joined into
#    deep_minibrot.png (5120 x 2880), then a Deep Zoom pyramid of it and
#    a 640 x 360 copy shrunk by 8 (half a minute on four cores);
#  - the whole way on the shallow view (examples/seahorse_valley.*), in both
#    tilings with N = 4: wztile makes the tiles, wztile-demo-render renders
#    each, wztile-join joins them into seahorse_valley.png (640 x 360) and
#    wztile-preview draws the tiling;
#  - the proof a farm shows part way: the adjacent run with its last five
#    tiles not yet rendered, joined with --partial --shrink 2;
#  - the anti-aliased print: the view stratified with N = 2 at 640 x 360,
#    its 1280 x 720 samples joined with --shrink 2.
# With --update-doc it also copies the adjacent print, its preview, the
# proof, the anti-aliased print and the deep print's shrunk copy into doc/,
# where the README shows them (the test suite checks that the first four
# are what the tools make; the deep one takes too long to render there).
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

# render_tiles BASE: every tile BASE-RRRR-CCCC here rendered by the demo
# renderer, one after another (the recipes of examples/ would need GNU
# Parallel or Slurm, which install-deps.sh installs only with --engines).
render_tiles() {
  local settings
  for settings in "$1"-*-*.wzs; do
    "$bin/wztile-demo-render" -q "$settings" "${settings%.wzs}.wzr" "${settings%.wzs}.png"
  done
}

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
cp examples/deep_minibrot.wzs examples/deep_minibrot.wzr build/example/deep/
(
  cd build/example/deep
  echo
  "$bin/wztile" deep_minibrot.wzs deep_minibrot.wzr 4 --adjacent
  render_tiles deep_minibrot
  "$bin/wztile-join" deep_minibrot.wzr deep_minibrot.png
  "$bin/wztile-join" deep_minibrot.wzr deep_minibrot.dzi
  "$bin/wztile-join" --shrink 8 deep_minibrot.wzr deep_minibrot-small.png
)
echo "the deep print: build/example/deep/deep_minibrot.png, its pyramid:" \
  "build/example/deep/deep_minibrot.html"

for tiling in adjacent stratified; do
  dir=build/example/$tiling
  mkdir -p "$dir"
  cp examples/seahorse_valley.wzs examples/seahorse_valley.wzr "$dir"
  (
    cd "$dir"
    echo
    "$bin/wztile" seahorse_valley.wzs seahorse_valley.wzr 4 "--${tiling/stratified/stratify}"
    render_tiles seahorse_valley
    "$bin/wztile-join" seahorse_valley.wzr seahorse_valley.png
    "$bin/wztile-preview" seahorse_valley.wzr >seahorse_valley-preview.svg
  )
  echo "the print: $dir/seahorse_valley.png, its tiling: $dir/seahorse_valley-preview.svg"
done

dir=build/example/proof
mkdir -p "$dir"
cp build/example/adjacent/seahorse_valley*.wz[sr] build/example/adjacent/seahorse_valley-*-*.png "$dir"
(
  cd "$dir"
  echo
  rm seahorse_valley-0002-0002.png seahorse_valley-0002-0003.png seahorse_valley-0003-0001.png \
    seahorse_valley-0003-0002.png seahorse_valley-0003-0003.png
  "$bin/wztile-join" --partial --shrink 2 seahorse_valley.wzr seahorse_valley-proof.png
)

dir=build/example/antialiased
mkdir -p "$dir"
sed -e 's/^ImageWidth: .*/ImageWidth: 640/' -e 's/^ImageHeight: .*/ImageHeight: 360/' \
  examples/seahorse_valley.wzs >"$dir/seahorse_valley.wzs"
cp examples/seahorse_valley.wzr "$dir"
(
  cd "$dir"
  echo
  "$bin/wztile" seahorse_valley.wzs seahorse_valley.wzr 2 --stratify
  render_tiles seahorse_valley
  "$bin/wztile-join" --shrink 2 seahorse_valley.wzr seahorse_valley-antialiased.png
)
echo "the proof: build/example/proof/seahorse_valley-proof.png, the anti-aliased print:" \
  "$dir/seahorse_valley-antialiased.png"

if [ "$update_doc" = 1 ]; then
  cp build/example/adjacent/seahorse_valley.png doc/seahorse_valley.png
  cp build/example/adjacent/seahorse_valley-preview.svg doc/seahorse_valley-preview.svg
  cp build/example/proof/seahorse_valley-proof.png doc/seahorse_valley-proof.png
  cp build/example/antialiased/seahorse_valley-antialiased.png doc/seahorse_valley-antialiased.png
  cp build/example/deep/deep_minibrot-small.png doc/deep_minibrot.png
  echo "updated doc/seahorse_valley.png, doc/seahorse_valley-preview.svg," \
    "doc/seahorse_valley-proof.png, doc/seahorse_valley-antialiased.png and doc/deep_minibrot.png"
fi
