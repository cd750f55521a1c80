# Sourced by the benchmarks that run the real program (startup.sh,
# idle_sign_in.sh): a private Xvfb with lavapipe and a work directory, both
# gone at exit, and the start of a command in a fresh home of its own.

# bench_program BUILD: prints the program's path in the build directory;
# ends the script when it is not built or a tool is missing.
bench_program() {
  local ours="$1/daxo/src/tovra-cal"
  [ -x "$ours" ] || { echo "no $ours: build the tovra-cal target first" >&2; exit 2; }
  for tool in Xvfb xdotool dbus-run-session python3; do
    command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 2; }
  done
  echo "$ours"
}

# Starts the Xvfb, exports DISPLAY and VK_DRIVER_FILES, sets `work` and
# waits until the server answers.
bench_start_xvfb() {
  work=$(mktemp -d)
  # The server picks a free display number and writes it to the pipe; it
  # never resets (see scripts/with-xvfb.sh: a reset drops a starting client).
  mkfifo "$work/displayfd"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/displayfd" >/dev/null 2>&1 &
  bench_xvfb=$!
  trap bench_stop_xvfb EXIT
  local number
  read -r number <"$work/displayfd"
  export DISPLAY=":$number"
  export VK_DRIVER_FILES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json
  for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.05; done
}

bench_stop_xvfb() {
  kill "$bench_xvfb" 2>/dev/null || true
  rm -rf "$work"
}

# bench_start_in_fresh_home HOME LOG COMMAND...: starts the command in its
# own session and D-Bus session bus with HOME (made here) as home and
# runtime directory, its output in LOG; its pid is in $! afterwards.
bench_start_in_fresh_home() {
  local home=$1 log=$2
  shift 2
  mkdir -p "$home"
  HOME=$home XDG_RUNTIME_DIR=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
    setsid dbus-run-session -- "$@" >"$log" 2>&1 &
}
