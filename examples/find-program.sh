# Sourced by the recipes. find_program NAME prints the path of one of
# wztile's programs: on PATH, else in the build/ beside examples/ (where the
# README's first command builds them); else it says in one line where it
# looked and fails.
find_program() {
  local name=$1 build
  build=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build
  if command -v "$name" 2>/dev/null; then return 0; fi
  if [ -x "$build/$name" ]; then
    echo "$build/$name"
    return 0
  fi
  echo "$0: $name is neither on PATH ($PATH) nor in $build: build it, or put it on PATH" >&2
  return 1
}
