#!/usr/bin/env bash
# The idle sign-in page of tovra-cal: the program starts signed out (fresh
# home) under a private Xvfb with lavapipe (or llvmpipe with --gl), nothing
# touches it, its animated logo moves. After the window has been shown and
# SETTLE seconds have passed, for SECONDS seconds (default 10) each run
# prints
# - cpu: the processor time of the program and every process it started
#   (user + system, all threads: the render thread and the driver's), per
#   second of wall time (target: at most 0.3);
# - fps: frames put on the window per second, counted by the X server's
#   Damage extension on the program's window (target: the display's rate or
#   less; a plain Xvfb reports no rate, so the program is paced for 120 Hz);
# - x server: the Xvfb's own processor time per second (what taking the
#   program's pictures costs the server; not part of the target).
# Then the medians. The logo's opening (its tiles) ends about 10 s after
# the start: --settle 12 measures the page as it stays. LP_NUM_THREADS, when
# set, is handed on to the program (0 draws without the rasteriser's helper
# threads; see the README).
#
# --refresh HZ gives the Xvfb's screen a mode that refreshes HZ times a
# second (the build's xvfb_refresh), as a monitor reports its rate: the
# program then paces its frames for that display.
#
# --wayland runs the program on a private headless sway instead, started by
# the Wayland window tests' own with_sway.sh: its output (1280x1024, as the
# Xvfb's screen) reports a refresh rate (60 Hz), so there the frames come at
# the display's rate, and the window is left tiled (1276x997 inside its title
# bar and borders). fps is then the buffers the program attached to its
# surfaces per second, read from the compositor's own protocol log, and
# "x server" is the compositor's processor time.
#
#   bench/idle_sign_in.sh [--runs N] [--seconds S] [--settle S] [--gl] [--refresh HZ | --wayland] [--build DIR]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
args=("$@")
build="$root/build"
runs=3
seconds=10
settle=3
backend=vulkan
display=x11
refresh=""
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift ;;
    --seconds) seconds=$2; shift ;;
    --settle) settle=$2; shift ;;
    --gl) backend=gl ;;
    --wayland) display=wayland ;;
    --refresh) refresh=$2; shift ;;
    --build) build=$2; shift ;;
    *) echo "usage: bench/idle_sign_in.sh [--runs N] [--seconds S] [--settle S] [--gl] [--refresh HZ | --wayland] [--build DIR]" >&2; exit 2 ;;
  esac
  shift
done
source "$root/bench/xvfb_session.sh"
ours=$(bench_program "$build")
if [ -n "$refresh" ]; then
  [ "$display" = x11 ] || { echo "--refresh is for the Xvfb (sway's output reports its own rate)" >&2; exit 2; }
  [ -x "$build/bench/xvfb_refresh" ] || { echo "no $build/bench/xvfb_refresh: build the xvfb_refresh target first" >&2; exit 2; }
fi

if [ "$display" = wayland ] && [ -z "${IDLE_SIGN_IN_ON_SWAY:-}" ]; then
  # Again, inside the sway: it exports WAYLAND_DISPLAY, SWAYSOCK, SWAY_PID
  # and SWAY_LOG (with the protocol log) and unsets DISPLAY.
  command -v swaymsg >/dev/null || { echo "swaymsg is needed" >&2; exit 2; }
  rc=0
  IDLE_SIGN_IN_ON_SWAY=1 SWAY_MODE=1280x1024 SWAY_TILED=1 SWAY_PROTOCOL_LOG=1 \
    "$root/daxo/src/quorrel_app/runtime/window_runtime/tests/with_sway.sh" bash "$0" "${args[@]}" || rc=$?
  [ "$rc" != 77 ] || { echo "sway could not start" >&2; exit 2; }
  exit "$rc"
