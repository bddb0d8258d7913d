#!/usr/bin/env bash
# Builds the Debian package of Corvane: a release build of the program alone in BUILD_DIR
# (default build-release), then `cpack -G DEB` there. Prints the package's path.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build_dir=${BUILD_DIR:-build-release}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF \
  -DCORVANE_BENCH=OFF -DCORVANE_WERROR=OFF >/dev/null
cmake --build "$build_dir" -- -j"$(nproc)"
(cd "$build_dir" && cpack -G DEB >/dev/null)
ls "$build_dir"/corvane_*.deb
