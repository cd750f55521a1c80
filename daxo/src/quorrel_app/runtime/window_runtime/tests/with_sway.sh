#!/usr/bin/env bash
# Runs a command against a private headless sway: with_sway.sh <command...>
# sway refuses to run as root, so it runs as nobody with a runtime folder of
# its own; the command connects through the absolute WAYLAND_DISPLAY path
# (SWAYSOCK for swaymsg). SWAY_RUNTIME_DIR lets the command run clients as
# nobody (grim, wtype). SWAY_SCALE sets the output's scale (default 1), SWAY_MODE
# its mode (default 1920x1080; e.g. 1920x1080@59.940Hz).
# Exits 77 (skipped) when sway cannot start.
set -u
rt=$(mktemp -d)
chown 65534:65534 "$rt" && chmod 700 "$rt" || { echo "skip: cannot hand a runtime folder to nobody"; exit 77; }
cat > "$rt/config" <<CONF
output HEADLESS-1 resolution ${SWAY_MODE:-1920x1080} scale ${SWAY_SCALE:-1}
for_window [app_id="tovra-cal"] floating enable
CONF
chown 65534:65534 "$rt/config"
command -v sway >/dev/null || { echo "skip: sway is not installed"; rm -rf "$rt"; exit 77; }
(cd /tmp && exec env -i PATH=/usr/bin:/bin HOME="$rt" XDG_RUNTIME_DIR="$rt" WLR_BACKENDS=headless \
  WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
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
  echo "skip: sway did not start:"; tail -5 "$rt/sway.log"; exit 77
fi
env -u DISPLAY WAYLAND_DISPLAY="$rt/wayland-1" SWAYSOCK="$sock" SWAY_RUNTIME_DIR="$rt" "$@"
