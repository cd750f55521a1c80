#!/usr/bin/env bash
# Refetches the built-in icon artwork from its pinned packages, or checks what
# is committed.
#
#   scripts/update-icons.sh [--check] [--from DIR] [ARTWORK_DIR]
#
# ARTWORK_DIR defaults to daxo/src/quorrel_widgets/icons/artwork; its icons.tsv
# has one row per catalogue icon (the columns are described in the table).
#
# Without --check: every package the table names is fetched with
# `npm pack <package>@<version>` (or, with --from DIR, taken from
# DIR/<tarball name>, the name npm pack gives it) and its tarball must have
# the SHA-256 pinned in the table; one that differs stops the script before
# anything is changed, and so does a selected file that is missing from its
# tarball or fails the checks below. Then each package's folder in ARTWORK_DIR
# is written again: the rows' source files, byte for byte, at the same path
# under the folder, and the package's LICENSE* and DISCLAIMER* files, nothing
# else. Finally the file SHA-256 column is rewritten from the files (which
# also pins our own artwork after editing it).
#
# With --check (no network, changes nothing): every file exists, has the view
# box the row gives, draws with rsvg-convert at 24 by 24 pixels and has its
# pinned SHA-256; every package folder holds its licence and no file that no
# row names. The build refuses a file that differs from its pin.
set -euo pipefail
start=$(pwd)
cd "$(dirname "$0")/.."

# Paths given on the command line are relative to where the script was started.
absolute() {
  case "$1" in
    /*) printf '%s\n' "$1" ;;
    *) printf '%s\n' "$start/$1" ;;
  esac
}

check=0
from=""
while [ $# -gt 0 ]; do
  case "$1" in
    --check) check=1; shift ;;
    --from)
      [ $# -ge 2 ] || { echo "update-icons: --from needs a folder" >&2; exit 2; }
      from=$(absolute "$2"); shift 2 ;;
    -*) echo "update-icons: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
dir=daxo/src/quorrel_widgets/icons/artwork
if [ $# -gt 0 ]; then dir=$(absolute "$1"); fi
table="$dir/icons.tsv"
[ -f "$table" ] || { echo "update-icons: $table is missing" >&2; exit 1; }
command -v rsvg-convert >/dev/null || { echo "update-icons: rsvg-convert is missing (Debian librsvg2-bin)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A path inside the artwork folder: relative, no "." or ".." parts, no hidden parts.
safe_path() {
  case "/$1/" in
    *//* | */./* | */../* | */.*) return 1 ;;
  esac
  [ -n "$1" ]
}

