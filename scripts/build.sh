#!/usr/bin/env bash
# Configures and builds Corvane. BUILD_DIR (default build), BUILD_TYPE, CORVANE_SANITIZE
# (address,undefined or thread), CORVANE_WERROR (ON: warnings are errors; default OFF) and
# CORVANE_GUI_PROBE (ON: the desktop's benchmark probe; default OFF) select the build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DCORVANE_SANITIZE="${CORVANE_SANITIZE:-}" -DCORVANE_WERROR="${CORVANE_WERROR:-OFF}" \
  -DCORVANE_GUI_PROBE="${CORVANE_GUI_PROBE:-OFF}" >/dev/null
cmake --build "$build_dir" -- -j"$(nproc)"
