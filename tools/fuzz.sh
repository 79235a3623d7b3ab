#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs each one listed in fuzz/targets.txt for the given
# number of seconds (default 60) from its seed corpus, as many at once as there are cores. The random seed is fixed
# (KYX_FUZZ_SEED, default 1) so that a run that passes here passes the same way in CI; a longer search for new
# faults is the same script with more seconds and other seeds. New inputs go to a
# scratch folder, never into the repository; an input that fails is kept in build-fuzz/artifacts/. Any failure
# fails the script.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
seed=${KYX_FUZZ_SEED:-1}
build=$top/build-fuzz
# shellcheck source=tools/stage-times.sh
. "$top/tools/stage-times.sh"
KYX_FUZZ=ON "$top/tools/install-deps.sh"
CC=clang CXX=clang++ timed "configure build-fuzz" cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" -DKYX_FUZZ=ON -DKYX_BUILD_TESTS=OFF -DKYX_BUILD_BENCH=OFF
# Only the fuzz targets and the libraries they link: the rest of the tree is built by the other stages.
targets=$(grep -Ev '^[[:space:]]*(#|$)' "$top/fuzz/targets.txt" | awk '{print $1}')
# shellcheck disable=SC2086
timed "build build-fuzz ($(echo "$targets" | wc -w) targets)" cmake --build "$build" --parallel "$(nproc)" --target $targets
mkdir -p "$build/artifacts"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# One fuzzing process per target; each runs single-threaded, so the cores are shared out among the targets.
run_target() {
  local target=$1 corpus=$2
  mkdir -p "$scratch/$target"
  # use_unaligned: the hash tables keep their values packed, so a string a table holds is pointed to from an
  # unaligned address; without it, the leak check that libFuzzer runs after an input that kept memory reports
  # every such string (the build-revision map's, made at load) as lost.
  if ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    LSAN_OPTIONS=use_unaligned=1 \
    "$build/fuzz/$target" -max_total_time="$seconds" -seed="$seed" -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target-" "$scratch/$target" "$top/fuzz/corpus/$corpus" \
    >"$scratch/$target.log" 2>&1; then
    echo "--- $target passed: $(grep -E -o 'Done [0-9]+ runs in [0-9]+ second' "$scratch/$target.log" || echo ran)"
  else
    tail -60 "$scratch/$target.log"
    echo "FAILED: $target (corpus fuzz/corpus/$corpus)"
    return 1
  fi
}

# fuzz/targets.txt: one target a line, "<executable> <corpus folder under fuzz/corpus>"; # starts a comment.
export -f run_target
export top build scratch seconds seed
run_all() {
  grep -Ev '^[[:space:]]*(#|$)' "$top/fuzz/targets.txt" | xargs -P "$(nproc)" -L 1 bash -c 'run_target "$0" "$1"'
}
timed "fuzz runs, $seconds s each" run_all
