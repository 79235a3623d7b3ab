#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test; the exit code is the tests' result.
# Usage: tools/test.sh [build-dir] [extra cmake arguments...]   (e.g. -DKYX_SANITIZE=address,undefined)
#
# Called without arguments (as CI calls it) it runs these stages, each of which fails the run:
#   1. the normal build and its tests (build/);
#   2. the same suite built with the address and undefined-behaviour sanitizers, halting on the first report
#      (build-asan/);
#   3. every fuzz target built with clang and run for KYX_FUZZ_SECONDS (60) from its seed corpus (build-fuzz/);
#   4. on 8 cores or more, the suites of threaded code (CTest label "threads") built with the thread sanitizer
#      (build-tsan/).
# The run sizes itself by the core count, so that a two-core machine ends within CI's 90 minutes. Below 4 cores,
# stage 2 builds and runs the test programs of the libraries that read outside bytes or share data between
# threads only (asan_subset below), less their suites labelled "long" (end-to-end runs, which stage 1 runs in
# full), and the fuzz targets share a budget of 240 seconds of wall time (cores x 240 / targets each, at least
# 5 s; KYX_FUZZ_SECONDS still sets it). The run prints what it left out and why.
# KYX_QUICK=1 runs the first stage only; a build folder or CMake arguments also run just that one configuration
# (with -DKYX_SANITIZE=thread, the thread-sanitizer stage: `tools/test.sh build-tsan -DKYX_SANITIZE=thread`).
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

cores=$(nproc)

# Runs a build's tests (CTest arguments may choose some by label or name), then counts them: CTest's own count is
# of processes (a test suite each, see cmake/KestrixSuites.cmake), so the run's end also tells how many tests the
# programs hold and how many passed.
run_tests() {
  local dir junit
  dir=$(cd "$1" && pwd)
  shift
  junit="$dir/Testing/results.xml"
  timed "tests $(basename "$dir")" ctest --test-dir "$dir" --output-on-failure --parallel "$cores" \
    --output-junit "$junit" --test-output-size-passed 100000000 --test-output-size-failed 100000000 "$@"
  "$top/tools/test-tally.sh" "$dir" "$junit"
}

# The thread sanitizer over the suites of threaded code (label "threads", chosen where each program is declared):
# only the programs holding such suites are built. At -O2, not -O1: this GCC (12.2) with -fsanitize=thread at -O1
# drops the comparison in the particle systems' channel switch (`allocated == keep`), so a kept channel was
# cleared and the FLIP step's tests failed in that build only. halt_on_error makes a race fail its test, and the
# suppressions name the system libraries whose own hand-overs it cannot see.
tsan_stage() {
  local dir=$1
  shift
  KYX_BUILD_TARGET=kyx_threaded_tests "$top/tools/build.sh" "$dir" -DKYX_BUILD_TESTS=ON -DKYX_BUILD_BENCH=OFF \
    -DKYX_SANITIZE=thread -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" "$@"
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:$TSAN_OPTIONS" run_tests "$dir" -L '^threads$'
}

for arg in "$@"; do
  if [ "$arg" = "-DKYX_SANITIZE=thread" ]; then
    stage "Threaded suites under the thread sanitizer: $build"
    tsan_stage "$build" "$@"
    exit 0
  fi
done

stage "Build and tests: $build"
# The include direction (STYLE.md) takes a second to check: a layering fault fails the run before the build.
timed "include check" "$top/tools/check-includes.sh"
# Each stage builds what its tests run and no more: no benchmark runs here (tools/build.sh builds them).
export KYX_BUILD_TARGET=kyx_all_but_bench
"$top/tools/build.sh" "$build" -DKYX_BUILD_TESTS=ON "${lines_only[@]}" "$@"
run_tests "$build"
[ "$stages" = one ] && exit 0

