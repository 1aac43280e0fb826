#!/usr/bin/env bash
# Installs the Debian packages that building and testing wztile need, and only
# those that are missing: directly with apt-get as root (a fresh machine has
# no sudo), through sudo otherwise. Installs nothing when all are present.
#
# With --engines it installs instead the batch engines that the recipe tests
# run the recipes of examples/ under (tests/engines/): GNU Parallel with
# rsync (which it copies files with), the OpenSSH server and client (the
# tests' remote hosts are sshd instances on loopback), Slurm and munge.
# Without them those tests are skipped, except in CI; scripts/test.sh
# installs both sets.
#
# With --bench it installs Google Benchmark as well as the usual set: the
# programs in bench/ need it, building and testing the tool do not.
set -euo pipefail

# make is only a recommendation of cmake, so a fresh system may lack it.
# dpkg-dev and file (which CPack needs to find the binaries whose libraries
# dpkg-shlibdeps reads) build the Debian package; groff-base checks the man
# pages and lintian the package. clang-14 with libclang-rt-14-dev (libFuzzer
# and the sanitizer runtimes) builds the fuzzers. The joiner reads and writes
# PNG and OpenEXR, and writes TIFF with an sRGB profile from Little CMS and
# strips deflated by libdeflate; its tests compare a join with vips's and
# read TIFF tags with tiffinfo. The preview reads JPEG pictures, and its tests draw the SVG with rsvg-convert.
# The web pyramid's tiles are encoded by libjpeg-turbo, libwebp and
# libdeflate; its viewer page's library comes through npm (with Node.js),
# and its tests open the page in Chromium; strace signals its commit's tests
# as each rename begins, and GNU time measures the joins their memory
# estimates must bound.
packages=(cmake make g++ libboost-dev libmpfr-dev libgmp-dev libgtest-dev
          dpkg-dev file groff-base lintian clang-14 libclang-rt-14-dev
          libpng-dev zlib1g-dev libopenexr-dev libtiff-dev libvips-tools
          libtiff-tools liblcms2-dev libjpeg-dev librsvg2-bin
          libturbojpeg0-dev libwebp-dev libdeflate-dev pkg-config chromium
          strace time)
# Node.js with npm from Debian, unless the machine has an npm already (a
# Node.js of its own, which Debian's npm would conflict with).
if ! command -v npm >/dev/null; then packages+=(nodejs npm); fi
if [ "${1:-}" = --engines ]; then
  packages=(parallel rsync openssh-server openssh-client slurm-wlm munge)
fi
if [ "${1:-}" = --bench ]; then packages+=(libbenchmark-dev); fi

# The viewer page's library and the browser test's driver come from the npm
# registry, pinned by package-lock.json, into node_modules/ (never
# committed), once the Debian packages (npm among them) are in place; so
# do the third-party viewers that the browser tests open the pyramids in
# (OpenLayers and Leaflet with Leaflet-IIIF).
install_npm_packages() {
  if [ "${1:-}" = --engines ]; then return; fi
  local root
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  if [ -f "$root/node_modules/.package-lock.json" ] &&
    cmp -s "$root/package-lock.json" "$root/node_modules/.wztile-lock"; then
    return
  fi
  (cd "$root" && npm ci --no-audit --no-fund >&2 && cp package-lock.json node_modules/.wztile-lock)
}

missing=()
for package in "${packages[@]}"; do
  if ! dpkg -s "$package" 2>/dev/null | grep -q '^Status: install ok installed$'; then
    missing+=("$package")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  install_npm_packages "$@"
  exit 0
fi

echo "installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
else
  as_root=(sudo)
fi
# Installing a server package starts its service unless policy-rc.d forbids
# it; the tests start their own servers on loopback ports, so none is
# started here and none is left listening.
policy=/usr/sbin/policy-rc.d
made_policy=false
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\n# Left by wztile scripts/install-deps.sh while it installs.\nexit 101\n' |
    "${as_root[@]}" tee "$policy" >/dev/null
  "${as_root[@]}" chmod 0755 "$policy"
  made_policy=true
fi
remove_policy() {
  if [ "$made_policy" = true ]; then "${as_root[@]}" rm -f "$policy"; fi
}
trap remove_policy EXIT
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
install_npm_packages "$@"
