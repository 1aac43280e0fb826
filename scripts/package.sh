#!/usr/bin/env bash
# Makes the Debian package in build-pkg/, a Release build of its own in which
# the tests are off, so that only what the package ships is built. Prints the
# path of the package.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build=${1:-build-pkg}
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DWZTILE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
rm -f "$build"/wztile_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/wztile_*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || {
  echo "package: cpack made no single .deb in $build" >&2
  exit 1
}
echo "${debs[0]}"