# Below 4 cores the whole sanitizer stage would take the best part of an hour on its own (a cold two-core run:
# build 27.5 min, tests 23.5 min), so it is cut to what the sanitizers find most in. The programs that test the
# libraries reading bytes from outside (images, streams and XML in lmutils_base, scene files in lmutils_scene,
# compressed frames in sim_core, cache, PRT and VDB files in cache) or sharing data between threads (the job
# framework in lmutils_base and kyxutils, the light cache and the render gathering in shading); the rest of the
# tree, the plug-in's layers and the windows above all, is built and tested by stage 1, and its file readers are
# fuzzed by stage 3. Suites labelled "long" are end-to-end runs that take minutes each under the sanitizers.
asan_subset=(test_lmutils_base test_lmutils_scene test_kyxutils test_sim_core test_cache test_shading)
asan_tests=()
if [ "$cores" -lt 4 ]; then
  KYX_BUILD_TARGET="${asan_subset[*]}"
  names=$(printf '%s|' "${asan_subset[@]#test_}")
  asan_tests=(-R "^(${names%|})/" -LE '^long$')
fi

# -O1, as the sanitizers' own documentation advises: the instrumented code compiles in little more than half the
# time it takes at -O2, and every check is made all the same (less is optimised away, if anything).
stage "Build and tests under the address and undefined-behaviour sanitizers: $top/build-asan"
if [ "$cores" -lt 4 ]; then
  echo "$cores cores: only the test programs ${asan_subset[*]} are built and run under the sanitizers, less"
  echo "their suites labelled long, to fit CI's time. Left out here (stage 1 ran them all): the test programs"
  find "$build/tests" -name '*_tests.cmake' -printf '%f\n' | sed 's/_tests\.cmake$//' |
    { grep -vxF -f <(printf '%s\n' "${asan_subset[@]}") || true; } | sort | tr '\n' ' ' | fold -s -w 110 |
    sed 's/^/  /'
  echo
  echo "and of those built, these end-to-end runs (label long), which take minutes each under the sanitizers:"
  ctest --test-dir "$build" -N -R "${asan_tests[1]}" -L '^long$' | sed -n 's/^ *Test *#[0-9]*: /  /p'
fi
"$top/tools/build.sh" "$top/build-asan" -DKYX_BUILD_TESTS=ON -DKYX_BUILD_BENCH=OFF \
  -DKYX_SANITIZE=address,undefined -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
# intercept_tls_get_addr=0: the GL libraries that the plug-in loads give worker threads dynamic TLS blocks that
# this GCC's leak checker misreads and crashes on at exit; the checker then scans static TLS only.
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  LSAN_OPTIONS=suppressions="$top/tests/lsan-suppressions.txt" \
  run_tests "$top/build-asan" "${asan_tests[@]}"

# Each fuzz target runs single-threaded, as many at once as there are cores; below 4 cores they share a fixed
# budget of wall time.
fuzz_seconds=60
if [ "$cores" -lt 4 ]; then
  targets=$(grep -cEv '^[[:space:]]*(#|$)' "$top/fuzz/targets.txt")
  fuzz_seconds=$((cores * 240 / targets))
  [ "$fuzz_seconds" -lt 5 ] && fuzz_seconds=5
fi
fuzz_seconds=${KYX_FUZZ_SECONDS:-$fuzz_seconds}
stage "Fuzz targets, $fuzz_seconds s each: $top/build-fuzz"
if [ "$cores" -lt 4 ] && [ -z "${KYX_FUZZ_SECONDS:-}" ]; then
  echo "$cores cores: the $targets targets share 4 minutes of wall time, $fuzz_seconds s each instead of 60 s"
fi
"$top/tools/fuzz.sh" "$fuzz_seconds"

if [ "$cores" -ge 8 ]; then
  stage "Threaded suites under the thread sanitizer: $top/build-tsan"
  tsan_stage "$top/build-tsan"
else
  stage "No thread-sanitizer stage on $cores cores (it runs on 8 or more)"
fi
stage "All stages passed"
