#!/usr/bin/env bash
# Usage: tools/test-tally.sh <build-dir> <junit-file>
# CTest runs a test suite per process, so its own count is of processes. This prints the count of tests: how many
# the test programs hold (the listings their builds wrote), how many of them the processes that ran hold (a run may
# choose some by label or name) and how many the run passed and skipped (each process's last GoogleTest summary in
# CTest's JUnit report; a process that starts another test program prints that one's summary first). Fails when a
# held test of a process that ran did not run.
set -euo pipefail
build=$1
junit=$2
listings=$(find "$build/tests" -name '*_tests.cmake')
held=$(echo "$listings" | xargs cat |
       awk '/^# [0-9]+ tests, [0-9]+ disabled$/ {n += $2; d += $4; p++} END {printf "%d %d %d", n, d, p}')
read -r held_tests held_disabled programs <<<"$held"
# The tests each CTest test runs ("# holds <count> <name>" lines of the listings) summed over the processes that
# ran, and what those processes passed and skipped.
read -r chosen passed skipped processes <<<"$(echo "$listings" | xargs cat | awk '
  FNR == NR { if ($1 == "#" && $2 == "holds") { name = $0; sub(/^# holds [0-9]+ /, "", name); holds[name] = $3 }
              next }
  /<testcase / {
    ran = -1; passed = 0; skipped = 0
    if (match($0, /name="[^"]*"/)) {
      name = substr($0, RSTART + 6, RLENGTH - 7)
      gsub(/&lt;/, "<", name); gsub(/&gt;/, ">", name); gsub(/&quot;/, "\"", name); gsub(/&apos;/, "'"'"'", name)
      gsub(/&amp;/, "\\&", name)
      c += holds[name]
    } }
  /\[==========\] [0-9]+ tests? from [0-9]+ test suites? ran\./ {
    match($0, /\[==========\] [0-9]+/); ran = substr($0, RSTART + 13, RLENGTH - 13) + 0; passed = 0; skipped = 0 }
  /\[  PASSED  \] [0-9]+ tests?\./ { match($0, /\] [0-9]+/); passed = substr($0, RSTART + 2, RLENGTH - 2) + 0 }
  /\[  SKIPPED \] [0-9]+ tests?, listed below:/ {
    match($0, /\] [0-9]+/); skipped = substr($0, RSTART + 2, RLENGTH - 2) + 0 }
  /<\/testcase>/ { if (ran >= 0) { p += passed; s += skipped; n++ } }
  END { printf "%d %d %d %d", c, p, s, n }' - "$junit")"
echo "GoogleTest: $programs programs hold $held_tests tests (and $held_disabled disabled); $processes processes" \
     "holding $chosen of them passed $passed and skipped $skipped"
if [ "$chosen" -lt "$held_tests" ]; then
  echo "left out by this run's choice of labels or programs: $((held_tests - chosen)) tests"
fi
if [ $((passed + skipped)) -ne "$chosen" ]; then
  echo "error: $((chosen - passed - skipped)) tests held by the processes that ran did not pass or skip" >&2
  exit 1
fi
