#!/usr/bin/env bash
# Start-up of tovra-cal as a user has it, and with --compare of the Linux
# desktop's own calendar (Debian's gnome-calendar with evolution-data-server,
# installed by this script only then), under one private Xvfb with lavapipe,
# alternating, N runs of each (default 5), with Mesa's shader cache warm and
# with it off (--cache warm|off|both, default both).
#
#   bench/startup.sh [--compare] [--runs N] [--build DIR] [--breakdown] [--cache warm|off|both]
#
# The starts measured, each in a private D-Bus session:
# - tovra-cal month: the default start (scripts/run.sh with no service
#   address): signed in to the demo services (tovra-standin, started once
#   for the whole benchmark, as the services are already there when a user
#   starts the program), the demo profile kept from run to run as a user's
#   is; the page counts as drawn when the month page shows the demo's events:
#   the window holds the Work calendar's colour (#1E88E5, bare or under the
#   feedback dialog's scrim), as bench/startup_probe.py sees it (one process
#   connected before the start, looking every 5 ms);
# - tovra-cal sign-in: a fresh home (signed out): the sign-in page, drawn
#   when the window shows more than one colour;
# - gnome-calendar month (--compare): its calendar filled with the same
#   events (bench/demo_seed_ics, expanded against today as the demo services
#   expand them) in the Work colour, its window 1280 x 1000 on the month
#   view, its home kept from run to run; drawn when the window holds that
#   colour.
# Each program keeps its caches from run to run as a user's are (Mesa's
# shader cache, one per program and start; tovra-cal's own pipeline cache
# in its cache folder), filled by one start of each that is not counted.
# With the cache off, Mesa's shader cache is disabled for every program
# (MESA_SHADER_CACHE_DISABLE=true); tovra-cal's own cache stays.
#
# Each run prints the time from exec to the page drawn, and the peaks of the
# summed proportional set size (PSS) and of its anonymous part (Pss_Anon) of
# every process of the run's session, sampled every 20 ms until three
# seconds after the page was drawn. The session's processes are those whose
# environment holds the run's marker (DAXO_STARTUP_RUN): the program, the
# session bus and the services the bus activates (evolution-data-server,
# the portals; re-parented to pid 1, so not below the program). The demo
# services stand for remote services and are not part of tovra-cal's session.
# Then per cache mode the medians and, with --compare, the ratios against the
# targets: the month page <= 0.2 of the peer's month view and the sign-in
# page <= 0.15 of it (time); the month page's anonymous PSS <= 0.25 of the
# peer's.
# With --breakdown, tovra-cal's last month run also lists where its session's
# memory (PSS) lies at the end of sampling: per mapped file (with what it is
# for) or kind of anonymous memory, over every process of the session,
# largest first.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
runs=5
compare=0
breakdown=0
cache=both
while [ $# -gt 0 ]; do
  case "$1" in
    --compare) compare=1 ;;
    --runs) runs=$2; shift ;;
    --build) build=$2; shift ;;
    --breakdown) breakdown=1 ;;
    --cache) cache=$2; shift ;;
    *) echo "usage: bench/startup.sh [--compare] [--runs N] [--build DIR] [--breakdown] [--cache warm|off|both]" >&2
       exit 2 ;;
  esac
  shift
done
case "$cache" in warm) modes=(warm) ;; off) modes=(off) ;; both) modes=(warm off) ;;
  *) echo "--cache takes warm, off or both" >&2; exit 2 ;; esac
source "$root/bench/xvfb_session.sh"
ours=$(bench_program "$build")
standin="$build/standin/src/demo/tovra-standin"
seed_ics="$build/bench/demo_seed_ics"
[ -x "$standin" ] || { echo "no $standin: build the tovra-standin target first" >&2; exit 2; }
if [ "$compare" = 1 ]; then
  [ -x "$seed_ics" ] || { echo "no $seed_ics: build the demo_seed_ics target first" >&2; exit 2; }
  if ! command -v gnome-calendar >/dev/null || [ ! -x /usr/libexec/evolution-calendar-factory ]; then
    apt-get install -y --no-install-recommends gnome-calendar evolution-data-server
  fi
fi

bench_start_xvfb
unset MESA_SHADER_CACHE_DISABLE MESA_SHADER_CACHE_DIR

