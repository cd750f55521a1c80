#!/usr/bin/env bash
# Start-up of tovra-cal, and with --compare of the Linux desktop's own
# calendar (Debian's gnome-calendar, installed by this script only then),
# under one private Xvfb with lavapipe, alternating, N runs each (default 5).
#
#   bench/startup.sh [--compare] [--runs N] [--build DIR] [--breakdown]
#
# Each run starts the program in a private D-Bus session with a fresh home
# (tovra-cal is signed out and shows its sign-in page) and Mesa's shader cache
# on, as a user has it: one cache per program, kept across its runs and warmed
# by one start that is not counted. Each run is printed with:
# - the time from exec to the page visibly drawn: the program's window mapped
#   and a screenshot of it showing more than one colour;
# - the peak of the summed proportional set size (PSS) of every process of the
#   run's session, sampled every 20 ms until three seconds after the page was
#   drawn. The session's processes are those whose environment holds the
#   run's marker (DAXO_STARTUP_RUN): the program, the session bus and the
#   services the bus activates (re-parented to pid 1, so not below the program).
# Prints per program the medians, and with --compare the ratios against the
# targets (time <= 1/3 of the peer's, memory <= 1/2 of the peer's).
# With --breakdown, tovra-cal's last run also lists where its session's memory
# (PSS) lies at the end of sampling: per mapped file or kind of anonymous
# memory, over every process of the session, largest first.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
runs=5
compare=0
breakdown=0
while [ $# -gt 0 ]; do
  case "$1" in
    --compare) compare=1 ;;
    --runs) runs=$2; shift ;;
    --build) build=$2; shift ;;
    --breakdown) breakdown=1 ;;
    *) echo "usage: bench/startup.sh [--compare] [--runs N] [--build DIR] [--breakdown]" >&2; exit 2 ;;
  esac
  shift
done
source "$root/bench/xvfb_session.sh"
ours=$(bench_program "$build")
if [ "$compare" = 1 ] && ! command -v gnome-calendar >/dev/null; then
  apt-get install -y --no-install-recommends gnome-calendar
fi

bench_start_xvfb
# Mesa's shader cache stays on, as a user has it (one cache per program).
unset MESA_SHADER_CACHE_DISABLE MESA_SHADER_CACHE_DIR

# Whether window $1 shows more than one colour.
cat >"$work/not_blank.py" <<'EOF'
import ctypes, ctypes.util, sys
x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XGetImage.restype = ctypes.c_void_p
x.XGetPixel.restype = ctypes.c_ulong
x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
class Attributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("rest", ctypes.c_byte * 256)]
d = ctypes.c_void_p(x.XOpenDisplay(None))
w = ctypes.c_ulong(int(sys.argv[1]))
a = Attributes()
if not x.XGetWindowAttributes(d, w, ctypes.byref(a)) or a.width < 2 or a.height < 2:
    sys.exit(1)
img = x.XGetImage(d, w, 0, 0, a.width, a.height, ctypes.c_ulong(0xFFFFFFFF), 2)
if not img:
    sys.exit(1)
seen = set()
for yy in range(0, a.height, 7):
    for xx in range(0, a.width, 7):
        seen.add(x.XGetPixel(img, xx, yy) & 0xFFFFFF)
sys.exit(0 if len(seen) > 1 else 1)
EOF

# The processes of a run's session (those whose environment holds its
# marker), and the peak of their summed PSS while sampled.
cat >"$work/session.py" <<'EOF'
import os, sys
marker = ("DAXO_STARTUP_RUN=" + sys.argv[1]).encode()
def session_pids():
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                if marker in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            pass  # gone, or not ours
    return found
