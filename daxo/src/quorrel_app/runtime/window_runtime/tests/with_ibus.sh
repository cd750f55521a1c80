#!/usr/bin/env bash
# Runs a command with a private IBus (Japanese through anthy) on a private
# D-Bus session bus: with_ibus.sh <command...>. SDL finds the IBus address
# the way the daemon writes it (XDG_CONFIG_HOME and DISPLAY), so the command
# must run on the same X display. Exits 77 (skipped) when IBus cannot start.
set -u
command -v ibus-daemon >/dev/null && [ -x /usr/libexec/ibus-engine-anthy ] || { echo "skip: ibus with anthy is not installed"; exit 77; }
home=$(mktemp -d)
# Services the session bus starts on demand (a desktop's document portal
# among them) live in a runtime folder of this run; a FUSE mount one of them
# leaves behind is taken down with it.
cleanup() {
  fusermount -uz "$home/run/doc" 2>/dev/null || true
  rm -rf "$home" 2>/dev/null || true
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data" HOME="$home"
export XDG_RUNTIME_DIR="$home/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# The engine is a Python program of the system's Python.
export PATH="/usr/bin:/bin:$PATH"
# Settings in a key file of the private home: anthy starts in Hiragana
# (its default is Latin).
export GSETTINGS_BACKEND=keyfile XMODIFIERS=@im=ibus SDL_IM_MODULE=ibus LANG=C.UTF-8
mkdir -p "$XDG_CONFIG_HOME/glib-2.0/settings" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
printf '[org/freedesktop/ibus/engine/anthy/common]\ninput-mode=0\n' >"$XDG_CONFIG_HOME/glib-2.0/settings/keyfile"
dbus-run-session -- bash -c '
  ibus-daemon --panel=disable --config=/usr/libexec/ibus-memconf --replace >"$HOME/ibus.log" 2>&1 &
  daemon=$!
  for _ in $(seq 1 200); do
    ls "$XDG_CONFIG_HOME"/ibus/bus/* >/dev/null 2>&1 && ibus list-engine >/dev/null 2>&1 && break
    kill -0 $daemon 2>/dev/null || break
    sleep 0.05
  done
  # The engine starts in its own process: the call may time out before it
  # is up, so wait until the daemon reports it.
  ibus engine anthy >/dev/null 2>&1
  for _ in $(seq 1 200); do
    [ "$(ibus engine 2>/dev/null)" = anthy ] && break
    sleep 0.05
  done
  if [ "$(ibus engine 2>/dev/null)" != anthy ]; then
    echo "skip: ibus with anthy did not start:"; tail -5 "$HOME/ibus.log"; kill $daemon 2>/dev/null; exit 77
  fi
  "$@"
  rc=$?
  kill $daemon 2>/dev/null
  wait $daemon 2>/dev/null
  exit $rc
' with_ibus "$@"
exit $?

