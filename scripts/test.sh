#!/usr/bin/env bash
# Builds wztile and its tests into ./build and runs every test, then does the
# same in ./build-sanitize with AddressSanitizer, UndefinedBehaviorSanitizer
# and leak checking, where the end-to-end tests run the sanitized binary.
# First it installs what every test needs, the batch engines that the recipe
# tests run included, so that on a fresh machine no test is skipped.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-deps.sh
bash scripts/install-deps.sh --engines
cmake -S . -B build
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)"

cmake -S . -B build-sanitize -DWZTILE_SANITIZE=ON
cmake --build build-sanitize -j "$(nproc)"
ctest --test-dir build-sanitize --output-on-failure -j "$(nproc)"
