#!/usr/bin/env bash
# Checks what users install: the man pages format without a warning, the
# install target lays out what is shipped, the Debian package passes lintian
# and depends on the libraries the binaries link. The package is then
# unpacked into a scratch root, and its programs run on the bundled
# examples (the demo renderer and the joiner the whole way on the shallow
# one); every file they write, their standard error and their status must
# equal those of the build tree's.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

fail() {
  echo "package test: $*" >&2
  exit 1
}

bash scripts/install-deps.sh

programs=(wztile wztile-preview wztile-join wztile-demo-render)
# The reference pages under doc/, which the README links to.
reference_pages=(demo-render documents fuzzing install joining layout messages performance
                 preview recipes reliability)
for program in "${programs[@]}"; do
  warnings=$(groff -ww -z -man "doc/$program.1" 2>&1)
  [ -z "$warnings" ] || fail "groff warns about doc/$program.1:"$'\n'"$warnings"
done

build=build-pkg
deb=$(bash scripts/package.sh "$build")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# What is shipped, relative to the prefix: the programs, one compressed
# manual page each, and the documents under share/doc/wztile.
expected_files() {
  local program
  for program in "${programs[@]}"; do
    echo "./$1bin/$program"
    echo "./$1share/man/man1/$program.1.gz"
  done
  local doc
  for doc in README.md.gz changelog.gz copyright examples/deep_view.wzr \
    examples/deep_view.wzs examples/seahorse_valley.wzr examples/seahorse_valley.wzs \
    examples/parallel-render.sh examples/slurm-render.sh examples/find-program.sh \
    examples/proof-name.sh examples/deep_minibrot.wzr examples/deep_minibrot.wzs; do
    echo "./$1share/doc/wztile/$doc"
  done
  for doc in "${reference_pages[@]}"; do
    echo "./$1share/doc/wztile/doc/$doc.md.gz"
  done
  # The viewer page's library, which the joiner copies beside a pyramid's
  # page.
  (cd "$build/viewer-library" && find . -type f) | sed "s|^\./|./$1share/wztile/openseadragon/|"
}

# The install target lays out exactly what the package ships.
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
installed=$(cd "$scratch/prefix" && find . -type f | sort)
expected=$(expected_files "" | sort)
[ "$installed" = "$expected" ] || fail "cmake --install wrote:"$'\n'"$installed"
for program in "${programs[@]}"; do
  [ -x "$scratch/prefix/bin/$program" ] || fail "installed $program is not executable"
done

# Debian's own checker, errors and warnings both fatal, with no overrides.
lintian --fail-on error,warning "$deb" 2>/dev/null ||
  fail "lintian refuses $deb (rerun: lintian -I $deb)"

# dpkg-shlibdeps writes versioned dependencies on the libraries themselves.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libgmp10 libmpfr6 libstdc++6 libpng16-16 libtiff6 liblcms2-2 libjpeg62-turbo \
  libturbojpeg0 libwebp7 libdeflate0; do
  [[ ", $depends" == *", $library (>= "* ]] ||
    fail "Depends lacks a computed $library: $depends"
done
[[ ", $depends" == *", libopenexr-"*" (>= "* ]] ||
  fail "Depends lacks a computed OpenEXR library: $depends"
[[ ", $depends," != *"python"* ]] || fail "Depends names python: $depends"
for field in Maintainer Section Description; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "the package has no $field"
done
# The description says what every program it installs does.
description=$(dpkg-deb -f "$deb" Description)
for program in "${programs[@]}"; do
  [[ "$description" =~ (^|[^a-z-])"$program"([^a-z-]|$) ]] ||
    fail "the package's Description does not name $program: $description"
done

dpkg-deb -x "$deb" "$scratch/root"
packaged=$(cd "$scratch/root" && find . -type f | sort)
expected=$(expected_files usr/ | sort)
[ "$packaged" = "$expected" ] || fail "the package holds:"$'\n'"$packaged"

# The compressed texts are the work tree's, and the changelog names the
# package's version.
doc=$scratch/root/usr/share/doc/wztile
for program in "${programs[@]}"; do
  zcmp "$scratch/root/usr/share/man/man1/$program.1.gz" "doc/$program.1" ||
    fail "the packaged manual page of $program is not doc/$program.1"
done
zcmp "$doc/README.md.gz" README.md || fail "the packaged README is not README.md"
for page in "${reference_pages[@]}"; do
  zcmp "$doc/doc/$page.md.gz" "doc/$page.md" || fail "the packaged doc/$page.md differs"
done
cmp "$doc/copyright" packaging/copyright || fail "the packaged copyright differs"
changelog_version=$(zcat "$doc/changelog.gz" | dpkg-parsechangelog -l - -S Version)
[ "$changelog_version" = "$(dpkg-deb -f "$deb" Version)" ] ||
  fail "changelog version $changelog_version is not the package's"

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
tree_preview=$(realpath "$build/wztile-preview")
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
  # shellcheck disable=SC2086
  run_in_copy "$scratch/package/$index" "$scratch/root/usr/bin/wztile" \
    "$scratch/root/usr/bin/wztile-preview" $args
done
# The whole way on the shallow example with each side's own tools: tiles
# (adjacent, N = 2), a demo render of each, the join and its preview.
whole_way() {
  local dir=$1 bin=$2 status=0
  mkdir -p "$dir"
  cp examples/seahorse_valley.wzs examples/seahorse_valley.wzr "$dir"
  (
    cd "$dir"
    "$bin/wztile" seahorse_valley.wzs seahorse_valley.wzr 2 --adjacent
    for settings in seahorse_valley-*-*.wzs; do
      "$bin/wztile-demo-render" "$settings" "${settings%.wzs}.wzr" "${settings%.wzs}.png"
      "$bin/wztile-demo-render" "$settings" "${settings%.wzs}.wzr" "${settings%.wzs}.exr"
    done
    "$bin/wztile-join" seahorse_valley.wzr seahorse_valley.png
    "$bin/wztile-join" seahorse_valley.wzr seahorse_valley.exr
    # A pyramid, whose page takes the viewer library each side ships.
    "$bin/wztile-join" seahorse_valley.wzr seahorse_valley.dzi
  ) 2>"$dir.stderr" || status=$?
  echo "$status" >"$dir.status"
}
whole_way "$scratch/tree/whole_way" "$(realpath "$build")"
whole_way "$scratch/package/whole_way" "$scratch/root/usr/bin"

diff -r "$scratch/tree" "$scratch/package" ||
  fail "the packaged tools differ from the build tree's"
[ "$(cat "$scratch/tree/whole_way.status")" = 0 ] &&
  [ -s "$scratch/tree/whole_way/seahorse_valley.png" ] &&
  [ -s "$scratch/tree/whole_way/seahorse_valley.exr" ] &&
  [ -s "$scratch/tree/whole_way/seahorse_valley_files/viewer/openseadragon.min.js" ] ||
  fail "the whole way on the shallow example failed: $(cat "$scratch/tree/whole_way.stderr")"
[ "$(cat "$scratch/tree/1.status" "$scratch/tree/2.status")" = $'0\n0' ] ||
  fail "the example did not tile"
[ -s "$scratch/tree/1/preview.svg" ] || fail "the preview drew nothing"

echo "package test: $(basename "$deb") passed (Depends: $depends)"
