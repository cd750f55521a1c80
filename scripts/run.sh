#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it. When no service
# address is configured (no DAXO_*_URL variable set and not blank, no address
# in services.json), it also builds and starts the local demo services
# (tovra-standin) and runs the program against them, signed in as the demo
# account, in a demo profile of its own: your own stored session and settings
# are never read or written.
#
#   bash scripts/run.sh [--standin] [--reset] [--signed-out] [--google] [--google-split] [--restart]
#                       [--now <instant>] [program arguments]
#     --standin     use the demo services even with addresses set
#     --reset       start the demo services from the seed again
#     --signed-out  start the demo without a stored session
#     --google      connect a demo Google account (three calendars: a week of events
#                   with a weekly series, and 120 events to import)
#     --google-split  --google, with a "this and following" change of the weekly
#                   series stopped after its new series was created: the
#                   program offers the change's review ("Try again" finishes it)
#     --restart     when the program is closed, start it again on the same demo
#                   services, which keep their state (the Google stand-in's
#                   too): a change left pending is offered again at the next
#                   start; Ctrl-C ends both
#     --now <instant>  run the program and the demo services as if it were that
#                   instant, e.g. 2026-12-31T23:59:30+01:00 or 2027-03-28T10:00Z
#                   (an offset from UTC, or Z; seconds may be left out): their
#                   one clock starts there and runs on, and the demo's events
#                   move to that day's weeks as at any start. The same as
#                   setting DAXO_NOW; either way run.sh adds the anchor
#                   "@<Unix seconds>" of its start, so the program, the
#                   services and a program started again read one clock. The
#                   dates are read in the machine's zone: set TZ (e.g.
#                   TZ=America/New_York) to run both in another one.
#
# TOVRA_RUN_SKIP_BUILD=1 skips installing and building (the scenario test
# builds first); TOVRA_BUILD_DIR names the build folder (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TOVRA_BUILD_DIR:-build}

force_standin=0
restart=0
standin_args=()
program_args=()
all_args=("$@")
while [ "$#" -gt 0 ]; do
  case "$1" in
    --standin) force_standin=1 ;;
    --restart) restart=1 ;;
    --reset | --signed-out | --google | --google-split) standin_args+=("$1") ;;
    --now)
      if [ "$#" -lt 2 ]; then
        echo "run.sh: --now needs an instant, e.g. --now 2026-12-31T23:59:30+01:00" >&2
        exit 2
      fi
      export DAXO_NOW="$2"
      shift
      ;;
    --now=*) export DAXO_NOW="${1#--now=}" ;;
    *) program_args+=("$1") ;;
  esac
  shift
done

# One clock for the program and the demo services: an instant without an
# anchor gets the anchor of this start (see daxo/src/quorrel_base/wall_clock.hpp).
if [ -n "${DAXO_NOW:+x}" ] && [ -n "${DAXO_NOW//[[:space:]]/}" ]; then
  now_value=$(printf '%s' "$DAXO_NOW" | sed 's/^[[:space:]]*//; s/[[:space:]]*$//')
  if ! [[ "$now_value" =~ ^[0-9]{4}-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])T([01][0-9]|2[0-3]):[0-5][0-9](:[0-5][0-9])?(Z|[+-]([01][0-9]|2[0-3]):[0-5][0-9])(@[0-9]+)?$ ]] ||
    [ "$(date -u -d "${now_value:0:10}" +%F 2>/dev/null)" != "${now_value:0:10}" ]; then
    echo "run.sh: DAXO_NOW (or --now) is not an instant such as 2026-12-31T23:30:00Z or 2026-12-31T23:30+01:00: \"$now_value\"" >&2
    exit 2
  fi
  [[ "$now_value" == *@* ]] || now_value="$now_value@$(date +%s)"
  export DAXO_NOW="$now_value"
fi

