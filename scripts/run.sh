#!/usr/bin/env bash
# Builds Corvane and runs it. Arguments go to corvane, for example -port=5514 or -datadir=PATH.
# The program alone is built, in a build directory of its own (BUILD_DIR, default build-run):
# scripts/test.sh builds with other flags in build/, and sharing one directory would make each
# of the two rebuild everything after the other.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >&2
build_dir=${BUILD_DIR:-build-run}
# Warnings stay warnings here: a newer compiler's new warning must not keep Corvane from running.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DCORVANE_TESTS=OFF -DCORVANE_BENCH=OFF -DCORVANE_WERROR=OFF >/dev/null
cmake --build "$build_dir" --target corvane -- -j"$(nproc)" >&2
exec ./"$build_dir"/corvane "$@"
