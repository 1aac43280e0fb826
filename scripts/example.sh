#!/usr/bin/env bash
# Builds wztile and wztile-preview into ./build and tiles a copy of the
# bundled example with factor 2 in build/example/, printing the report and
# listing the tiles.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-deps.sh
cmake -S . -B build
cmake --build build --target wztile wztile-preview -j "$(nproc)"

rm -rf build/example
mkdir -p build/example
cp examples/deep_view.wzs examples/deep_view.wzr build/example/
cd build/example
../wztile deep_view.wzs deep_view.wzr 2
echo
echo "written in build/example:"
ls -l deep_view-*
