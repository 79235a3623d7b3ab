#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test; the exit code is the tests' result.
# Usage: tools/test.sh [build-dir] [extra cmake arguments...]   (e.g. -DKYX_SANITIZE=address,undefined)
#
# Called without arguments (as CI calls it) it runs three stages, each of which fails the run:
#   1. the normal build and its tests (build/);
#   2. the same suite built with the address and undefined-behaviour sanitizers, halting on the first report
#      (build-asan/);
#   3. every fuzz target built with clang and run for KYX_FUZZ_SECONDS (60) from its seed corpus (build-fuzz/).
# KYX_QUICK=1 runs the first stage only; a build folder or CMake arguments also run just that one configuration.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
stages=all
if [ $# -gt 0 ] || [ "${KYX_QUICK:-0}" = "1" ]; then stages=one; fi
build=${1:-$top/build}
shift || true

stage() { echo; echo "=== $* ($(date -u +%H:%M:%S))"; }

# Every step prints its wall time as it ends, and the run ends, passed or failed, with the table of them all.
# shellcheck source=tools/stage-times.sh
. "$top/tools/stage-times.sh"
KYX_STAGE_TIMES=$(mktemp)
export KYX_STAGE_TIMES
run_start=$SECONDS
times_table() {
  local s=$((SECONDS - run_start))
  echo
  echo "=== Wall times ($(nproc) cores)"
  cat "$KYX_STAGE_TIMES"
  printf '%-44s %3d min %02d s\n' "whole run" $((s / 60)) $((s % 60))
  rm -f "$KYX_STAGE_TIMES"
}
trap times_table EXIT

# Line tables only: the sanitizers' reports keep their files and lines, and the test builds compile about a third
# faster than with full debug information (types and variables), which nothing in a test run reads.
lines_only=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")

# Read only by a thread-sanitizer build (`tools/test.sh build-tsan -DKYX_SANITIZE=thread`).
export TSAN_OPTIONS="${TSAN_OPTIONS:-suppressions=$top/tests/tsan-suppressions.txt}"

# Runs a build's tests, then counts them: CTest's own count is of processes (a test suite each, see
# cmake/KestrixSuites.cmake), so the run's end also tells how many tests the programs hold and how many passed.
run_tests() {
  local dir junit
  dir=$(cd "$1" && pwd)
  junit="$dir/Testing/results.xml"
  timed "tests $(basename "$dir")" ctest --test-dir "$dir" --output-on-failure --parallel "$(nproc)" \
    --output-junit "$junit" --test-output-size-passed 100000000 --test-output-size-failed 100000000
  "$top/tools/test-tally.sh" "$dir" "$junit"
}

stage "Build and tests: $build"
# The include direction (STYLE.md) takes a second to check: a layering fault fails the run before the build.
timed "include check" "$top/tools/check-includes.sh"
# Each stage builds what its tests run and no more: no benchmark runs here (tools/build.sh builds them).
export KYX_BUILD_TARGET=kyx_all_but_bench
"$top/tools/build.sh" "$build" -DKYX_BUILD_TESTS=ON "${lines_only[@]}" "$@"
run_tests "$build"
[ "$stages" = one ] && exit 0

# -O1, as the sanitizers' own documentation advises: the instrumented code compiles in little more than half the
# time it takes at -O2, and every check is made all the same (less is optimised away, if anything).
stage "Build and tests under the address and undefined-behaviour sanitizers: $top/build-asan"
"$top/tools/build.sh" "$top/build-asan" -DKYX_BUILD_TESTS=ON -DKYX_BUILD_BENCH=OFF \
  -DKYX_SANITIZE=address,undefined -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
# intercept_tls_get_addr=0: the GL libraries that the plug-in loads give worker threads dynamic TLS blocks that
# this GCC's leak checker misreads and crashes on at exit; the checker then scans static TLS only.
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  LSAN_OPTIONS=suppressions="$top/tests/lsan-suppressions.txt" \
  run_tests "$top/build-asan"

stage "Fuzz targets, ${KYX_FUZZ_SECONDS:-60} s each: $top/build-fuzz"
"$top/tools/fuzz.sh" "${KYX_FUZZ_SECONDS:-60}"
stage "All stages passed"
