#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test; the exit code is the tests' result.
# Usage: tools/test.sh [build-dir] [extra cmake arguments...]   (e.g. -DKYX_SANITIZE=address,undefined)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
shift || true
"$top/tools/build.sh" "$build" -DKYX_BUILD_TESTS=ON "$@"
cd "$build"
ctest --output-on-failure --parallel "$(nproc)"