def pss_kib(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0
# With --sample STOPFILE: the session's summed PSS every 20 ms until STOPFILE
# exists, then its peak (KiB). Otherwise the session's pids, one a line.
if len(sys.argv) > 2 and sys.argv[2] == "--sample":
    import time
    peak = 0
    while not os.path.exists(sys.argv[3]):
        peak = max(peak, sum(pss_kib(p) for p in session_pids()))
        time.sleep(0.02)
    print(peak)
else:
    for p in session_pids():
        print(p)
EOF
session_pids() { python3 "$work/session.py" "$1"; }

# The memory (PSS, KiB) of run $1's session by mapping: the mapped file, or
# [heap], [stack] and [anon] (malloc arenas of threads, thread stacks and
# driver memory), largest first.
session_mappings() {
  local p
  for p in $(session_pids "$1"); do cat "/proc/$p/smaps" 2>/dev/null; done | awk '
    /^[0-9a-f]+-[0-9a-f]+ / { name = NF >= 6 ? $6 : "[anon]"; next }
    /^Pss:/ { pss[name] += $2 }
    END { for (n in pss) if (pss[n] >= 1024) printf "%8.1f MiB  %s\n", pss[n] / 1024, n }' | sort -rn
}

# Ends every process of run $1's session, each by its pid: the ones the bus
# activated are not in the program's process group.
end_session() {
  local p
  for p in $(session_pids "$1"); do kill "$p" 2>/dev/null || true; done
  for _ in $(seq 50); do [ -z "$(session_pids "$1")" ] && return 0; sleep 0.05; done
  for p in $(session_pids "$1"); do kill -9 "$p" 2>/dev/null || true; done
}

# run NAME WINDOW-NAME-REGEX COMMAND...: prints "ms kib".
run_once() {
  local name=$1 title=$2
  shift 2
  local home="$work/home-$name-$RANDOM"
  local marker="$name-$$-$RANDOM$RANDOM"
  mkdir -p "$home"
  python3 "$work/session.py" "$marker" --sample "$work/stop-$marker" >"$work/peak-$marker" &
  local sampler=$!
  local start
  start=$(date +%s%N)
  DAXO_STARTUP_RUN=$marker MESA_SHADER_CACHE_DIR="$work/shader-cache-$name" \
    HOME=$home XDG_RUNTIME_DIR=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
    setsid dbus-run-session -- "$@" >"$work/$name.log" 2>&1 &
  local pid=$!
  local first="" win="" now
  while :; do
    now=$(date +%s%N)
    if [ -z "$first" ]; then
      win=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -1 || true)
      if [ -n "$win" ] && python3 "$work/not_blank.py" "$win"; then first=$(date +%s%N); fi
      if (( now - start > 120000000000 )); then echo "$name: no window within 120 s" >&2; break; fi
    elif (( now - first > 3000000000 )); then
      [ "$breakdown" = 1 ] && [ "$name" = ours ] && session_mappings "$marker" >"$work/breakdown"
      break
    fi
    kill -0 "$pid" 2>/dev/null || { echo "$name exited early (see its log)" >&2; cat "$work/$name.log" >&2; break; }
    sleep 0.02
  done
  : >"$work/stop-$marker"
  wait "$sampler" 2>/dev/null || true
  kill -- -"$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  end_session "$marker"
  [ -n "$first" ] || return 1
  echo "$(( (first - start) / 1000000 )) $(cat "$work/peak-$marker")"
}

# show NAME RUN: prints the "ms kib" lines read as one run's figures.
show() { awk -v n="$1" -v i="$2" '{ printf "%-15s %-8s page drawn %6d ms   peak PSS %7.1f MiB\n", n, i, $1, $2 / 1024 }'; }

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$work/ours"
: >"$work/peer"
# One start per program fills its shader cache, as a user's first start did.
run_once ours '^tovra.cal$' "$ours" | show tovra-cal warm-up
if [ "$compare" = 1 ]; then run_once peer 'Calendar' gnome-calendar | show gnome-calendar warm-up; fi
for i in $(seq "$runs"); do
  run_once ours '^tovra.cal$' "$ours" | tee -a "$work/ours" | show tovra-cal "run $i"
  if [ "$compare" = 1 ]; then
    run_once peer 'Calendar' gnome-calendar | tee -a "$work/peer" | show gnome-calendar "run $i"
  fi
done

if [ "$breakdown" = 1 ] && [ -s "$work/breakdown" ]; then
  echo "tovra-cal session memory (PSS) by mapping (last run, mappings of 1 MiB or more):"
  cat "$work/breakdown"
fi
ours_ms=$(cut -d' ' -f1 "$work/ours" | median)
ours_kib=$(cut -d' ' -f2 "$work/ours" | median)
printf 'tovra-cal        page drawn %8.0f ms   peak PSS %8.1f MiB   (medians of %d runs)\n' "$ours_ms" \
  "$(awk -v k="$ours_kib" 'BEGIN { print k / 1024 }')" "$(wc -l <"$work/ours")"
if [ "$compare" = 1 ]; then
  peer_ms=$(cut -d' ' -f1 "$work/peer" | median)
  peer_kib=$(cut -d' ' -f2 "$work/peer" | median)
  printf 'gnome-calendar   page drawn %8.0f ms   peak PSS %8.1f MiB   (medians of %d runs)\n' "$peer_ms" \
    "$(awk -v k="$peer_kib" 'BEGIN { print k / 1024 }')" "$(wc -l <"$work/peer")"
  awk -v a="$ours_ms" -v b="$peer_ms" -v c="$ours_kib" -v d="$peer_kib" 'BEGIN {
    t = a / b; m = c / d
    printf "time ratio   %.3f (target <= 0.333) %s\n", t, (t <= 1 / 3 ? "ok" : "over")
    printf "memory ratio %.3f (target <= 0.5) %s\n", m, (m <= 0.5 ? "ok" : "over")
  }'
fi
