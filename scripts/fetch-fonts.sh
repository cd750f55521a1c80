#!/usr/bin/env bash
# Fetches the font packages the glyph engine embeds, checks them against the
# SHA-256 pins kept in the repository, and prepares the fifteen font files in a
# cache folder outside the repository. Idempotent: when the prepared files match
# the current pins and preparation script it only checks a stamp and returns.
#
# Needs: npm, woff2_decompress (woff2), python3 with fontTools (python3-fonttools).
# Cache folder: $TOVRA_FONT_DIR, else ${XDG_CACHE_HOME:-$HOME/.cache}/tovra-cal/fonts.
# The prepared files go to its folder prepared-<first 16 hex digits of the
# SHA-256 of prepared.sha256>, which the build looks for, so checkouts with
# different pins (older and newer branches) each keep their own files.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
fonts_src="$repo/daxo/src/quorrelGlyph/fonts"
pins="$fonts_src/pins.txt"
prepare="$fonts_src/prepare_fonts.py"
prepared_sums="$fonts_src/prepared.sha256"
cache="${TOVRA_FONT_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tovra-cal/fonts}"
out="$cache/prepared-$(sha256sum "$prepared_sums" | cut -c1-16)"
stamp_want="$(cat "$pins" "$prepare" "$prepared_sums" "$0" | sha256sum | cut -d' ' -f1)"

if [ -f "$out/.stamp" ] && [ "$(cat "$out/.stamp")" = "$stamp_want" ]; then
  exit 0
fi

for tool in npm woff2_decompress /usr/bin/python3 sha256sum tar; do
  command -v "$tool" >/dev/null || { echo "fetch-fonts: missing tool $tool" >&2; exit 1; }
done

mkdir -p "$cache/packages"
work="$(mktemp -d "$cache/work.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Fetch and check every pinned package.
while IFS=$'\t' read -r name version sha licence; do
  case "$name" in ''|'#'*) continue ;; esac
  tgz="$cache/packages/$(echo "${name#@}" | tr '/' '-')-$version.tgz"
  if [ ! -f "$tgz" ] || [ "$(sha256sum "$tgz" | cut -d' ' -f1)" != "$sha" ]; then
    rm -f "$tgz"
    echo "fetch-fonts: fetching $name@$version" >&2
    packed="$(cd "$work" && npm pack --silent "$name@$version" | tail -n 1)"
    mv "$work/$packed" "$tgz"
  fi
  got="$(sha256sum "$tgz" | cut -d' ' -f1)"
  if [ "$got" != "$sha" ]; then
    rm -f "$tgz"
    echo "fetch-fonts: $name@$version has SHA-256 $got, pinned $sha" >&2
    exit 1
  fi
  [ -f "$fonts_src/$licence" ] || { echo "fetch-fonts: licence $licence missing" >&2; exit 1; }
  dir="$work/$(echo "${name#@}" | tr '/' '-')"
  mkdir -p "$dir"
  tar xzf "$tgz" -C "$dir"
done < "$pins"

stage="$work/prepared"
mkdir -p "$stage" "$work/roboto"

# Roboto and Roboto Mono: every variable (wght) script slice of the packages,
# instantiated per weight and merged, so no letter a slice carries is left out.
cp "$work"/fontsource-variable-roboto/package/files/roboto-*-wght-normal.woff2 \
   "$work"/fontsource-variable-roboto/package/files/roboto-*-wght-italic.woff2 "$work/roboto/"
cp "$work"/fontsource-variable-roboto-mono/package/files/roboto-mono-*-wght-normal.woff2 "$work/roboto/"
for f in "$work"/roboto/*.woff2; do woff2_decompress "$f" >/dev/null; done
/usr/bin/python3 "$prepare" "$work/roboto" "$stage"
rm -rf "$stage/work"

# Colour emoji: the emoji slice, decompressed.
cp "$work/fontsource-noto-color-emoji/package/files/noto-color-emoji-emoji-400-normal.woff2" "$work/emoji.woff2"
woff2_decompress "$work/emoji.woff2" >/dev/null
mv "$work/emoji.ttf" "$stage/noto-color-emoji.ttf"

# Script faces: the variable (wght, wdth) slice of each script.
for script in arabic devanagari bengali gurmukhi gujarati hebrew; do
  src="$work/fontsource-variable-noto-sans-$script/package/files/noto-sans-$script-$script-standard-normal.woff2"
  cp "$src" "$work/$script.woff2"
  woff2_decompress "$work/$script.woff2" >/dev/null
  mv "$work/$script.ttf" "$stage/noto-sans-$script.ttf"
done

# CJK faces: the static Regular TrueType files.
for cjk in jp kr sc tc; do
  up="$(echo "$cjk" | tr 'a-z' 'A-Z')"
  cp "$work/expo-google-fonts-noto-sans-$cjk/package/400Regular/NotoSans${up}_400Regular.ttf" "$stage/noto-sans-$cjk.ttf"
done

# The preparation is deterministic: the files must match their pinned sums.
if ! (cd "$stage" && grep -v '^#' "$prepared_sums" | sha256sum --check --quiet --strict); then
  echo "fetch-fonts: prepared files differ from $prepared_sums; they have:" >&2
  (cd "$stage" && sha256sum -- *.ttf) >&2
  exit 1
fi

echo "$stamp_want" > "$stage/.stamp"
rm -rf "$out"
mv "$stage" "$out"
echo "fetch-fonts: prepared fonts in $out" >&2
