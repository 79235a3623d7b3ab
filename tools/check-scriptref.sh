#!/usr/bin/env bash
# Fails when docs/scripting.md differs from what the plug-in's own tables say (build/bin/kestrix-scriptref).
# Usage: tools/check-scriptref.sh [build-dir]   (build/ by default)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
made=$(mktemp)
trap 'rm -f "$made"' EXIT
if ! "$build/bin/kestrix-scriptref" >"$made" 2>/dev/null; then
  echo "check-scriptref: $build/bin/kestrix-scriptref failed:" >&2
  "$build/bin/kestrix-scriptref" 2>&1 >/dev/null | grep '^kestrix-scriptref' >&2 || true
  exit 1
fi
if ! diff -u "$top/docs/scripting.md" "$made"; then
  echo "check-scriptref: docs/scripting.md is out of date; make it anew with" >&2
  echo "  $build/bin/kestrix-scriptref > docs/scripting.md" >&2
  exit 1
fi
echo "check-scriptref: docs/scripting.md matches the plug-in's tables"
