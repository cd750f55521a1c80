#!/usr/bin/env python3
"""Fails on a repository path in the architecture notes that does not exist.

Usage: doc_paths.py SOURCE_ROOT

The map (docs/architecture.md), the other notes in docs/ and the notes
beside the code (every README.md under daxo/, shared/, standin/, bench/ and
tools/) name files and folders of
the repository; a name left behind by a move or a rename sends the reader
nowhere. This check reads those files and checks two kinds of names:

- every word of a code span (`...`, which may run over a line end) that
  starts with a top folder of the repository (daxo/, shared/, standin/,
  bench/, tools/, docs/, scripts/, cmake/) or is README.md or
  CMakeLists.txt, read from the repository's root. A word may hold
  `{a,b}` (each is checked), `*` (at least one entry must match) and
  `<placeholder>` (taken as `*`); a trailing `:<line>` or punctuation is
  left off;
- every Markdown link [text](target) whose target is no address (no
  scheme), read from the folder of the file that holds it; a part from #
  on must name a heading of the Markdown file it points at (or of the
  file itself, for a bare #heading), as the heading's anchor is written:
  lower case, spaces as '-', other marks left out.

Every word of a span counts, so the input files of a command line
(`build/tools/x/x shared/src/...`) are checked too.
Prints one line per missing path (file:line: path) and exits 1 when there is
any.
"""
import argparse
import glob
import os
import re
import sys

TOP_FOLDERS = ("daxo", "shared", "standin", "bench", "tools", "docs", "scripts", "cmake")
TOP_FILES = ("README.md", "CMakeLists.txt")
NOTE_FOLDERS = ("daxo", "shared", "standin", "bench", "tools")
MAP = "docs/architecture.md"
# This check's own test trees, whose stale paths are there to be found.
OWN_FIXTURE = "tools/doc_paths/fixture"

CODE_SPAN = re.compile(r"(`+)(.+?)\1", re.S)
LINK = re.compile(r"\[[^\]\n]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
PLACEHOLDER = re.compile(r"<[^<>/]*>")
BRACES = re.compile(r"\{([^{}]*)\}")
TRAILING = re.compile(r"(?::\d+(?:-\d+)?)?[.,;:)\]'\"]*$")


def notes(root):
    """Repository-relative paths of the files whose paths are checked."""
    found = []
    if os.path.isfile(os.path.join(root, MAP)):
        found.append(MAP)
    docs = os.path.join(root, os.path.dirname(MAP))
    for name in sorted(os.listdir(docs)) if os.path.isdir(docs) else []:
        rel = f"{os.path.dirname(MAP)}/{name}"
        if name.endswith(".md") and rel != MAP:
            found.append(rel)
    for folder in NOTE_FOLDERS:
        for here, dirs, files in os.walk(os.path.join(root, folder)):
            rel_here = os.path.relpath(here, root).replace(os.sep, "/")
            dirs[:] = sorted(d for d in dirs
                             if not d.startswith(".") and f"{rel_here}/{d}" != OWN_FIXTURE
                             and not os.path.exists(os.path.join(here, d, "CMakeCache.txt")))
            if "README.md" in files:
                found.append(f"{rel_here}/README.md")
    return found


def expand(word):
    """The names a word stands for, {a,b} spelled out."""
    match = BRACES.search(word)
    if not match:
        return [word]
    out = []
    for choice in match.group(1).split(","):
        out.extend(expand(word[:match.start()] + choice + word[match.end():]))
    return out


def is_repo_path(word):
    if word in TOP_FILES:
        return True
    head = word.split("/", 1)[0]
    return head in TOP_FOLDERS and "/" in word


def exists(root, rel):
    pattern = PLACEHOLDER.sub("*", rel)
    full = os.path.join(root, pattern)
    if any(c in pattern for c in "*?["):
        return bool(glob.glob(full))
    return os.path.exists(full)


def paths_in(text):
    """(line number, word, 'repo' or 'link') of every path a text names."""
    found = []
    for span in CODE_SPAN.finditer(text):
        line = text.count("\n", 0, span.start(2)) + 1
        body = span.group(2)
        for word_match in re.finditer(r"\S+", body):
            word = TRAILING.sub("", word_match.group(0))
            word = word.lstrip("(\"'")
            if is_repo_path(word):
                found.append((line + body.count("\n", 0, word_match.start()), word, "repo"))
    # Links outside code spans.
    plain = CODE_SPAN.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)
    for link in LINK.finditer(plain):
        target = link.group(1)
        if re.match(r"^[a-zA-Z][a-zA-Z0-9+.-]*:", target):
            continue
        found.append((plain.count("\n", 0, link.start()) + 1, target, "link"))
    return found


HEADING = re.compile(r"^#{1,6}\s+(.+?)\s*#*\s*$", re.M)


def anchor_of(heading):
    """The anchor a Markdown viewer gives a heading."""
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading).strip().lower()
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


def anchors(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    text = re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)
    return {anchor_of(h) for h in HEADING.findall(text)}


def check_file(root, rel):
    with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
        text = f.read()
    problems = []
    folder = os.path.dirname(rel)
    for line, word, kind in paths_in(text):
        if kind == "link":
            name, _, fragment = word.partition("#")
            target = os.path.normpath(os.path.join(folder, name)).replace(os.sep, "/") if name else rel
            if target.startswith("../") or not exists(root, target):
                problems.append(f"{rel}:{line}: {name} does not exist (link, read as {target})")
            elif fragment and target.endswith(".md") and fragment not in anchors(os.path.join(root, target)):
                problems.append(f"{rel}:{line}: {word} names no heading of {target}")
            continue
        for name in expand(word):
            if not exists(root, name):
                problems.append(f"{rel}:{line}: {name} does not exist")
    return problems


def check(root):
    problems = []
    for rel in notes(root):
        problems.extend(check_file(root, rel))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("root")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    if not os.path.isfile(os.path.join(root, MAP)):
        print(f"{MAP} not found under {root}")
        return 1
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} path(s) in the notes that do not exist")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
