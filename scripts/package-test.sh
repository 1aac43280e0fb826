#!/usr/bin/env bash
# Checks what users install: the man page formats without a warning, the
# install target lays out its three files, and the Debian package depends on
# the libraries the binary links. The package is then unpacked into a scratch
# root, and its wztile and wztile-preview run on the bundled example; every
# file they write, their standard error and their status must equal those of
# the build tree's binary and script.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

fail() {
  echo "package test: $*" >&2
  exit 1
}

bash scripts/install-deps.sh

warnings=$(groff -ww -z -man doc/wztile.1 2>&1)
[ -z "$warnings" ] || fail "groff warns about doc/wztile.1:"$'\n'"$warnings"

build=build-pkg-release
jobs=$(nproc)
[ "$jobs" -le 4 ] || jobs=4
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DWZTILE_BUILD_TESTS=OFF
cmake --build "$build" --target wztile -j "$jobs"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The install target: exactly the binary, the preview and the man page.
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
installed=$(cd "$scratch/prefix" && find . -type f | sort)
expected=$'./bin/wztile\n./bin/wztile-preview\n./share/man/man1/wztile.1'
[ "$installed" = "$expected" ] || fail "cmake --install wrote:"$'\n'"$installed"
[ -x "$scratch/prefix/bin/wztile-preview" ] || fail "installed wztile-preview is not executable"

rm -f "$build"/wztile_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/wztile_*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb"
deb=${debs[0]}

# dpkg-shlibdeps writes versioned dependencies on the libraries themselves.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libgmp10 libmpfr6 libstdc++6; do
  [[ ", $depends" == *", $library (>= "* ]] ||
    fail "Depends lacks a computed $library: $depends"
done
[[ ", $depends," == *", python3,"* ]] || fail "Depends lacks python3: $depends"
for field in Maintainer Section Description; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "the package has no $field"
done

dpkg-deb -x "$deb" "$scratch/root"
packaged=$(cd "$scratch/root" && find . -type f | sort)
expected=$'./usr/bin/wztile\n./usr/bin/wztile-preview\n./usr/share/man/man1/wztile.1'
[ "$packaged" = "$expected" ] || fail "the package holds:"$'\n'"$packaged"

# Runs one of the tools in a fresh copy of the example, under the program
# name wztile so that messages compare equal, and keeps its stderr and status.
run_in_copy() {
  local dir=$1 binary=$2 preview=$3
  shift 3
  mkdir -p "$dir"
  cp examples/deep_view.wzs examples/deep_view.wzr "$dir"
  local status=0
  (cd "$dir" && exec -a wztile "$binary" "$@") 2>"$dir.stderr" || status=$?
  echo "$status" >"$dir.status"
  if [ "$status" -eq 0 ]; then
    status=0
    (cd "$dir" && "$preview" deep_view.wzr >preview.svg) 2>"$dir.preview-stderr" || status=$?
    echo "$status" >"$dir.preview-status"
  fi
}

tree_binary=$(realpath "$build/wztile")
tree_preview=$(realpath src/preview/wztile-preview)
runs=(
  "deep_view.wzs deep_view.wzr 3"
  "deep_view.wzs deep_view.wzr 4 --stratify"
  "deep_view.wzs deep_view.wzr 0"
  "deep_view.wzs missing.wzr 2"
)
index=0
for args in "${runs[@]}"; do
  index=$((index + 1))
  # shellcheck disable=SC2086  # the arguments are split on purpose
  run_in_copy "$scratch/tree/$index" "$tree_binary" "$tree_preview" $args
  # The packaged preview runs through its own #! line.
  # shellcheck disable=SC2086
  run_in_copy "$scratch/package/$index" "$scratch/root/usr/bin/wztile" \
    "$scratch/root/usr/bin/wztile-preview" $args
done
diff -r "$scratch/tree" "$scratch/package" ||
  fail "the packaged tools differ from the build tree's"
[ "$(cat "$scratch/tree/1.status" "$scratch/tree/2.status")" = $'0\n0' ] ||
  fail "the example did not tile"
[ -s "$scratch/tree/1/preview.svg" ] || fail "the preview drew nothing"

echo "package test: $(basename "$deb") passed (Depends: $depends)"