# The processes of a run's session (those whose environment holds its
# marker), and the peaks of their summed PSS and anonymous PSS while sampled.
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
    total = anon = 0
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    total = int(line.split()[1])
                elif line.startswith("Pss_Anon:"):
                    anon = int(line.split()[1])
    except OSError:
        pass
    return total, anon
# With --sample STOPFILE: the session's summed PSS and anonymous PSS every
# 20 ms until STOPFILE exists, then their peaks (KiB). Otherwise the
# session's pids, one a line.
if len(sys.argv) > 2 and sys.argv[2] == "--sample":
    import time
    peak = peak_anon = 0
    while not os.path.exists(sys.argv[3]):
        sums = [pss_kib(p) for p in session_pids()]
        peak = max(peak, sum(s[0] for s in sums))
        peak_anon = max(peak_anon, sum(s[1] for s in sums))
        time.sleep(0.02)
    print(peak, peak_anon)
else:
    for p in session_pids():
        print(p)
EOF
session_pids() { python3 "$work/session.py" "$1"; }

# What the program's larger mappings are for (--breakdown).
mapping_use() {
  case "$1" in
    *libLLVM*) echo "lavapipe's shader compiler (LLVM), mapped by the Vulkan driver" ;;
    *libvulkan_lvp*) echo "the Vulkan driver (lavapipe)" ;;
    *libgallium* | *_dri.so) echo "Mesa's OpenGL drivers (llvmpipe)" ;;
    *libquorrel_glyph_blobs*) echo "the embedded font faces (pages of the faces drawn so far)" ;;
    */tovra-cal) echo "the program's code and read-only data" ;;
    *libicudata*) echo "ICU's data: character properties, break rules" ;;
    *libicuuc* | *libicui18n*) echo "ICU: text direction, breaking, collation" ;;
    *libstdc++* | *libc.so* | *libm.so* | *ld-linux*) echo "the C and C++ runtime" ;;
    *libX11* | *libxcb*) echo "the X11 client libraries" ;;
    *libharfbuzz*) echo "text shaping" ;;
    *librsvg* | *libcairo*) echo "SVG rasterisation: colour emoji and icons (opened on first use)" ;;
    *libfreetype*) echo "glyph rasterisation" ;;
    *libsqlite*) echo "the local stores (SQLite)" ;;
    *libcurl* | *libssl* | *libcrypto* | *libnghttp* | *libgnutls*) echo "HTTP and TLS (opened on first use)" ;;
    *libgio* | *libglib* | *libgobject*) echo "GLib (the file chooser, icons)" ;;
    *libdbus*) echo "D-Bus" ;;
    */dbus-daemon) echo "the session bus" ;;
    "[heap]") echo "the main thread's malloc heap" ;;
    "[anon]") echo "other threads' malloc arenas, thread stacks, driver memory" ;;
    "[stack]") echo "the main thread's stack" ;;
    /memfd:* | /dev/shm/* | /SYSV*) echo "shared memory (presented images)" ;;
    *) echo "" ;;
  esac
}

# The memory (PSS, KiB) of run $1's session by mapping: the mapped file, or
# [heap], [stack] and [anon] (malloc arenas of threads, thread stacks and
# driver memory), largest first, each with what it is for.
session_mappings() {
  local p
  for p in $(session_pids "$1"); do cat "/proc/$p/smaps" 2>/dev/null; done | awk '
    /^[0-9a-f]+-[0-9a-f]+ / { name = NF >= 6 ? $6 : "[anon]"; next }
    /^Pss:/ { pss[name] += $2 }
    END { for (n in pss) if (pss[n] >= 1024) printf "%d %s\n", pss[n], n }' | sort -rn |
    while read -r kib name; do
      printf '%8.1f MiB  %-70s %s\n' "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')" "$name" "$(mapping_use "$name")"
    done
}

# Ends every process of run $1's session, each by its pid: the ones the bus
# activated are not in the program's process group.
end_session() {
  local p
  for p in $(session_pids "$1"); do kill "$p" 2>/dev/null || true; done
  for _ in $(seq 50); do [ -z "$(session_pids "$1")" ] && return 0; sleep 0.05; done
  for p in $(session_pids "$1"); do kill -9 "$p" 2>/dev/null || true; done
}

# The demo services, once for the whole benchmark: their addresses are read
# from the first line they print.
demo_data="$work/demo-data"
mkdir -p "$demo_data"
mkfifo "$work/standin-log"
XDG_DATA_HOME=$demo_data "$standin" --reset </dev/null >"$work/standin-log" 2>"$work/standin-errors" &
standin_pid=$!
exec 5<"$work/standin-log"
read -r standin_line <&5 || { echo "tovra-standin did not start:" >&2; cat "$work/standin-errors" >&2; exit 1; }
cat <&5 >/dev/null &
stop_all() {
  kill "$standin_pid" 2>/dev/null || true
  wait "$standin_pid" 2>/dev/null || true
  bench_stop_xvfb
}
trap stop_all EXIT
address() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<"$standin_line"; }
[ -n "$(address signed_in_account)" ] || { echo "the demo services hold no stored session" >&2; exit 1; }
profile="$demo_data/tovracal-demo/home"
demo_env=(DAXO_APP_SERVER_URL="$(address app_server)" DAXO_IDENTITY_SERVER_URL="$(address identity_server)"
          DAXO_NOTIFICATION_WS_URL="$(address notification_websocket)" DAXO_MEDIA_HOST_URL="$(address media_host)"
          DAXO_NOTIFICATION_API_URL="$(address notification_api)")

# The peer's home: its calendar holds the demo's events in the Work colour,
# its window opens on the month view at 1280 x 1000.
peer_home="$work/home-peer"
if [ "$compare" = 1 ]; then
  mkdir -p "$peer_home/.local/share/evolution/calendar/system" "$peer_home/.config/evolution/sources" \
    "$peer_home/.config/glib-2.0/settings"
  "$seed_ics" >"$peer_home/.local/share/evolution/calendar/system/calendar.ics"
  printf '[Data Source]\nDisplayName=Personal\nEnabled=true\nParent=local-stub\n\n[Calendar]\nBackendName=local\nColor=#1E88E5\nSelected=true\nOrder=0\n' \
    >"$peer_home/.config/evolution/sources/system-calendar.source"
  printf "[org/gnome/calendar]\nwindow-maximized=false\nwindow-size=(1280, 1000)\nactive-view='month'\n" \
    >"$peer_home/.config/glib-2.0/settings/keyfile"
fi

work_colour=1E88E5
scrimmed_work_colour=196BB4  # the Work colour under the feedback dialog's scrim

# run_once KIND MODE: starts one run and prints "ms kib anon_kib".
run_once() {
  local kind=$1 mode=$2
  local marker="$kind-$mode-$$-$RANDOM$RANDOM"
  local home title colours=() cmd=() env=()
  case "$kind" in
    month)
      home=$profile title='^tovra.cal$' colours=("$work_colour" "$scrimmed_work_colour") cmd=("$ours")
      env=("${demo_env[@]}" HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
           XDG_STATE_HOME="$home/.local/state" XDG_CACHE_HOME="$work/cache-ours-month-$mode" XDG_RUNTIME_DIR="$work/run-$marker") ;;
    signin)
      home="$work/home-signin-$RANDOM$RANDOM" title='^tovra.cal$' cmd=("$ours")
      env=(HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
           XDG_CACHE_HOME="$work/cache-ours-signin-$mode" XDG_RUNTIME_DIR="$home") ;;
    peer)
      home=$peer_home title='Calendar' colours=("$work_colour") cmd=(gnome-calendar)
      env=(HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache"
           XDG_RUNTIME_DIR="$work/run-$marker" GSETTINGS_BACKEND=keyfile) ;;
  esac
  mkdir -p "$home" "$work/run-$marker"
  chmod 700 "$work/run-$marker"
  if [ "$mode" = off ]; then
    env+=(MESA_SHADER_CACHE_DISABLE=true)
  else
    env+=(MESA_SHADER_CACHE_DIR="$work/shader-cache-$kind")
  fi
  python3 "$work/session.py" "$marker" --sample "$work/stop-$marker" >"$work/peak-$marker" &
  local sampler=$!
  # The probe, connected and waiting before the start (bench/startup_probe.py).
  rm -f "$work/probe-in" "$work/probe-out"
  mkfifo "$work/probe-in" "$work/probe-out"
  python3 "$root/bench/startup_probe.py" "$title" "${colours[@]}" <"$work/probe-in" >"$work/probe-out" &
  local probe=$!
  exec 6>"$work/probe-in" 7<"$work/probe-out"
  local ready="" first=""
  read -r ready <&7 || true
  local start
  start=$(date +%s%N)
  env DAXO_STARTUP_RUN="$marker" "${env[@]}" setsid dbus-run-session -- "${cmd[@]}" >"$work/$kind.log" 2>&1 </dev/null &
  local pid=$!
  echo "$start" >&6
  exec 6>&-
  read -r first <&7 || true
  exec 7<&-
  wait "$probe" 2>/dev/null || true
  case "$first" in ''|none) echo "$kind: not drawn within 120 s" >&2; first="" ;; esac
  if [ -n "$first" ]; then
    # Three more seconds of sampling; the breakdown at their end.
    while (( $(date +%s%N) - first < 3000000000 )); do
      kill -0 "$pid" 2>/dev/null || { echo "$kind exited early (see its log)" >&2; cat "$work/$kind.log" >&2; break; }
      sleep 0.05
    done
    [ "$breakdown" = 1 ] && [ "$kind" = month ] && session_mappings "$marker" >"$work/breakdown-$mode"
  fi
  : >"$work/stop-$marker"
  wait "$sampler" 2>/dev/null || true
  kill -- -"$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  end_session "$marker"
  [ -n "$first" ] || return 1
  echo "$(( (first - start) / 1000000 )) $(cat "$work/peak-$marker")"
}

name_of() { case "$1" in month) echo "tovra-cal month" ;; signin) echo "tovra-cal sign-in" ;; peer) echo "gnome-calendar" ;; esac; }

# show KIND MODE RUN: prints the "ms kib anon_kib" line read as one run's figures.
show() {
  awk -v n="$(name_of "$1")" -v m="$2" -v i="$3" \
    '{ printf "%-18s cache %-4s %-8s drawn %6d ms   peak PSS %7.1f MiB   anon %7.1f MiB\n", n, m, i, $1, $2 / 1024, $3 / 1024 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

kinds=(month signin)
[ "$compare" = 1 ] && kinds=(month peer signin)
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for mode in "${modes[@]}"; do
  for kind in "${kinds[@]}"; do
    : >"$work/figures-$kind-$mode"
    # One start fills the caches, as a user's first start did.
    run_once "$kind" "$mode" | show "$kind" "$mode" warm-up
  done
  for i in $(seq "$runs"); do
    for kind in "${kinds[@]}"; do
      run_once "$kind" "$mode" | tee -a "$work/figures-$kind-$mode" | show "$kind" "$mode" "run $i"
    done
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

for mode in "${modes[@]}"; do
  if [ "$breakdown" = 1 ] && [ -s "$work/breakdown-$mode" ]; then
    echo "tovra-cal month session memory (PSS) by mapping, cache $mode (last run, mappings of 1 MiB or more):"
    cat "$work/breakdown-$mode"
  fi
  for kind in "${kinds[@]}"; do
    f="$work/figures-$kind-$mode"
    printf '%-18s cache %-4s drawn %6.0f ms   peak PSS %7.1f MiB   anon %7.1f MiB   (medians of %d runs)\n' \
      "$(name_of "$kind")" "$mode" "$(cut -d' ' -f1 "$f" | median)" \
      "$(cut -d' ' -f2 "$f" | median | awk '{ print $1 / 1024 }')" \
      "$(cut -d' ' -f3 "$f" | median | awk '{ print $1 / 1024 }')" "$(wc -l <"$f")"
  done
  if [ "$compare" = 1 ]; then
    month_ms=$(cut -d' ' -f1 "$work/figures-month-$mode" | median)
    signin_ms=$(cut -d' ' -f1 "$work/figures-signin-$mode" | median)
    peer_ms=$(cut -d' ' -f1 "$work/figures-peer-$mode" | median)
    month_anon=$(cut -d' ' -f3 "$work/figures-month-$mode" | median)
    peer_anon=$(cut -d' ' -f3 "$work/figures-peer-$mode" | median)
    awk -v m="$mode" -v a="$month_ms" -v s="$signin_ms" -v p="$peer_ms" -v c="$month_anon" -v d="$peer_anon" 'BEGIN {
      t = a / p; u = s / p; r = c / d
      printf "cache %-4s month page time ratio     %.3f (target <= 0.2)  %s\n", m, t, (t <= 0.2 ? "ok" : "over")
      printf "cache %-4s sign-in page time ratio   %.3f (target <= 0.15) %s\n", m, u, (u <= 0.15 ? "ok" : "over")
      printf "cache %-4s month anonymous PSS ratio %.3f (target <= 0.25) %s\n", m, r, (r <= 0.25 ? "ok" : "over")
    }'
  fi
done
