# Sourced by idle_sign_in.sh --wayland: a private headless sway (as the
# Wayland window tests start it: sway refuses to run as root, so it runs as
# nobody with a runtime folder of its own) logging the protocol requests it
# receives, and a work directory, both gone at exit.

# Starts sway, exports WAYLAND_DISPLAY (an absolute path), SWAYSOCK and
# VK_DRIVER_FILES, unsets DISPLAY, sets `work`, `bench_sway` (its pid) and
# `bench_sway_log`, and waits until it answers.
bench_start_sway() {
  command -v sway >/dev/null && command -v swaymsg >/dev/null || { echo "sway and swaymsg are needed" >&2; exit 2; }
  work=$(mktemp -d)
  bench_sway_rt=$(mktemp -d)
  chown 65534:65534 "$bench_sway_rt" && chmod 700 "$bench_sway_rt" ||
    { echo "cannot hand a runtime folder to nobody" >&2; exit 2; }
  cat >"$bench_sway_rt/config" <<CONF
output HEADLESS-1 resolution 1280x1024
CONF
  chown 65534:65534 "$bench_sway_rt/config"
  bench_sway_log=$bench_sway_rt/sway.log
  (cd /tmp && exec env -i PATH=/usr/bin:/bin HOME="$bench_sway_rt" XDG_RUNTIME_DIR="$bench_sway_rt" \
    WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 WAYLAND_DEBUG=server \
    setpriv --reuid=65534 --regid=65534 --clear-groups sway -c "$bench_sway_rt/config" >"$bench_sway_log" 2>&1) &
  bench_sway=$!
  trap bench_stop_sway EXIT
  local sock=""
  for _ in $(seq 1200); do
    sock=$(ls "$bench_sway_rt"/sway-ipc.*.sock 2>/dev/null | head -1 || true)
    [ -n "$sock" ] && [ -S "$bench_sway_rt/wayland-1" ] && break
    kill -0 "$bench_sway" 2>/dev/null || break
    sleep 0.05
  done
  if [ -z "$sock" ] || [ ! -S "$bench_sway_rt/wayland-1" ]; then
    echo "sway did not start:" >&2
    grep -v '^\[' "$bench_sway_log" | tail -5 >&2
    exit 2
  fi
  unset DISPLAY
  export WAYLAND_DISPLAY=$bench_sway_rt/wayland-1 SWAYSOCK=$sock SDL_VIDEODRIVER=wayland
  export VK_DRIVER_FILES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json
}

bench_stop_sway() {
  kill "$bench_sway" 2>/dev/null || true
  wait "$bench_sway" 2>/dev/null || true
  rm -rf "$work" "$bench_sway_rt"
}
