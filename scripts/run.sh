#!/usr/bin/env bash
# Builds Corvane and runs it. Arguments go to corvane, for example -port=5514 or -datadir=PATH.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >&2
exec ./"${BUILD_DIR:-build}"/corvane "$@"
