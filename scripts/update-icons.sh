#!/usr/bin/env bash
# Checks the built-in icon artwork and pins it.
#
#   scripts/update-icons.sh [--check] [ARTWORK_DIR]
#
# ARTWORK_DIR defaults to daxo/src/quorrel_widgets/icons/artwork. For every row
# of its icons.tsv the script checks that the artwork file exists, that its
# view box matches the row, and that rsvg-convert draws it at 24 by 24 pixels.
# Without --check it then rewrites the SHA-256 column from the files (the
# build refuses a file that differs from its pin). With --check it changes
# nothing and fails when a file's SHA-256 differs from its pin. Needs no
# network.
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi
dir=${1:-daxo/src/quorrel_widgets/icons/artwork}
table="$dir/icons.tsv"
[ -f "$table" ] || { echo "update-icons: $table is missing" >&2; exit 1; }
command -v rsvg-convert >/dev/null || { echo "update-icons: rsvg-convert is missing (Debian librsvg2-bin)" >&2; exit 1; }

tab=$'\t'
status=0
out=$(mktemp)
trap 'rm -f "$out"' EXIT
while IFS= read -r line || [ -n "$line" ]; do
  if [ -z "$line" ] || [ "${line:0:1}" = "#" ]; then
    printf '%s\n' "$line" >>"$out"
    continue
  fi
  IFS="$tab" read -r name file vbw vbh multi pinned extra <<<"$line"
  if [ -z "${pinned:-}" ] || [ -n "${extra:-}" ]; then
    echo "update-icons: $name: a row needs 6 tab-separated columns" >&2
    exit 1
  fi
  case "$file" in
    */* | .* | "") echo "update-icons: $name: '$file' is not a file name in $dir" >&2; exit 1 ;;
  esac
  path="$dir/$file"
  [ -f "$path" ] || { echo "update-icons: $name: $file is missing" >&2; exit 1; }
  viewbox=$(grep -o 'viewBox="[^"]*"' "$path" | head -n 1 | sed 's/viewBox="\(.*\)"/\1/')
  read -r _ _ w h <<<"$viewbox"
  if [ "${w:-}" != "$vbw" ] || [ "${h:-}" != "$vbh" ]; then
    echo "update-icons: $name: $file has view box '$viewbox', the table says $vbw by $vbh" >&2
    exit 1
  fi
  if ! rsvg-convert -w 24 -h 24 "$path" >/dev/null 2>&1; then
    echo "update-icons: $name: rsvg-convert cannot draw $file" >&2
    exit 1
  fi
  actual=$(sha256sum "$path" | cut -d' ' -f1)
  if [ "$actual" != "$pinned" ]; then
    if [ "$check" = 1 ]; then
      echo "update-icons: $name: $file SHA-256 $actual differs from the pinned $pinned" >&2
      status=1
    else
      echo "update-icons: $name: pinned $file at $actual" >&2
    fi
  fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$file" "$vbw" "$vbh" "$multi" "$actual" >>"$out"
done <"$table"

if [ "$check" = 1 ]; then
  exit "$status"
fi
cat "$out" >"$table"
