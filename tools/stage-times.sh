# shellcheck shell=bash
# Sourced by the build and test scripts: timed LABEL COMMAND... runs the command, prints its wall time when it ends
# (failed or not) and, when KYX_STAGE_TIMES names a file (tools/test.sh sets it), adds the line there so that the
# run ends with a table of every step's time. A CI log then shows where a slow run spent its time.
timed() {
  local label=$1 start=$SECONDS rc=0
  shift
  "$@" || rc=$?
  local s=$((SECONDS - start)) note=""
  [ "$rc" -ne 0 ] && note=" (failed)"
  local line
  line=$(printf '%-44s %3d min %02d s%s' "$label" $((s / 60)) $((s % 60)) "$note")
  echo "--- time: $line"
  if [ -n "${KYX_STAGE_TIMES:-}" ]; then echo "$line" >>"$KYX_STAGE_TIMES"; fi
  return "$rc"
}