# Whether a service address is configured, the way the program reads them.
addresses_set() {
  local name value
  for name in DAXO_APP_SERVER_URL DAXO_IDENTITY_SERVER_URL DAXO_NOTIFICATION_WS_URL DAXO_MEDIA_HOST_URL; do
    value=${!name-}
    [ -n "${value//[[:space:]]/}" ] && return 0
  done
  local config=${XDG_CONFIG_HOME-}
  case "$config" in /*) ;; *) config=${HOME:-}/.config ;; esac
  local file=$config/tovracal/services.json
  [ -f "$file" ] &&
    grep -Eq '"(app_server|identity_server|notification_websocket|media_host)"[[:space:]]*:[[:space:]]*"[[:space:]]*[^"[:space:]]' "$file" &&
    return 0
  return 1
}

use_standin=0
if [ "$force_standin" = 1 ] || ! addresses_set; then use_standin=1; fi
if [ "$use_standin" = 0 ] && [ "${#standin_args[@]}" -gt 0 ]; then
  echo "run.sh: ${standin_args[*]} only applies to the demo services (service addresses are set; --standin uses them)" >&2
fi

if [ "${TOVRA_RUN_SKIP_BUILD:-0}" != 1 ]; then
  bash scripts/install-deps.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  if [ "$use_standin" = 1 ]; then
    ninja -C "$build" tovra-cal tovra-standin
  else
    ninja -C "$build" tovra-cal
  fi
fi
program=$build/daxo/src/tovra-cal

# The desktop's file chooser (PDF export, a profile picture) is asked over
# the session message bus. On a desktop without one (a bare X server, a
# remote shell) the program and the demo services run inside a session bus
# of their own, on which the desktop portal starts when first asked. An
# address set on purpose (DBUS_SESSION_BUS_ADDRESS=disabled: among them) is
# left as it is.
if [ -z "${DBUS_SESSION_BUS_ADDRESS-}" ] && [ -z "${TOVRA_RUN_SESSION_BUS-}" ] &&
  ! [ -S "${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/bus" ] && command -v dbus-run-session >/dev/null; then
  echo "run.sh: no session bus: starting the program inside one of its own (dbus-run-session)" >&2
  TOVRA_RUN_SKIP_BUILD=1 TOVRA_RUN_SESSION_BUS=1 exec dbus-run-session -- bash "$0" "${all_args[@]}"
fi

if [ "$use_standin" = 0 ]; then
  exec "$program" "${program_args[@]}"
fi

# --- The local demo services -------------------------------------------------
data=${XDG_DATA_HOME-}
case "$data" in /*) ;; *) data=${HOME:?run.sh: HOME is not set}/.local/share ;; esac
demo=$data/tovracal-demo
profile=$demo/home
mkdir -p "$profile"
chmod 700 "$demo" "$profile"

run_dir=$(mktemp -d)
standin_pid=""
program_pid=""
log_pid=""
stop_all() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null
  [ -n "$log_pid" ] && wait "$log_pid" 2>/dev/null
  rm -rf "$run_dir"
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkfifo "$run_dir/log"
# The console reads this terminal; the program gets no input.
exec 4<&0
"$build/standin/src/demo/tovra-standin" --public-identity-step "${standin_args[@]}" <&4 >"$run_dir/log" &
standin_pid=$!
exec 3<"$run_dir/log"
line=""
if ! read -r line <&3 || [[ "$line" != "tovra-standin "* ]]; then
  status=0
  wait "$standin_pid" || status=$?
  standin_pid=""
  echo "run.sh: the local demo services did not start (tovra-standin exited with status $status)" >&2
  exit 1
fi
# The request log goes on to the terminal.
cat <&3 >&2 &
log_pid=$!
exec 3<&-

address() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<"$line"; }
app_server=$(address app_server)
identity_server=$(address identity_server)
notification_websocket=$(address notification_websocket)
media_host=$(address media_host)
notification_api=$(address notification_api)
google_authorization_endpoint=$(address google_authorization_endpoint)
google_token_endpoint=$(address google_token_endpoint)
google_userinfo_endpoint=$(address google_userinfo_endpoint)
google_calendar_api_base=$(address google_calendar_api_base)
google_auth_host=$(address google_auth_host)

# The account whose stored session the program restores (a sign-up account
# once one signed in), or none: signed out.
signed_in_account=$(address signed_in_account)
state="signed out"
[ -n "$signed_in_account" ] && state="signed in as $signed_in_account"
echo "No service addresses set: using the local demo services on ${app_server#http://}, $state" >&2

start_program() {
env HOME="$profile" XDG_CONFIG_HOME="$profile/.config" XDG_DATA_HOME="$profile/.local/share" \
  XDG_CACHE_HOME="$profile/.cache" XDG_STATE_HOME="$profile/.local/state" \
  DAXO_APP_SERVER_URL="$app_server" DAXO_IDENTITY_SERVER_URL="$identity_server" \
  DAXO_NOTIFICATION_WS_URL="$notification_websocket" DAXO_MEDIA_HOST_URL="$media_host" \
  DAXO_NOTIFICATION_API_URL="$notification_api" \
  DAXO_GOOGLE_AUTHORIZATION_ENDPOINT="$google_authorization_endpoint" DAXO_GOOGLE_TOKEN_ENDPOINT="$google_token_endpoint" \
  DAXO_GOOGLE_USERINFO_ENDPOINT="$google_userinfo_endpoint" DAXO_GOOGLE_CALENDAR_API_BASE="$google_calendar_api_base" \
  DAXO_GOOGLE_AUTH_HOST="$google_auth_host" \
  DAXO_GOOGLE_CLIENT_ID="tovra-demo.apps.googleusercontent.com" DAXO_GOOGLE_CLIENT_SECRET="tovra-demo-client-secret" \
  "$program" "${program_args[@]}" </dev/null &
program_pid=$!
}
start_program

# Whichever ends first: the program (then the services are stopped, unless
# --restart starts it again after a normal close), or the services (then the
# program runs on and shows its connection failures).
while :; do
  status=0
  wait -n "$program_pid" "$standin_pid" || status=$?
  if kill -0 "$program_pid" 2>/dev/null; then
    standin_status=$status
    standin_pid=""
    echo "run.sh: the local demo services stopped (tovra-standin exited with status $standin_status); the program cannot reach its services until it is started again" >&2
    status=0
    wait "$program_pid" || status=$?
    program_pid=""
    exit "$status"
  fi
  program_pid=""
  if [ "$restart" = 1 ] && [ "$status" = 0 ] && kill -0 "$standin_pid" 2>/dev/null; then
    echo "run.sh: the program was closed; starting it again on the same demo services (--restart)" >&2
    start_program
    continue
  fi
  exit "$status"
done
