#!/usr/bin/env bash
# Usage: tools/test-tally.sh <build-dir> <junit-file>
# CTest runs a test suite per process, so its own count is of processes. This prints the count of tests: how many
# the test programs hold (the listings their builds wrote) and how many the run passed and skipped (each
# process's last GoogleTest summary in CTest's JUnit report; a process that starts another test program prints
# that one's summary first). Fails when a held test did not run.
set -euo pipefail
build=$1
junit=$2
held=$(find "$build/tests" -name '*_tests.cmake' -exec cat {} + |
       awk '/^# [0-9]+ tests, [0-9]+ disabled$/ {n += $2; d += $4; p++} END {printf "%d %d %d", n, d, p}')
read -r held_tests held_disabled programs <<<"$held"
read -r passed skipped processes <<<"$(awk '
  /<testcase / {ran = -1; passed = 0; skipped = 0}
  /\[==========\] [0-9]+ tests? from [0-9]+ test suites? ran\./ {
    match($0, /\[==========\] [0-9]+/); ran = substr($0, RSTART + 13, RLENGTH - 13) + 0; passed = 0; skipped = 0 }
  /\[  PASSED  \] [0-9]+ tests?\./ { match($0, /\] [0-9]+/); passed = substr($0, RSTART + 2, RLENGTH - 2) + 0 }
  /\[  SKIPPED \] [0-9]+ tests?, listed below:/ {
    match($0, /\] [0-9]+/); skipped = substr($0, RSTART + 2, RLENGTH - 2) + 0 }
  /<\/testcase>/ { if (ran >= 0) { p += passed; s += skipped; n++ } }
  END { printf "%d %d %d", p, s, n }' "$junit")"
echo "GoogleTest: $programs programs hold $held_tests tests (and $held_disabled disabled); $processes processes" \
     "passed $passed and skipped $skipped"
if [ $((passed + skipped)) -ne "$held_tests" ]; then
  echo "error: $((held_tests - passed - skipped)) tests held by the programs did not pass or skip" >&2
  exit 1
fi
