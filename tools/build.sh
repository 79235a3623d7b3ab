#!/usr/bin/env bash
# Installs what is missing, configures and builds the plug-in and its libraries.
# Usage: tools/build.sh [build-dir] [extra cmake arguments...]
# KYX_BUILD_TARGET names the targets to build instead of all, separated by spaces (the test command builds
# kyx_all_but_bench).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/stage-times.sh
. "$top/tools/stage-times.sh"
"$top/tools/install-deps.sh"
build=${1:-$top/build}
shift || true
timed "configure $(basename "$build")" cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
# shellcheck disable=SC2086 # a list of targets, split on spaces
timed "build $(basename "$build")" cmake --build "$build" --parallel "$(nproc)" --target ${KYX_BUILD_TARGET:-all}