fi
if [ "$display" = wayland ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  export SDL_VIDEODRIVER=wayland VK_DRIVER_FILES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json
else
  bench_start_xvfb
  [ -z "$refresh" ] || "$build/bench/xvfb_refresh" "$refresh" >/dev/null
fi
export DAXO_GPU_BACKEND=$backend

# measure.py PID WINDOW SETTLE SECONDS XPID [SWAY_LOG]: prints "cpu fps xcpu".
# With SWAY_LOG the frames are the wl_surface attach requests the
# compositor logged (WINDOW is unused).
cat >"$work/measure.py" <<'PY'
import ctypes, ctypes.util, os, re, select, sys, time

pid, window, settle, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
xpid = int(sys.argv[5])
sway_log = sys.argv[6] if len(sys.argv) > 6 else None
tick = os.sysconf("SC_CLK_TCK")

def process_cpu(p):
    with open(f"/proc/{p}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick

def tree_cpu():
    # utime + stime of pid and its descendants (all threads of each).
    parent, cpu = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        parent[int(entry)] = int(fields[1])
        cpu[int(entry)] = (int(fields[11]) + int(fields[12])) / tick
    total = 0.0
    for p, c in cpu.items():
        q = p
        while q not in (0, 1, pid) and q in parent:
            q = parent[q]
        if q == pid:
            total += c
    return total

if sway_log is not None:
    attach = re.compile(rb"\] wl_surface@\d+\.attach\(wl_buffer@")
    def attached():
        # The log only grows while the compositor runs: whole lines so far.
        with open(sway_log, "rb") as f:
            return sum(1 for line in f if attach.search(line))
    time.sleep(settle)
    cpu0, x0, t0, a0 = tree_cpu(), process_cpu(xpid), time.monotonic(), attached()
    time.sleep(seconds)
    cpu1, x1, t1, a1 = tree_cpu(), process_cpu(xpid), time.monotonic(), attached()
    print(f"{(cpu1 - cpu0) / (t1 - t0):.3f} {(a1 - a0) / (t1 - t0):.1f} {(x1 - x0) / (t1 - t0):.3f}")
    sys.exit(0)

x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
damage_name = ctypes.util.find_library("Xdamage") or "libXdamage.so.1"
xd = ctypes.cdll.LoadLibrary(damage_name)
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XConnectionNumber.argtypes = [ctypes.c_void_p]
x.XPending.argtypes = [ctypes.c_void_p]
x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
xd.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
xd.XDamageCreate.restype = ctypes.c_ulong
xd.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
xd.XDamageSubtract.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
d = x.XOpenDisplay(None)
ev_base, err_base = ctypes.c_int(), ctypes.c_int()
if not d or not xd.XDamageQueryExtension(d, ctypes.byref(ev_base), ctypes.byref(err_base)):
    sys.exit("no X Damage extension")
REPORT_NON_EMPTY = 3  # one event each time the damage goes from empty to non-empty
damage = xd.XDamageCreate(d, window, REPORT_NON_EMPTY)
event = (ctypes.c_long * 24)()
fd = x.XConnectionNumber(d)

def pump(until, counting):
    frames = 0
    while True:
        x.XFlush(d)
        while x.XPending(d):
            x.XNextEvent(d, event)
            # type is the first int of the event union
            if ctypes.cast(event, ctypes.POINTER(ctypes.c_int))[0] == ev_base.value:
                frames += 1
                xd.XDamageSubtract(d, damage, 0, 0)
        left = until - time.monotonic()
        if left <= 0:
            return frames
        select.select([fd], [], [], left)

pump(time.monotonic() + settle, False)
cpu0, x0, t0 = tree_cpu(), process_cpu(xpid), time.monotonic()
frames = pump(t0 + seconds, True)
cpu1, x1, t1 = tree_cpu(), process_cpu(xpid), time.monotonic()
print(f"{(cpu1 - cpu0) / (t1 - t0):.3f} {frames / (t1 - t0):.1f} {(x1 - x0) / (t1 - t0):.3f}")
PY

run_once_wayland() {
  bench_start_in_fresh_home "$work/home-$RANDOM" "$work/ours.log" "$ours"
  local pid=$! start=$SECONDS
  # Shown once sway lists a window of the program's app id.
  until swaymsg -t get_tree 2>/dev/null | grep -q '"app_id": "tovra-cal"'; do
    kill -0 "$pid" 2>/dev/null || { echo "tovra-cal exited early:" >&2; cat "$work/ours.log" >&2; return 1; }
    (( SECONDS - start < 120 )) || { echo "no window within 120 s" >&2; kill -- -"$pid"; return 1; }
    sleep 0.05
  done
  local result
  result=$(python3 "$work/measure.py" "$pid" 0 "$settle" "$seconds" "$SWAY_PID" "$SWAY_LOG") ||
    { kill -- -"$pid"; return 1; }
  kill -- -"$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$result"
}

run_once() {
  [ "$display" = wayland ] && { run_once_wayland; return; }
  bench_start_in_fresh_home "$work/home-$RANDOM" "$work/ours.log" "$ours"
  local pid=$! win="" start=$SECONDS
  while [ -z "$win" ]; do
    win=$(xdotool search --onlyvisible --name '^tovra.cal$' 2>/dev/null | head -1 || true)
    kill -0 "$pid" 2>/dev/null || { echo "tovra-cal exited early:" >&2; cat "$work/ours.log" >&2; return 1; }
    (( SECONDS - start < 120 )) || { echo "no window within 120 s" >&2; kill -- -"$pid"; return 1; }
    [ -n "$win" ] || sleep 0.05
  done
  # The window the program keeps: a start that replaces its first window (a
  # back end that could not be used) is waited out.
  local again=""
  while [ "$again" != "$win" ]; do
    sleep 1
    again=$win
    win=$(xdotool search --onlyvisible --name '^tovra.cal$' 2>/dev/null | head -1 || true)
    kill -0 "$pid" 2>/dev/null || { echo "tovra-cal exited early:" >&2; cat "$work/ours.log" >&2; return 1; }
  done
  local result
  result=$(python3 "$work/measure.py" "$pid" "$win" "$settle" "$seconds" "$bench_xvfb") || { kill -- -"$pid"; return 1; }
  kill -- -"$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$result"
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

server="x server"
[ "$display" = wayland ] && server=compositor
: >"$work/results"
for i in $(seq "$runs"); do
  r=$(run_once)
  echo "$r" >>"$work/results"
  read -r cpu fps xcpu <<<"$r"
  printf 'run %d: cpu %s s/s   fps %s   %s %s s/s\n' "$i" "$cpu" "$fps" "$server" "$xcpu"
done
cpu=$(cut -d' ' -f1 "$work/results" | median)
fps=$(cut -d' ' -f2 "$work/results" | median)
xcpu=$(cut -d' ' -f3 "$work/results" | median)
[ -z "$refresh" ] || display="$display at $refresh Hz"
printf 'idle sign-in page (%s, %s, %s s, %d runs): cpu %s s/s (target <= 0.3) %s   fps %s   %s %s s/s\n' \
  "$backend" "$display" "$seconds" "$runs" "$cpu" "$(awk -v c="$cpu" 'BEGIN { print (c <= 0.3 ? "ok" : "over") }')" \
  "$fps" "$server" "$xcpu"
