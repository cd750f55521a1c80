#!/usr/bin/env bash
# Runs a program and checks its exit status and its standard error line:
#   exit_status.sh <status> <stderr line> <program> [VAR=value ...]
set -u
want_status=$1 want_line=$2 program=$3
shift 3
out=$(env "$@" "$program" 2>&1 >/dev/null)
status=$?
if [ "$status" != "$want_status" ] || [ "$out" != "$want_line" ]; then
  echo "expected status $want_status and '$want_line', got $status and '$out'" >&2
  exit 1
fi
