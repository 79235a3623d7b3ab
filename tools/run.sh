#!/usr/bin/env bash
# Runs a script in the headless host: builds the host program and the plug-in library first when needed, and
# prints the build's lines on standard output (nothing when nothing was rebuilt).
# Usage: tools/run.sh [-p PLUGIN] (SCRIPT_FILE | -e TEXT)
# PLUGIN is the library's DLL name (found as lib<name>.so beside the host program); the default is the
# simulator's plug-in library, kestrix.dll, built with the companion libraries it loads from its own folder.
# The small plug-in library of the tests is kyxtestplugin.dll.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KYX_BUILD_DIR:-$top/build}
plugin=kestrix.dll
if [ "${1:-}" = "-p" ]; then
  plugin=$2
  shift 2
fi
if [ ! -f "$build/build.ninja" ]; then
  "$top/tools/install-deps.sh"
  # The test plug-in is built with the tests.
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKYX_BUILD_TESTS=ON
fi
target=${plugin%.dll}
target=${target%.DLL}
# A build folder configured without the tests (tools/build.sh) has no test plug-in target: add the tests.
if [ "$target" = kyxtestplugin ] && ! cmake --build "$build" --target help | grep -q "^kyxtestplugin:"; then
  cmake -S "$top" -B "$build" -DKYX_BUILD_TESTS=ON
fi
# The build tool's lines go to standard output with the run's; standard error is the errors' alone. Nothing is
# printed when nothing was rebuilt.
cmake --build "$build" --parallel "$(nproc)" --target kestrix-host "$target" | sed -e '/^ninja: no work to do\.$/d' -e '/^\[[0-9]*\/[0-9]*\] Re-checking globbed directories\.\.\.$/d'
exec "$build/bin/kestrix-host" -p "$plugin" "$@"