# The folder (and npm pack tarball stem) of a package: "@scope/name" -> "scope-name".
package_dir() {
  local p=${1#@}
  printf '%s\n' "${p//\//-}"
}

# Stops the script unless the SVG file exists and has the row's view box size;
# queues it for draw_queued: check_svg NAME PATH SHOWN-AS VB-WIDTH VB-HEIGHT.
to_draw=()
declare -A shown_as=()
check_svg() {
  local name=$1 path=$2 shown=$3 vbw=$4 vbh=$5 text viewbox="" w="" h=""
  [ -f "$path" ] || { echo "update-icons: $name: $shown is missing" >&2; exit 1; }
  text=$(<"$path")
  if [[ "$text" =~ viewBox=\"([^\"]*)\" ]]; then
    viewbox=${BASH_REMATCH[1]}
    read -r _ _ w h <<<"$viewbox"
  fi
  if [ "$w" != "$vbw" ] || [ "$h" != "$vbh" ]; then
    echo "update-icons: $name: $shown has view box '$viewbox', the table says $vbw by $vbh" >&2
    exit 1
  fi
  if [ -z "${shown_as[$path]:-}" ]; then
    to_draw+=("$path")
    shown_as[$path]="$name: $shown"
  fi
}

# Stops the script unless rsvg-convert draws every queued file at 24 by 24
# pixels (several at once).
draw_queued() {
  local failed path
  [ "${#to_draw[@]}" -gt 0 ] || return 0
  failed=$(printf '%s\0' "${to_draw[@]}" |
    xargs -0 -P "$(nproc)" -n 1 sh -c 'rsvg-convert -w 24 -h 24 "$1" >/dev/null 2>&1 || printf "%s\n" "$1"' sh)
  if [ -n "$failed" ]; then
    while IFS= read -r path; do
      echo "update-icons: ${shown_as[$path]}: rsvg-convert cannot draw it" >&2
    done <<<"$failed"
    exit 1
  fi
  to_draw=()
}

# Read and validate the table.
tab=$'\t'
rows=()
declare -A tarball_pin=()   # package@version -> SHA-256 of its tarball
declare -A package_of=()    # package@version -> package
declare -A version_of=()
declare -A folder_owner=()  # package folder -> package@version
while IFS= read -r line || [ -n "$line" ]; do
  if [ -z "$line" ] || [ "${line:0:1}" = "#" ]; then
    continue
  fi
  IFS="$tab" read -r name file vbw vbh multi pinned package version source tarball extra <<<"$line"
  if [ -z "${tarball:-}" ] || [ -n "${extra:-}" ]; then
    echo "update-icons: $name: a row needs 10 tab-separated columns" >&2
    exit 1
  fi
  safe_path "$file" || { echo "update-icons: $name: '$file' is not a path inside $dir" >&2; exit 1; }
  if [ "$package" = "-" ]; then
    if [ "$version$source$tarball" != "---" ]; then
      echo "update-icons: $name: our own artwork has '-' for package, version, source and tarball" >&2
      exit 1
    fi
  else
    if ! [[ "$package" =~ ^(@[a-z0-9._-]+/)?[a-z0-9._-]+$ ]] || ! [[ "$version" =~ ^[0-9A-Za-z.+-]+$ ]] ||
      ! [[ "$tarball" =~ ^[0-9a-f]{64}$ ]]; then
      echo "update-icons: $name: package '$package', version '$version' or tarball SHA-256 '$tarball' is malformed" >&2
      exit 1
    fi
    safe_path "$source" || { echo "update-icons: $name: '$source' is not a path inside the package" >&2; exit 1; }
    folder=$(package_dir "$package")
    if [ "$file" != "$folder/$source" ]; then
      echo "update-icons: $name: a file of $package lies at $folder/$source, not $file" >&2
      exit 1
    fi
    key="$package@$version"
    if [ -n "${tarball_pin[$key]:-}" ] && [ "${tarball_pin[$key]}" != "$tarball" ]; then
      echo "update-icons: $name: $key is pinned at two tarball SHA-256s" >&2
      exit 1
    fi
    if [ -n "${folder_owner[$folder]:-}" ] && [ "${folder_owner[$folder]}" != "$key" ]; then
      echo "update-icons: $name: $folder holds both ${folder_owner[$folder]} and $key" >&2
      exit 1
    fi
    tarball_pin[$key]=$tarball
    package_of[$key]=$package
    version_of[$key]=$version
    folder_owner[$folder]=$key
  fi
  rows+=("$line")
done <"$table"
# Package folders are written anew by a refetch: our own artwork stays outside them.
for line in "${rows[@]}"; do
  IFS="$tab" read -r name file _ _ _ _ package _ <<<"$line"
  if [ "$package" = "-" ] && [ -n "${folder_owner[${file%%/*}]:-}" ]; then
    echo "update-icons: $name: our own $file lies in the folder of ${folder_owner[${file%%/*}]}" >&2
    exit 1
  fi
done

if [ "$check" = 0 ]; then
  # Fetch and verify every tarball before anything is changed.
  for key in "${!tarball_pin[@]}"; do
    package=${package_of[$key]}
    version=${version_of[$key]}
    folder=$(package_dir "$package")
    name="$folder-$version.tgz"
    if [ -n "$from" ]; then
      [ -f "$from/$name" ] || { echo "update-icons: $from/$name is missing" >&2; exit 1; }
      cp "$from/$name" "$work/$name"
    else
      command -v npm >/dev/null || { echo "update-icons: npm is missing" >&2; exit 1; }
      (cd "$work" && npm pack --silent "$package@$version" >/dev/null)
      [ -f "$work/$name" ] || { echo "update-icons: npm pack $package@$version wrote no $name" >&2; exit 1; }
    fi
    actual=$(sha256sum "$work/$name" | cut -d' ' -f1)
    if [ "$actual" != "${tarball_pin[$key]}" ]; then
      echo "update-icons: $key: tarball SHA-256 $actual differs from the pinned ${tarball_pin[$key]}" >&2
      exit 1
    fi
    mkdir -p "$work/$folder"
    tar -xzf "$work/$name" -C "$work/$folder"
    [ -d "$work/$folder/package" ] || { echo "update-icons: $name has no package folder" >&2; exit 1; }
  done
  # Every selected file must be in its tarball, every package must carry its
  # licence, and every file must draw.
  for line in "${rows[@]}"; do
    IFS="$tab" read -r name file vbw vbh _ _ package _ source _ <<<"$line"
    if [ "$package" = "-" ]; then
      check_svg "$name" "$dir/$file" "$file" "$vbw" "$vbh"
      continue
    fi
    folder=$(package_dir "$package")
    src="$work/$folder/package/$source"
    if [ ! -f "$src" ] || [ -L "$src" ]; then
      echo "update-icons: $name: $package has no file $source" >&2
      exit 1
    fi
    check_svg "$name" "$src" "$package's $source" "$vbw" "$vbh"
  done
  draw_queued
  for folder in "${!folder_owner[@]}"; do
    if ! compgen -G "$work/$folder/package/LICENSE*" >/dev/null; then
      echo "update-icons: ${folder_owner[$folder]} has no LICENSE file" >&2
      exit 1
    fi
  done
  # Write the package folders again: the selected files and the licences only.
  for folder in "${!folder_owner[@]}"; do
    rm -rf "${dir:?}/$folder"
    mkdir -p "$dir/$folder"
    for f in "$work/$folder/package/"LICENSE* "$work/$folder/package/"DISCLAIMER*; do
      if [ -f "$f" ]; then cp "$f" "$dir/$folder/"; fi
    done
  done
  for line in "${rows[@]}"; do
    IFS="$tab" read -r name file _ _ _ _ package _ source _ <<<"$line"
    [ "$package" = "-" ] && continue
    folder=$(package_dir "$package")
    mkdir -p "$(dirname "$dir/$file")"
    cp "$work/$folder/package/$source" "$dir/$file"
  done
fi

# Check every file; rewrite or compare the file pins.
status=0
declare -A digest=()
paths=()
for line in "${rows[@]}"; do
  IFS="$tab" read -r name file _ <<<"$line"
  [ -f "$dir/$file" ] || { echo "update-icons: $name: $file is missing" >&2; exit 1; }
  paths+=("$dir/$file")
done
while read -r sum path; do
  digest[$path]=$sum
done < <(sha256sum -- "${paths[@]}")
out="$work/icons.tsv"
grep '^#' "$table" >"$out" || true
for line in "${rows[@]}"; do
  IFS="$tab" read -r name file vbw vbh multi pinned package version source tarball <<<"$line"
  path="$dir/$file"
  if [ "$check" = 1 ]; then check_svg "$name" "$path" "$file" "$vbw" "$vbh"; fi
  actual=${digest[$path]}
  if [ "$actual" != "$pinned" ]; then
    if [ "$check" = 1 ]; then
      echo "update-icons: $name: $file SHA-256 $actual differs from the pinned $pinned" >&2
      status=1
    else
      echo "update-icons: $name: pinned $file at $actual" >&2
    fi
  fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$file" "$vbw" "$vbh" "$multi" "$actual" \
    "$package" "$version" "$source" "$tarball" >>"$out"
done
if [ "$check" = 1 ]; then draw_queued; fi
declare -A named=()
for line in "${rows[@]}"; do
  IFS="$tab" read -r _ file _ <<<"$line"
  named[$file]=1
done
for folder in "${!folder_owner[@]}"; do
  if ! compgen -G "$dir/$folder/LICENSE*" >/dev/null; then
    echo "update-icons: $folder has no LICENSE file" >&2
    status=1
  fi
  # A package folder holds the selected files and the licences, nothing else.
  while IFS= read -r -d '' f; do
    rel=${f#"$dir/"}
    case "${rel##*/}" in LICENSE* | DISCLAIMER*) [ "${rel%/*}" = "$folder" ] && continue ;; esac
    if [ -z "${named[$rel]:-}" ]; then
      echo "update-icons: $rel is no row's file" >&2
      status=1
    fi
  done < <(find "$dir/$folder" -type f -print0)
done

if [ "$check" = 1 ]; then
  exit "$status"
fi
cat "$out" >"$table"
