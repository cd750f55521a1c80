#!/usr/bin/env bash
# Runs a command on a private Xvfb server: with-xvfb.sh <command...>
# Each server is asked for a display number of its own, spread by the
# script's process id over a range no desktop uses, and writes the number to
# a pipe once it accepts connections (-displayfd). A number another server
# holds makes the new one exit at once (binding its socket is atomic), and a
# server that reported a display nobody can reach is replaced: many suites
# starting servers side by side never share one, and nothing waits on a
# clock. The server never resets: by default it resets whenever its last
# client leaves (the probe below, a test's xdotool), and drops a client
# whose connection arrives during the reset, so a program starting while a
# script polls for its window would find no X server.
set -u
dir=$(mktemp -d)
xpid=""
cleanup() {
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
mkfifo "$dir/display"
n=""
for attempt in 1 2 3 4 5 6 7 8; do
  wanted=$(( 1000 + ($$ * 37 + attempt * 7919) % 30000 ))
  Xvfb ":$wanted" -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
  xpid=$!
  n=""
  # The read ends when the server reports its display, or at once when it
  # exits without doing so (the pipe's writer closes).
  read -r n <"$dir/display" || true
  # A client's first connection proves the display is this server's.
  if [ -n "$n" ] && DISPLAY=":$n" xdotool getdisplaygeometry >/dev/null 2>&1; then
    break
  fi
  kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  xpid=""
  n=""
done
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
