#!/usr/bin/env bash
# Start-up of tovra-cal, and with --compare of the Linux desktop's own
# calendar (Debian's gnome-calendar, installed by this script only then),
# under one private Xvfb with lavapipe, alternating, N runs each (default 5).
#
#   bench/startup.sh [--compare] [--runs N] [--build DIR] [--breakdown]
#
# Each run starts the program in a private D-Bus session with a fresh home
# (tovra-cal is signed out and shows its sign-in page) and reports:
# - the time from exec to the first presented frame: tovra-cal maps its window
#   only once its first frame has been presented, so that is when its window
#   is mapped; the peer's window mapped and a screenshot of it not blank;
# - the peak resident memory of the program with every process it starts
#   (the session bus and what it activates included), sampled until three
#   seconds after the first frame.
# Prints per program the medians, and with --compare the ratios against the
# targets (time <= 1/3 of the peer's, memory <= 1/2 of the peer's).
# With --breakdown, tovra-cal's last run also lists where its resident memory
# lies at the end of sampling: per mapped file or kind of anonymous memory, in
# every process of the tree, largest first.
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
export MESA_SHADER_CACHE_DISABLE=true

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

# Process $1 and all its descendants, one line each: pid and resident KiB.
tree_processes() {
  ps -e -o pid=,ppid=,rss= | awk -v top="$1" '
    { parent[$1] = $2; rss[$1] = $3 }
    END {
      for (p in rss) {
        q = p
        while (q != "" && q != 0 && q != top) q = parent[q]
        if (q == top) print p, rss[p]
      }
    }'
}

# The summed resident memory (KiB) of process $1 and all its descendants.
tree_rss() {
  tree_processes "$1" | awk '{ total += $2 } END { print total + 0 }'
}

# The resident memory (KiB) of process $1 and its descendants by mapping:
# the mapped file, or [heap], [stack] and [anon] (malloc arenas of threads,
# thread stacks and driver memory), largest first.
tree_mappings() {
  local p
  for p in $(tree_processes "$1" | cut -d' ' -f1); do cat "/proc/$p/smaps" 2>/dev/null; done | awk '
    /^[0-9a-f]+-[0-9a-f]+ / { name = NF >= 6 ? $6 : "[anon]"; next }
    /^Rss:/ { rss[name] += $2 }
    END { for (n in rss) if (rss[n] >= 1024) printf "%8.1f MiB  %s\n", rss[n] / 1024, n }' | sort -rn
}

# run NAME WINDOW-NAME-REGEX CHECK-PIXELS COMMAND...: prints "ms kib".
run_once() {
  local name=$1 title=$2 pixels=$3
  shift 3
  local start
  start=$(date +%s%N)
  bench_start_in_fresh_home "$work/home-$name-$RANDOM" "$work/$name.log" "$@"
  local pid=$!
  local peak=0 first="" win="" rss now
  while :; do
    rss=$(tree_rss "$pid")
    [ "$rss" -gt "$peak" ] && peak=$rss
    now=$(date +%s%N)
    if [ -z "$first" ]; then
      win=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -1 || true)
      if [ -n "$win" ] && { [ "$pixels" = 0 ] || python3 "$work/not_blank.py" "$win"; }; then first=$now; fi
      if (( now - start > 120000000000 )); then echo "$name: no window within 120 s" >&2; break; fi
    elif (( now - first > 3000000000 )); then
      [ "$breakdown" = 1 ] && [ "$name" = ours ] && tree_mappings "$pid" >"$work/breakdown"
      break
    fi
    kill -0 "$pid" 2>/dev/null || { echo "$name exited early (see its log)" >&2; cat "$work/$name.log" >&2; break; }
    sleep 0.02
  done
  kill -- -"$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ -n "$first" ] || return 1
  echo "$(( (first - start) / 1000000 )) $peak"
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$work/ours"
: >"$work/peer"
for i in $(seq "$runs"); do
  run_once ours '^tovra.cal$' 0 "$ours" >>"$work/ours"
  if [ "$compare" = 1 ]; then
    run_once peer 'Calendar' 1 gnome-calendar >>"$work/peer"
  fi
  echo "run $i done" >&2
done

if [ "$breakdown" = 1 ] && [ -s "$work/breakdown" ]; then
  echo "tovra-cal resident memory by mapping (last run, mappings of 1 MiB or more):"
  cat "$work/breakdown"
fi
ours_ms=$(cut -d' ' -f1 "$work/ours" | median)
ours_kib=$(cut -d' ' -f2 "$work/ours" | median)
printf 'tovra-cal        first frame %8.0f ms   peak memory %8.1f MiB   (%d runs)\n' "$ours_ms" \
  "$(awk -v k="$ours_kib" 'BEGIN { print k / 1024 }')" "$(wc -l <"$work/ours")"
if [ "$compare" = 1 ]; then
  peer_ms=$(cut -d' ' -f1 "$work/peer" | median)
  peer_kib=$(cut -d' ' -f2 "$work/peer" | median)
  printf 'gnome-calendar   first frame %8.0f ms   peak memory %8.1f MiB   (%d runs)\n' "$peer_ms" \
    "$(awk -v k="$peer_kib" 'BEGIN { print k / 1024 }')" "$(wc -l <"$work/peer")"
  awk -v a="$ours_ms" -v b="$peer_ms" -v c="$ours_kib" -v d="$peer_kib" 'BEGIN {
    t = a / b; m = c / d
    printf "time ratio   %.3f (target <= 0.333) %s\n", t, (t <= 1 / 3 ? "ok" : "over")
    printf "memory ratio %.3f (target <= 0.5) %s\n", m, (m <= 0.5 ? "ok" : "over")
  }'
fi
