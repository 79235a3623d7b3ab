#!/usr/bin/env bash
# The include check on small trees: it passes a tree whose includes point downwards, and fails, naming the file,
# line and folders, on an upward include between top-level layers and between max/ folders, unless the max/
# include is listed in the tree's tools/max-upward-includes.txt.
# Usage: check-includes-test.sh PATH-TO-check-includes.sh
set -uo pipefail
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
failures=0

expect() {  # expect PASS|FAIL DESCRIPTION [TEXT-THE-OUTPUT-HOLDS]
  local want=$1 what=$2 text=${3:-} out rc
  out=$("$check" "$tree" 2>&1) && rc=0 || rc=$?
  if { [ "$want" = PASS ] && [ "$rc" -ne 0 ]; } || { [ "$want" = FAIL ] && [ "$rc" -ne 1 ]; } ||
     { [ -n "$text" ] && ! grep -qF -- "$text" <<<"$out"; }; then
    echo "FAILED: $what (exit $rc)"
    echo "$out"
    failures=$((failures + 1))
  else
    echo "ok: $what"
  fi
}

mkdir -p "$tree"/{kyxutils,sim,max/descriptors,max/simulator,max/helpers,max/render,tools}
echo '#pragma once' >"$tree/kyxutils/Low.h"
printf '#include "kyxutils/Low.h"\n' >"$tree/sim/Solver.h"
echo '#pragma once' >"$tree/max/descriptors/Table.h"
printf '#include "max/descriptors/Table.h"\n#include "sim/Solver.h"\n' >"$tree/max/simulator/Sim.h"
printf '#include "max/simulator/Sim.h"\n#include "max/descriptors/Table.h"\n' >"$tree/max/helpers/Force.cpp"
printf '#include "../helpers/Force.h"\n' >"$tree/max/render/Tex.cpp"
expect PASS "every include points downwards" "every include points downwards"

printf '#include "sim/Solver.h"\n' >>"$tree/kyxutils/Low.h"
expect FAIL "a top-level layer including a higher one" \
  'kyxutils/Low.h:2: includes "sim/Solver.h": sim/ is above kyxutils/'
printf '#pragma once\n' >"$tree/kyxutils/Low.h"

printf '#include "max/helpers/Force.h"\n' >>"$tree/max/descriptors/Table.h"
expect FAIL "a table including a helper's header" \
  'max/descriptors/Table.h:2: includes "max/helpers/Force.h": max/helpers/ is above max/descriptors/'

printf '# a reason\nmax/descriptors/Table.h max/helpers/Force.h\n' >"$tree/tools/max-upward-includes.txt"
expect PASS "the same include once it is listed"

printf '#include "../render/Tex.h"\n' >>"$tree/max/simulator/Sim.h"
expect FAIL "a relative include that climbs into a higher max/ folder" \
  'max/simulator/Sim.h:3: includes "../render/Tex.h": max/render/ is above max/simulator/'

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "5 passed, 0 failed"
