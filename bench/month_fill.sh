#!/usr/bin/env bash
# The month page filled with many events, as a user has it: the demo state
# seeded with N timed events in the current month (default 1,000 and
# 10,000), the program started signed in on the month page against the demo
# services (one process per count, started once), under a private Xvfb with
# lavapipe, the counts alternating, R runs each (default 5).
#
#   bench/month_fill.sh [--runs R] [--events N,N...] [--build DIR]
#
# Per start: the time from exec until the month page holds every event (the
# demo services answer the load's acknowledgement, which the sync engine
# sends once the last window is in the store), the VAPI_ListEventsUnified
# pages the month took, the time from the first page to the
# acknowledgement, the services' own time per page (from their request
# lines), the program's processor time until then, and its anonymous
# memory (Pss_Anon) two seconds later. Then the medians and:
#
# Targets:
# - the month page filled with 10,000 events <= 2x the time with 1,000;
# - anonymous memory per event (the difference between the counts' memory
#   over the difference of the counts) <= 6 KiB.
# The program's own work per page (<= 1 ms) and the services' time per page
# against the data's size are measured in month_fill_bench.
#
# Figures (16 cores, no GPU, lavapipe, 3 runs each, medians, the two builds
# run back to back):
#   before (load 11.5): filled 182 / 3,331 ms at 1,000 / 10,000 (18.32x),
#     83 pages at 37.0 ms a page, services 34.3 ms a page;
#   after (load 8.4): filled 154 / 318 ms (2.06x, just over), 83 pages at
#     2.07 ms a page, services 0.23 ms a page; anonymous memory per event
#     5.3 KiB (ok).
#
# Pin it with taskset (taskset -c 2,3 bench/month_fill.sh): the program, the
# services and the X server run on the cores given.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
runs=5
events=1000,10000
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift ;;
    --events) events=$2; shift ;;
    --build) build=$2; shift ;;
    *) echo "usage: bench/month_fill.sh [--runs R] [--events N,N...] [--build DIR]" >&2; exit 2 ;;
  esac
  shift
done
source "$root/bench/xvfb_session.sh"
ours=$(bench_program "$build")
standin="$build/standin/src/demo/tovra-standin"
[ -x "$standin" ] || { echo "no $standin: build the tovra-standin target first" >&2; exit 2; }
bench_start_xvfb
unset MESA_SHADER_CACHE_DISABLE MESA_SHADER_CACHE_DIR DAXO_NOW
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 "$root/bench/month_fill.py" --program "$ours" --standin "$standin" --work "$work" --events "$events" \
  --runs "$runs"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
