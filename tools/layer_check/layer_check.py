#!/usr/bin/env python3
"""Fails when a source file includes a header of a higher layer.

Usage: layer_check.py SOURCE_ROOT [--layers FILE] [--allow FILE]

The layers are read from layers.txt beside this script; allowed.txt lists the
upward includes that stay, each with its reason. Every include is judged by
the file it names, found as the compiler finds it: a quoted include first
beside the including file (so "../x/y.hpp" and "y.hpp" are followed from the
includer's folder), then below daxo/src, shared/src and standin/src; an
include in angle brackets below those three roots only. An include that
names no file under them (a system header such as <vector>, a generated
header) is not judged. Prints one line per upward include and exits 1 when
there is any.
"""
import argparse
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOTS = ("daxo/src", "shared/src")
STANDIN = "standin/src"
SOURCE_EXT = (".cpp", ".hpp", ".h", ".cc", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)', re.M)


def read_layers(path):
    layers = {}  # folder -> (number, name)
    for line in open(path, encoding="utf-8"):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        number, name, *folders = line.split()
        if not folders:
            sys.exit(f"{path}: layer {name} lists no folder")
        for folder in folders:
            if folder in layers:
                sys.exit(f"{path}: {folder} is listed twice")
            layers[folder] = (int(number), name)
    return layers


def read_allowed(path):
    allowed = set()
    if not os.path.exists(path):
        return allowed
    for number, line in enumerate(open(path, encoding="utf-8"), 1):
        text = line.split("#", 1)[0].strip()
        if not text:
            continue
        parts = text.split(None, 2)
        if len(parts) < 3:
            sys.exit(f"{path}:{number}: expected 'FILE INCLUDE REASON'")
        allowed.add((parts[0], parts[1]))
    return allowed


def layer_of(rel, layers):
    best = None
    for folder, layer in layers.items():
        if rel == folder or rel.startswith(folder + "/"):
            if best is None or len(folder) > len(best[0]):
                best = (folder, layer)
    return best[1] if best else None


def is_test(rel):
    name = os.path.basename(rel)
    return name.endswith("_test.cpp") or "/tests/" in "/" + rel


def under_roots(rel):
    """`rel` (from the source root, normalised) when it lies below one of the
    project's source roots, else None."""
    for base in ROOTS + (STANDIN,):
        if rel.startswith(base + "/"):
            return rel
    return None


def resolve(root, includer, include, quoted):
    """The file (from the source root) that `include`, written in `includer`,
    names in the project's sources, or None."""
    candidates = []
    if quoted:
        candidates.append(os.path.join(os.path.dirname(includer), include))
    candidates += [os.path.join(base, include) for base in ROOTS + (STANDIN,)]
    for candidate in candidates:
        rel = os.path.normpath(candidate).replace(os.sep, "/")
        if rel.startswith("../") or not os.path.isfile(os.path.join(root, rel)):
            continue
        # The first file found is the one the compiler reads, inside the
        # roots or not; one outside them is not judged.
        return under_roots(rel)
    return None


def check(root, layers, allowed):
    problems = []
    for base in ROOTS:
        for folder, dirs, files in os.walk(os.path.join(root, base)):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith(SOURCE_EXT):
                    continue
                rel = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
                own = layer_of(rel, layers)
                if own is None:
                    problems.append(f"{rel}: in no layer (add its folder to layers.txt)")
                    continue
                if is_test(rel):
                    continue
                with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for match in INCLUDE.finditer(text):
                    quoted = match.group(1) is not None
                    include = match.group(1) if quoted else match.group(2)
                    shown = include if quoted else f"<{include}>"
                    target = resolve(root, rel, include, quoted)
                    if target is None or (rel, include) in allowed:
                        continue
                    if target.startswith(STANDIN + "/"):
                        problems.append(f"{rel}: includes the stand-in ({shown}) outside a test")
                        continue
                    theirs = layer_of(target, layers)
                    if theirs is not None and theirs[0] > own[0]:
                        problems.append(f"{rel} ({own[1]}) includes {shown} ({theirs[1]})")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("root")
    parser.add_argument("--layers", default=os.path.join(HERE, "layers.txt"))
    parser.add_argument("--allow", default=os.path.join(HERE, "allowed.txt"))
    args = parser.parse_args()
    problems = check(args.root, read_layers(args.layers), read_allowed(args.allow))
    for line in problems:
        print(line)
    if problems:
        print(f"{len(problems)} include(s) against the layers (tools/layer_check/layers.txt)")
        return 1
    print("layers hold")
    return 0


if __name__ == "__main__":
    sys.exit(main())
