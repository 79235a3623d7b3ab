#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own (STYLE.md: layers only include downwards).
# The layers, lowest first; a file's layer is the top folder it lies in, and so is the layer of what it includes:
#   platform <- lmutils <- kyxutils <- sim <- cache <- shading <- gui <- companions <- max
# Inside max/ each folder is a layer of its own, in the order of the plug-in's subsystems:
#   descriptors <- simulator <- runcontrol <- helpers <- render <- viewport <- toolbar <- plugin
# An include inside max/ that still points upwards is allowed only while it is listed, as "file included-header",
# in tools/max-upward-includes.txt of the checked tree; the list only shrinks.
# Usage: tools/check-includes.sh [source-root]   (the repository by default)
# Prints one line per upward include (file:line: the include and the two layers) and exits 1 when there is any.
set -euo pipefail
top=${1:-$(cd "$(dirname "$0")/.." && pwd)}
layers=(platform lmutils kyxutils sim cache shading gui companions max)
max_layers=(descriptors simulator runcontrol helpers render viewport toolbar plugin)

cd "$top"
folders=()
for layer in "${layers[@]}"; do
  [ -d "$layer" ] && folders+=("$layer")
done
if [ ${#folders[@]} -eq 0 ]; then
  echo "check-includes: no source folder under $top" >&2
  exit 2
fi

list=$(mktemp)
allowed=$(mktemp)
trap 'rm -f "$list" "$allowed"' EXIT
find "${folders[@]}" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.inc' -o -name '*.inl' \
  -o -name '*.c' -o -name '*.cc' -o -name '*.cpp' \) -print0 | sort -z >"$list"
count=$(tr -cd '\0' <"$list" | wc -c)
if [ -f tools/max-upward-includes.txt ]; then
  grep -v '^[[:space:]]*\(#\|$\)' tools/max-upward-includes.txt >"$allowed" || true
fi

# Includes are written from the repository root; one written relative to its file ("../x.h") is resolved first
# so that it cannot climb unseen.
xargs -0 awk -v order="${layers[*]}" -v max_order="${max_layers[*]}" -v allowed="$allowed" '
  BEGIN {
    n = split(order, names, " "); for (i = 1; i <= n; i++) rank[names[i]] = i
    n = split(max_order, names, " "); for (i = 1; i <= n; i++) max_rank[names[i]] = i
    while ((getline entry < allowed) > 0) { split(entry, pair, /[ \t]+/); listed[pair[1] " " pair[2]] = 1 }
    bad = 0
  }
  function resolved(dir, path,   parts, k, m, out, i) {
    if (path !~ /^\.\.?\//) return path
    m = split(dir "/" path, parts, "/")
    k = 0
    for (i = 1; i <= m; i++) {
      if (parts[i] == "" || parts[i] == ".") continue
      if (parts[i] == "..") { if (k > 0) k--; continue }
      out[++k] = parts[i]
    }
    path = ""
    for (i = 1; i <= k; i++) path = path (i > 1 ? "/" : "") out[i]
    return path
  }
  /^[ \t]*#[ \t]*include[ \t]*["<]/ {
    line = $0
    sub(/^[ \t]*#[ \t]*include[ \t]*["<]/, "", line)
    sub(/[">].*$/, "", line)
    dir = FILENAME
    sub(/\/[^\/]*$/, "", dir)
    path = resolved(dir, line)
    split(FILENAME, own, "/")
    split(path, target, "/")
    if ((target[1] in rank) && rank[target[1]] > rank[own[1]]) {
      printf "%s:%d: includes \"%s\": %s/ is above %s/\n", FILENAME, FNR, line, target[1], own[1]
      bad = 1
    } else if (own[1] == "max" && target[1] == "max" && (own[2] in max_rank) && (target[2] in max_rank) &&
               max_rank[target[2]] > max_rank[own[2]]) {
      if ((FILENAME " " path) in listed) { used[FILENAME " " path] = 1; next }
      printf "%s:%d: includes \"%s\": max/%s/ is above max/%s/\n", FILENAME, FNR, line, target[2], own[2]
      bad = 1
    }
  }
  END {
    for (entry in listed)
      if (!(entry in used)) printf "check-includes: %s is listed but no longer included: strike it\n", entry > "/dev/stderr"
    exit bad
  }
' <"$list" && rc=0 || rc=$?
if [ "$rc" -ne 0 ]; then
  echo "check-includes: includes that point upwards (order: ${layers[*]}; inside max/: ${max_layers[*]});" \
    "move the code down or the file up, or reach the higher folder through an interface of the lower one" >&2
  exit 1
fi
echo "check-includes: $count files, every include points downwards"
