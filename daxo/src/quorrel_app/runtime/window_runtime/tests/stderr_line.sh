#!/usr/bin/env bash
# Runs a program until its standard error shows a line containing a text,
# then stops it; fails when the program ends without such a line:
#   stderr_line.sh <text> <program> [VAR=value ...]
# The program runs with a home and configuration folder of its own.
set -u
want=$1 program=$2
shift 2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
coproc PROG { exec env HOME="$home" XDG_CONFIG_HOME="$home/config" "$@" "$program" 2>&1 >/dev/null; }
pid=$PROG_PID
found=""
seen=()
while IFS= read -r line <&"${PROG[0]}"; do
  case $line in
    *"$want"*) found=$line; break ;;
  esac
  [ ${#seen[@]} -lt 5 ] && seen+=("$line")
done
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
if [ -z "$found" ]; then
  echo "expected a standard error line with '$want'; the program ended after:" >&2
  printf '  %s\n' "${seen[@]}" >&2
  exit 1
fi
echo "$found"
