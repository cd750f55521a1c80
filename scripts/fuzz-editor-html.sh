#!/usr/bin/env bash
# Builds the editor's HTML/CSS/document/rope fuzz target with clang's
# libFuzzer under AddressSanitizer and UBSan, and runs it for the given
# number of seconds (default 600) over a copy of the checked-in corpus.
# Usage: scripts/fuzz-editor-html.sh [seconds] [workdir]
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-600}
work=${2:-build-fuzz}
dir=daxo/src/quorrel_widgets/quorrelEditor
mkdir -p "$work/corpus"
cp "$dir"/fuzz/corpus/* "$work/corpus/"
clang++-14 -std=c++20 -O1 -g1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Idaxo/src -Ishared/src \
  "$dir"/fuzz/fuzz_main.cpp "$dir"/fuzz/fuzz_one.cpp "$dir"/rope.cpp "$dir"/editorhtml/unicode.cpp "$dir"/editorhtml/parser.cpp \
  "$dir"/editorhtml/css.cpp "$dir"/editorhtml/document.cpp \
  daxo/src/quorrel_base/text.cpp daxo/src/quorrel_base/abort.cpp \
  $(pkg-config --cflags --libs icu-uc) -o "$work/html_fuzz"
"$work/html_fuzz" -max_total_time="$secs" -max_len=65536 -rss_limit_mb=2048 -timeout=10 "$work/corpus"
