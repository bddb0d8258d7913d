#!/usr/bin/env bash
# Builds Corvane and runs it. Arguments go to corvane, for example -port=5514 or -datadir=PATH.
set -euo pipefail
cd "$(dirname "$0")/.."
# Warnings stay warnings here: a newer compiler's new warning must not keep Corvane from running.
CORVANE_WERROR=OFF bash scripts/build.sh >&2
exec ./"${BUILD_DIR:-build}"/corvane "$@"
