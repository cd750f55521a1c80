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
header) is not judged.

The links are judged by the same table: every CMakeLists.txt below the source
root is read for the targets it defines (add_library, add_executable,
daxo_module, daxo_test) and the targets they link (target_link_libraries,
the DEPS and PRIVATE_DEPS of daxo_module, the DEPS of daxo_test). A target
belongs to the layer of the folder whose CMakeLists.txt defines it (for a
folder in no layer, of its first source). A target that is not a test (a
daxo_test program, or one whose sources all lie in tests/ folders or are
*_test.cpp files) may not link a target of a higher layer, nor one defined
in the stand-in (standin/src). Targets the project does not define (system
libraries, GoogleTest) and names written with variables or generator
expressions are not judged.

Prints one line per upward include or link and exits 1 when there is any.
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
    with open(path, encoding="utf-8") as f:
        lines = f.readlines()
    for line in lines:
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
    """The pairs that stay: (including file, include as written) or
    (target, linked target)."""
    allowed = set()
    if not os.path.exists(path):
        return allowed
    with open(path, encoding="utf-8") as f:
        lines = f.readlines()
    for number, line in enumerate(lines, 1):
        text = line.split("#", 1)[0].strip()
        if not text:
            continue
        parts = text.split(None, 2)
        if len(parts) < 3:
            sys.exit(f"{path}:{number}: expected 'FILE INCLUDE REASON' or 'TARGET LINKED REASON'")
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


DEFINES = ("add_library", "add_executable", "daxo_module", "daxo_test")
LINKS = ("target_link_libraries",) + DEFINES
CALL = re.compile(r"\b(" + "|".join(LINKS) + r")\s*\(", re.I)
LINK_KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE", "LINK_PUBLIC", "LINK_PRIVATE", "LINK_INTERFACE_LIBRARIES",
                 "debug", "optimized", "general"}
HELPER_KEYWORDS = ("NAME", "SOURCES", "DEPS", "PRIVATE_DEPS", "SPLIT", "TIMEOUT", "DISPLAY", "DATED")
LIBRARY_KINDS = {"STATIC", "SHARED", "MODULE", "OBJECT", "INTERFACE", "UNKNOWN", "ALIAS", "IMPORTED", "GLOBAL",
                 "EXCLUDE_FROM_ALL", "WIN32", "MACOSX_BUNDLE"}


def cmake_calls(text):
    """(command, arguments) of each call in a CMake file, comments dropped."""
    text = "\n".join(line.split("#", 1)[0] for line in text.splitlines())
    for match in CALL.finditer(text):
        depth, end = 1, match.end()
        while end < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[end], 0)
            end += 1
        arguments = [word.strip('"') for word in text[match.end():end - 1].split()]
        yield match.group(1).lower(), arguments


def plain_name(word):
    return word and "$" not in word and "{" not in word and "<" not in word and "::" not in word


def read_targets(root):
    """{target: (folder of its CMakeLists.txt, its sources, defined by daxo_test)} and
    [(CMakeLists.txt, target, linked target)] of the project's CMake files."""
    targets, links = {}, []
    for folder, dirs, files in os.walk(root):
        rel_folder = os.path.relpath(folder, root).replace(os.sep, "/")
        # Build trees (a CMakeCache.txt at their top), hidden folders and the
        # check's own fixture are not the project's CMake files.
        dirs[:] = sorted(d for d in dirs if not d.startswith(".") and d not in ("_deps", "third_party")
                         and os.path.normpath(os.path.join(rel_folder, d)) != "tools/layer_check/fixture"
                         and not os.path.isfile(os.path.join(folder, d, "CMakeCache.txt")))
        if "CMakeLists.txt" not in files:
            continue
        rel_folder = "" if rel_folder == "." else rel_folder
        cmake_file = f"{rel_folder}/CMakeLists.txt".lstrip("/")
        with open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for command, arguments in cmake_calls(text):
            if not arguments:
                continue
            if command in ("daxo_module", "daxo_test"):
                named = split_keywords(arguments, HELPER_KEYWORDS)
                name = (named.get("NAME") or [None])[0]
                if not plain_name(name):
                    continue
                targets[name] = (rel_folder, named.get("SOURCES", []), command == "daxo_test")
                for linked in named.get("DEPS", []) + named.get("PRIVATE_DEPS", []):
                    if plain_name(linked):
                        links.append((cmake_file, name, linked))
            elif command in ("add_library", "add_executable"):
                if plain_name(arguments[0]):
                    sources = [a for a in arguments[1:] if a not in LIBRARY_KINDS]
                    targets[arguments[0]] = (rel_folder, sources, False)
            else:
                name = arguments[0]
                if not plain_name(name):
                    continue
                for linked in arguments[1:]:
                    if linked not in LINK_KEYWORDS and plain_name(linked):
                        links.append((cmake_file, name, linked))
    return targets, links


def split_keywords(arguments, keywords):
    """{keyword: the words after it} of a call to daxo_module or daxo_test."""
    values, key = {}, None
    for word in arguments:
        if word in keywords:
            key = word
            values.setdefault(key, [])
        elif key is not None:
            values[key].append(word)
    return values


def target_layer(folder, sources, layers):
    own = layer_of(folder, layers) if folder else None
    if own is None and sources and plain_name(sources[0]):
        own = layer_of(os.path.normpath(os.path.join(folder, sources[0])).replace(os.sep, "/"), layers)
    return own


def is_test_target(info):
    folder, sources, by_daxo_test = info
    plain = [s for s in sources if plain_name(s)]
    return by_daxo_test or (bool(plain) and all(is_test(f"{folder}/{s}") for s in plain))


def check_links(root, layers, allowed):
    targets, links = read_targets(root)
    problems = []
    for cmake_file, name, linked in links:
        if name not in targets or linked not in targets or (name, linked) in allowed:
            continue
        info = targets[name]
        if is_test_target(info):
            continue
        own = target_layer(info[0], info[1], layers)
        if own is None:
            continue
        theirs_folder = targets[linked][0]
        if theirs_folder == STANDIN or theirs_folder.startswith(STANDIN + "/"):
            problems.append(f"{cmake_file}: {name} ({own[1]}) links the stand-in ({linked}) outside a test")
            continue
        theirs = target_layer(theirs_folder, targets[linked][1], layers)
        if theirs is not None and theirs[0] > own[0]:
            problems.append(f"{cmake_file}: {name} ({own[1]}) links {linked} ({theirs[1]})")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("root")
    parser.add_argument("--layers", default=os.path.join(HERE, "layers.txt"))
    parser.add_argument("--allow", default=os.path.join(HERE, "allowed.txt"))
    args = parser.parse_args()
    layers, allowed = read_layers(args.layers), read_allowed(args.allow)
    problems = check(args.root, layers, allowed)
    link_problems = check_links(args.root, layers, allowed)
    for line in problems + link_problems:
        print(line)
    if problems or link_problems:
        counts = [f"{len(problems)} include(s)"] if problems else []
        counts += [f"{len(link_problems)} link(s)"] if link_problems else []
        print(f"{' and '.join(counts)} against the layers (tools/layer_check/layers.txt)")
        return 1
    print("layers hold")
    return 0


if __name__ == "__main__":
    sys.exit(main())
