#!/usr/bin/env bash
# Runs a command against a private headless sway: with_sway.sh <command...>
# sway refuses to run as root, so it runs as nobody with a runtime folder of
# its own; the command connects through the absolute WAYLAND_DISPLAY path
# (SWAYSOCK for swaymsg). SWAY_RUNTIME_DIR lets the command run clients as
# nobody (grim, wtype); SWAY_PID is sway's pid and SWAY_LOG the file that
# holds sway's output. SWAY_SCALE sets the output's scale (default 1), SWAY_MODE
# its mode (default 1920x1080; e.g. 1920x1080@59.940Hz). The program's
# windows float at the size they ask for; SWAY_TILED=1 leaves them tiled
# (filling the output less the title bar and borders). SWAY_PROTOCOL_LOG=1
# adds every protocol request sway receives to SWAY_LOG (WAYLAND_DEBUG=server).
# Exits 77 (skipped) when sway cannot start.
set -u
rt=$(mktemp -d)
chown 65534:65534 "$rt" && chmod 700 "$rt" || { echo "skip: cannot hand a runtime folder to nobody"; exit 77; }
{
  echo "output HEADLESS-1 resolution ${SWAY_MODE:-1920x1080} scale ${SWAY_SCALE:-1}"
  [ "${SWAY_TILED:-0}" = 1 ] || echo 'for_window [app_id="tovra-cal"] floating enable'
} > "$rt/config"
chown 65534:65534 "$rt/config"
command -v sway >/dev/null || { echo "skip: sway is not installed"; rm -rf "$rt"; exit 77; }
debug=()
[ "${SWAY_PROTOCOL_LOG:-0}" = 1 ] && debug=(WAYLAND_DEBUG=server)
(cd /tmp && exec env -i PATH=/usr/bin:/bin HOME="$rt" XDG_RUNTIME_DIR="$rt" WLR_BACKENDS=headless \
  WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 "${debug[@]}" \
  setpriv --reuid=65534 --regid=65534 --clear-groups sway -c "$rt/config" >"$rt/sway.log" 2>&1) &
sway_pid=$!
cleanup() { kill "$sway_pid" 2>/dev/null; wait "$sway_pid" 2>/dev/null; rm -rf "$rt"; }
trap cleanup EXIT
for _ in $(seq 1 1200); do
  sock=$(ls "$rt"/sway-ipc.*.sock 2>/dev/null | head -1)
  [ -n "$sock" ] && [ -S "$rt/wayland-1" ] && break
  kill -0 "$sway_pid" 2>/dev/null || break
  sleep 0.05
done
if [ -z "${sock:-}" ] || [ ! -S "$rt/wayland-1" ]; then
  # The protocol lines (each starting "[") would hide why.
  echo "skip: sway did not start:"; grep -v '^\[' "$rt/sway.log" | tail -5; exit 77
fi
env -u DISPLAY WAYLAND_DISPLAY="$rt/wayland-1" SWAYSOCK="$sock" SWAY_RUNTIME_DIR="$rt" SWAY_PID="$sway_pid" \
  SWAY_LOG="$rt/sway.log" "$@"
