#!/usr/bin/env bash
# Runs a command on a private Xvfb server: with-xvfb.sh <command...>
# The server chooses a free display itself and writes its number to a pipe
# once it accepts connections (-displayfd), so parallel runs never race for a
# display number and nothing depends on a signal arriving in time.
set -u
dir=$(mktemp -d)
xpid=""
cleanup() {
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xpid=$!
n=""
# The read ends when the server reports its display, or at once when it
# exits without doing so (the pipe's writer closes).
read -r n <"$dir/display" || true
if [ -z "$n" ]; then
  echo "with-xvfb: Xvfb did not start:" >&2
  tail -5 "$dir/xvfb.log" >&2
  exit 1
fi
DISPLAY=":$n" "$@"
status=$?
# A failed run shows what the server said (a refused client, a reset), so a
# window system failure under load can be told from the program's own.
if [ "$status" -ne 0 ] && [ -s "$dir/xvfb.log" ]; then
  echo "with-xvfb: the command failed ($status) on display :$n; the server's log:" >&2
  tail -20 "$dir/xvfb.log" >&2
fi
exit "$status"
