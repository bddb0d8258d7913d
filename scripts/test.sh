#!/usr/bin/env bash
# Builds Corvane with warnings as errors and runs every test. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
CORVANE_WERROR=ON bash scripts/build.sh
build_dir=${BUILD_DIR:-build}
cd "$build_dir"
ctest --output-on-failure -j"$(nproc)" "$@"
