#!/usr/bin/env python3
"""Fails on a direct reading of the system's wall clock in the sources.

Usage: wall_clock_check.py SOURCE_ROOT [--allow FILE]

The program, the demo services, the tools, the benchmarks and their tests
read the time of day through one clock, daxo::wall_clock_ms() and
daxo::wall_clock_now() (daxo/src/quorrel_base/wall_clock.hpp), which DAXO_NOW
can start at a chosen instant; a test that read the system clock itself
would depend on the day it runs. This check looks through the C and C++
files under daxo/, shared/, standin/, tools/ and bench/ for
std::chrono::system_clock::now() (and the other clocks of the time of day of
<chrono>), time(nullptr) and its kin, gettimeofday()
and clock_gettime(CLOCK_REALTIME, ...), outside comments, and names every one
outside quorrel_base/wall_clock.cpp that allowed.txt (beside this script)
does not list. allowed.txt holds one line per use that stays: the file, the
reading, and why it is no wall-clock reading (a monotonic measure, a seed).
A listed use that is no longer there is named too, so the list stays short.
Prints one line per finding and exits 1 when there is any.
"""
import argparse
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FOLDERS = ("daxo", "shared", "standin", "tools", "bench")
SOURCE_EXT = (".cpp", ".hpp", ".h", ".cc", ".c")
# The clock's own reading of the system time.
THE_CLOCK = "daxo/src/quorrel_base/wall_clock.cpp"
# This check's own test tree, whose readings are there to be found.
OWN_FIXTURE = "tools/wall_clock_check/fixture"
# Each reading by the name allowed.txt gives it.
READINGS = (
    # With <chrono>'s other clocks of the time of day (libstdc++'s
    # high_resolution_clock is the system clock).
    ("system_clock::now",
     re.compile(r"\b(?:system|high_resolution|utc|tai|gps|file)_clock\s*::\s*now\s*\(")),
    ("time", re.compile(r"(?<![\w.>])(?:std\s*::\s*|::\s*)?time\s*\(\s*(?:nullptr|NULL|0|&\s*\w+)\s*\)")),
    ("gettimeofday", re.compile(r"\bgettimeofday\s*\(")),
    ("clock_gettime", re.compile(r"\bclock_gettime\s*\(\s*CLOCK_REALTIME\b")),
)
# Comments and the texts of string and character literals, left out of the
# search (kept as spaces, so line numbers stay).
CODE_NOISE = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def read_allowed(path):
    """{(file, reading): line number} from allowed.txt."""
    allowed = {}
    if not os.path.exists(path):
        return allowed
    names = {name for name, _ in READINGS}
    with open(path, encoding="utf-8") as f:
        lines = f.readlines()
    for number, line in enumerate(lines, 1):
        text = line.split("#", 1)[0].strip()
        if not text:
            continue
        parts = text.split(None, 2)
        if len(parts) < 3 or parts[1] not in names:
            sys.exit(f"{path}:{number}: expected 'FILE READING REASON', READING one of {', '.join(sorted(names))}")
        allowed[(parts[0], parts[1])] = number
    return allowed


def code_only(text):
    return CODE_NOISE.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def readings_in(text):
    """(line number, reading) of every reading in a file's code."""
    code = code_only(text)
    found = []
    for name, pattern in READINGS:
        for match in pattern.finditer(code):
            found.append((code.count("\n", 0, match.start()) + 1, name))
    return sorted(found)


def sources(root):
    for folder in FOLDERS:
        top = os.path.join(root, folder)
        for here, dirs, files in os.walk(top):
            rel_here = os.path.relpath(here, root).replace(os.sep, "/")
            dirs[:] = sorted(d for d in dirs if not d.startswith(".") and f"{rel_here}/{d}" != OWN_FIXTURE)
            for name in sorted(files):
                if name.endswith(SOURCE_EXT):
                    path = os.path.join(here, name)
                    yield os.path.relpath(path, root).replace(os.sep, "/"), path


def check(root, allowed):
    problems = []
    used = set()
    for rel, path in sources(root):
        if rel == THE_CLOCK:
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for line, name in readings_in(text):
            if (rel, name) in allowed:
                used.add((rel, name))
                continue
            problems.append(f"{rel}:{line}: reads the system clock ({name}); read daxo::wall_clock_ms() "
                            f"(quorrel_base/wall_clock.hpp), or list a use that is no wall-clock reading "
                            f"in allowed.txt")
    for key in sorted(set(allowed) - used):
        problems.append(f"allowed.txt:{allowed[key]}: {key[0]} no longer reads {key[1]}: remove the line")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("root")
    parser.add_argument("--allow", default=os.path.join(HERE, "allowed.txt"))
    args = parser.parse_args()
    problems = check(args.root, read_allowed(args.allow))
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} reading(s) of the system clock outside the one wall clock")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
