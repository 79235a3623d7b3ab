#!/usr/bin/env bash
# Runs a program on an X server of its own and exits with the program's code.
# Usage: tools/with-xvfb.sh PROGRAM [ARGS...]
# The server chooses a free display number itself and writes it once it accepts connections (-displayfd), so
# programs started at the same time never share a server.
set -u
if [ $# -eq 0 ]; then
  echo "usage: $0 PROGRAM [ARGS...]" >&2
  exit 2
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/kyx-xvfb.XXXXXX")
mkfifo "$dir/display"
# -noreset: by default the server resets whenever its last client leaves and refuses connections meanwhile, so a
# program that closes its display and opens it again at once (the lister's window, opened a second time) could
# fail to connect now and then.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/server.log" &
server=$!
stop() {
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  rm -rf "$dir"
}
trap stop EXIT
trap 'exit 130' INT TERM
display=""
read -r -t 30 display <"$dir/display"
if [ -z "$display" ]; then
  echo "$0: Xvfb did not start:" >&2
  cat "$dir/server.log" >&2
  exit 1
fi
export DISPLAY=":$display"
export NO_AT_BRIDGE=1
"$@"
code=$?
exit $code
