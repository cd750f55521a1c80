#!/usr/bin/env python3
"""Lists the application's functions that tovra-cal never reaches.

Usage:
  unreached.py scan --objects FILE --compile-commands FILE --source-root DIR --out FILE
                    [--program EXECUTABLE] [--jobs N]
  unreached.py check FOUND LIST
  unreached.py fill FOUND LIST

`scan` reads the program's own objects and every object of the
application's modules (the build compiles them with one section per
function and per datum) and follows references the way the linker does:
the program's objects are linked, a module object joins the link when it
defines a symbol that a linked object needs, and from `main` and the static
initialisers of the linked objects every section that a relocation names is
reached, and so is what the linked executable (--program) exports to the
shared libraries it loads. A function is reached when its section is, when one of its clones'
sections is (`.part.N`, `.isra.N`, `.constprop.N`, `.cold`), or when the
compiler inlined it into a reached function (read from the objects' debug
information), or when it was inlined in its object at a call that left no
record of it (the compiler folded the body into its caller). Every other
function defined by a module object is written to `--out`, one line each:
its source file, its name (a lambda or a local class counts as the function
it stands in), "global" or "local" (a function of internal linkage), and the
listed functions that call it, separated by tabs. Only the functions that a
module's own files define are listed: inline functions and template
instantiations (a copy of a header's code) are not, and neither are
functions outside the application's namespaces that an object instantiated
from a library, nor the compiler's static initialisers.

`check` compares the scan with the checked list (LIST): each line of the
list is `<source file> <function> — <reason>`; blank lines and lines
starting with "#" are notes. It fails on a found function without a line
and on a line whose function is no longer found (reached now, renamed or
gone), so the list always says what the program does not run.

`fill` rewrites LIST with one line per found function, keeping the reasons
of the lines that still match and writing "(reason?)" for the others.
"""
import argparse
import collections
import json
import os
import re
import struct
import subprocess
import sys
from concurrent.futures import ProcessPoolExecutor

SHT_SYMTAB = 2
SHT_RELA = 4
SHT_REL = 9
SHT_GROUP = 17
SHT_SYMTAB_SHNDX = 18
SHF_ALLOC = 0x2
SHF_EXECINSTR = 0x4
SHF_GNU_RETAIN = 0x200000
SHN_UNDEF = 0
SHN_LORESERVE = 0xFF00
SHN_XINDEX = 0xFFFF
STB_LOCAL = 0
STT_FUNC = 2
STT_SECTION = 3

ROOT_SECTION_PREFIXES = (".init_array", ".preinit_array", ".ctors", ".fini_array", ".dtors")
# Sections whose references are not code paths: unwinding tables (kept by
# the linker for the functions they describe) and debug information.
IGNORED_SECTION_PREFIXES = (".eh_frame", ".debug", ".gcc_except_table", ".note", ".comment", ".group")
APP_NAMESPACES = ("daxo::", "daxo_app_shared::")
CLONE_SUFFIX = re.compile(r"\.(?:cold|part|isra|constprop|lto_priv|localalias)(?:\.\d+)*.*$")
# The compiler's own functions: the static initialisers of an object that
# the link leaves out run nothing of the application's.
GENERATED = ("_GLOBAL__sub_I_", "_GLOBAL__sub_D_", "_Z41__static_initialization_and_destruction_0",
             "__static_initialization_and_destruction")
THUNK_PREFIXES = ("non-virtual thunk to ", "virtual thunk to ", "covariant return thunk to ")


class ElfError(Exception):
    pass


def _cstr(data, offset):
    end = data.index(b"\0", offset)
    return data[offset:end].decode("utf-8", "replace")


def read_object(path):
    """The parts of one relocatable object that reachability needs."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        raise ElfError(f"{path}: not a 64-bit little-endian ELF object")
    shoff = struct.unpack_from("<Q", data, 0x28)[0]
    shnum, shstrndx = struct.unpack_from("<HH", data, 0x3C)
    first = struct.unpack_from("<IIQQQQIIQQ", data, shoff)
    if shnum == 0:
        shnum = first[5]
    if shstrndx == SHN_XINDEX:
        shstrndx = first[6]
    headers = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * 64) for i in range(shnum)]
    str_off = headers[shstrndx][4]
    names = [_cstr(data, str_off + h[0]) for h in headers]

    symtab_index = next((i for i, h in enumerate(headers) if h[1] == SHT_SYMTAB), None)
    symbols = []
    if symtab_index is not None:
        h = headers[symtab_index]
        strtab = headers[h[6]][4]
        xindex = None
        for x in headers:
            if x[1] == SHT_SYMTAB_SHNDX and x[6] == symtab_index:
                xindex = struct.unpack_from(f"<{x[5] // 4}I", data, x[4])
        for i, (name, info, _other, shndx, _value, size) in enumerate(
                struct.iter_unpack("<IBBHQQ", data[h[4]:h[4] + h[5]])):
            if shndx == SHN_XINDEX and xindex is not None:
                shndx = xindex[i]
            symbols.append((_cstr(data, strtab + name) if name else "", info >> 4, info & 0xF, shndx, size))

    in_group = set()
    for h in headers:
        if h[1] == SHT_GROUP:
            words = struct.unpack_from(f"<{h[5] // 4}I", data, h[4])
            if words and words[0] & 1:
                in_group.update(words[1:])

    # Edges: section -> local sections and global names its relocations name.
    local_edges = collections.defaultdict(set)
    name_edges = collections.defaultdict(set)
    for h in headers:
        if h[1] not in (SHT_RELA, SHT_REL):
            continue
        target = h[7]
        if target >= len(headers) or not headers[target][2] & SHF_ALLOC:
            continue
        if names[target].startswith(IGNORED_SECTION_PREFIXES):
            continue
        entry = 24 if h[1] == SHT_RELA else 16
        raw = data[h[4]:h[4] + h[5]]
        seen = set()
        for offset in range(0, len(raw), entry):
            info = struct.unpack_from("<Q", raw, offset + 8)[0]
            seen.add(info >> 32)
        for s in seen:
            if s >= len(symbols):
                continue
            name, bind, kind, shndx, _size = symbols[s]
            if shndx == SHN_UNDEF:
                if name:
                    name_edges[target].add(name)
            elif shndx < SHN_LORESERVE or shndx > SHN_XINDEX:
                if shndx != target:
                    local_edges[target].add(shndx)
                # A weak (inline, template) definition may be another
                # object's copy at link time: every copy is followed.
                if bind != STB_LOCAL and kind != STT_SECTION and (bind != 1 or shndx in in_group):
                    name_edges[target].add(name)

    defined = {}
    undefined = set()
    functions = []
    for name, bind, kind, shndx, size in symbols:
        if not name or kind == STT_SECTION:
            continue
        if shndx == SHN_UNDEF:
            if bind != STB_LOCAL:
                undefined.add(name)
            continue
        if shndx >= SHN_LORESERVE and shndx <= SHN_XINDEX:
            continue
        if bind != STB_LOCAL:
            # Strong definitions come first when the link picks a provider.
            strong = bind == 1 and shndx not in in_group
            defined[name] = (shndx, strong)
        if kind == STT_FUNC and headers[shndx][2] & SHF_EXECINSTR:
            functions.append((name, bind != STB_LOCAL, shndx, shndx in in_group))

    roots = [i for i, n in enumerate(names)
             if n.startswith(ROOT_SECTION_PREFIXES) or headers[i][2] & SHF_GNU_RETAIN]
    # __start_X / __stop_X keep every section named X.
    for name in undefined:
        for prefix in ("__start_", "__stop_"):
            if name.startswith(prefix):
                roots.extend(i for i, n in enumerate(names) if n == name[len(prefix):])
    return {
        "path": path,
        "local_edges": {k: sorted(v) for k, v in local_edges.items()},
        "name_edges": {k: sorted(v) for k, v in name_edges.items()},
        "defined": defined,
        "undefined": sorted(undefined),
        "functions": functions,
        "roots": roots,
    }


def exported_names(path):
    """The functions and data an executable exports to the shared libraries
    it loads (its dynamic symbol table's definitions): they may call them."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        raise ElfError(f"{path}: not a 64-bit little-endian ELF file")
    shoff = struct.unpack_from("<Q", data, 0x28)[0]
    shnum = struct.unpack_from("<H", data, 0x3C)[0]
    headers = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * 64) for i in range(shnum)]
    names = set()
    for h in headers:
        if h[1] != 11:  # SHT_DYNSYM
            continue
        strtab = headers[h[6]][4]
        for name, _info, _other, shndx, _value, _size in struct.iter_unpack("<IBBHQQ", data[h[4]:h[4] + h[5]]):
            if name and shndx != SHN_UNDEF:
                names.add(_cstr(data, strtab + name))
    return names


DIE = re.compile(r"^\s*<(\d+)><([0-9a-f]+)>: Abbrev Number: (\d+)(?: \((DW_TAG_\w+)\))?")
ATTR = re.compile(r"^\s*<[0-9a-f]+>\s+(DW_AT_\w+)\s*:\s*(.*)$")
REF = re.compile(r"<0x([0-9a-f]+)>")


def read_inlining(path):
    """(concrete function, [functions inlined into it]) by mangled name."""
    out = subprocess.run(["readelf", "--debug-dump=info", "-W", path], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True, errors="replace").stdout
    dies = {}  # offset -> [tag, linkage, origin]
    stack = []  # (depth, offset)
    inlined = collections.defaultdict(list)  # concrete offset -> origin offsets
    possibly = []  # abstract instances of functions inlined somewhere here
    concrete = set()
    current = None
    for line in out.splitlines():
        m = DIE.match(line)
        if m:
            depth, offset, abbrev, tag = int(m.group(1)), int(m.group(2), 16), m.group(3), m.group(4)
            while stack and stack[-1][0] >= depth:
                stack.pop()
            if abbrev == "0":
                current = None
                continue
            current = [tag, None, None, False, depth]
            dies[offset] = current
            if tag == "DW_TAG_inlined_subroutine":
                owner = next((o for d, o in reversed(stack) if o in concrete), None)
                if owner is not None:
                    inlined[owner].append(current)
            stack.append((depth, offset))
            continue
        if current is None:
            continue
        a = ATTR.match(line)
        if not a:
            continue
        attr, value = a.group(1), a.group(2)
        if attr == "DW_AT_linkage_name" or (attr == "DW_AT_name" and current[1] is None and current[0] == "DW_TAG_subprogram"):
            text = value.rsplit(": ", 1)[-1].strip()
            if attr == "DW_AT_linkage_name" or current[1] is None:
                current[1] = text
        elif attr in ("DW_AT_abstract_origin", "DW_AT_specification"):
            r = REF.search(value)
            if r:
                current[2] = int(r.group(1), 16)
        elif attr in ("DW_AT_low_pc", "DW_AT_ranges") and current[0] == "DW_TAG_subprogram":
            current[3] = True
            concrete.add(stack[-1][1])
        elif attr == "DW_AT_inline" and current[0] == "DW_TAG_subprogram":
            # 1 (inlined) and 3 (declared inline and inlined): the compiler
            # inlined it into at least one function of this object.
            number = re.match(r"(?:\(\w+\)\s*)?(\d+)", value)
            if number and number.group(1) in ("1", "3"):
                possibly.append(current)

    def linkage(die, hops=0):
        if die is None or hops > 8:
            return None
        if die[1] and die[1].startswith("_Z"):
            return die[1]
        if die[2] is not None:
            found = linkage(dies.get(die[2]), hops + 1)
            if found:
                return found
        return die[1]

    result = []
    recorded = set()
    for owner, children in inlined.items():
        name = linkage(dies[owner])
        if not name:
            continue
        if not name.startswith("_Z") and name != "main":
            # A function the compiler made (a coroutine's resume and
            # destroy parts) carries only its source name.
            name = "?" + name
        names = sorted({n for n in (linkage(dies.get(c[2])) for c in children) if n})
        recorded.update(names)
        if names:
            result.append((name, names))
    # A call site whose inlined body kept no instruction of its own (folded
    # into its caller's) gets no record: a function inlined here with no
    # record at all cannot be told unreached, so it counts as reached.
    unrecorded = sorted({n for n in (linkage(d) for d in possibly) if n and n not in recorded})
    return result, unrecorded


def base_name(demangled):
    """The function a demangled name stands for, without parameters: a lambda
    or a local class gives its enclosing function."""
    for prefix in THUNK_PREFIXES:
        if demangled.startswith(prefix):
            demangled = demangled[len(prefix):]
    depth = 0
    i = 0
    while i < len(demangled):
        if demangled.startswith("operator", i) and (i == 0 or not (demangled[i - 1].isalnum() or demangled[i - 1] == "_")):
            j = i + len("operator")
            if demangled.startswith("()", j):
                i = j + 2
                continue
            while j < len(demangled) and demangled[j] in "<>=!+-*/%^&|~[],":
                j += 1
            i = j
            continue
        if demangled.startswith("(anonymous namespace)", i):
            i += len("(anonymous namespace)")
            continue
        c = demangled[i]
        if c in "<{":
            depth += 1
        elif c in ">}":
            depth -= 1
        elif c == "(" and depth == 0:
            return base_name(demangled[:i])
        i += 1
    return demangled


def is_application(shown):
    """Whether a function belongs to the application rather than to a
    library whose template an application object instantiated."""
    if shown.startswith(APP_NAMESPACES) or shown.startswith("(anonymous namespace)::"):
        return True
    # A free function of the global namespace (a C callback, `main`).
    return "::" not in shown.split("<", 1)[0]


def demangle(names, params):
    names = sorted(names)
    if not names:
        return {}
    out = subprocess.run(["c++filt"] + ([] if params else ["-p"]), input="\n".join(names) + "\n",
                         stdout=subprocess.PIPE, text=True, check=True).stdout.split("\n")
    return dict(zip(names, out))


def is_test_source(path):
    base = os.path.basename(path)
    return base.endswith(("_test.cpp", "_test.cc")) or "/tests/" in f"/{path}"


def scan(args):
    root = os.path.realpath(args.source_root)
    sources = {}
    for entry in json.load(open(args.compile_commands)):
        output = entry.get("output")
        if not output:
            words = entry.get("arguments") or entry.get("command", "").split()
            output = next((words[k + 1] for k, w in enumerate(words[:-1]) if w == "-o"), None)
        if not output:
            continue
        obj = os.path.realpath(os.path.join(entry["directory"], output))
        src = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        sources[obj] = os.path.relpath(src, root) if src.startswith(root + os.sep) else src

    program, modules = [], []
    for line in open(args.objects):
        kind, _, path = line.rstrip("\n").partition("\t")
        if not path:
            continue
        path = os.path.realpath(path)
        (program if kind == "program" else modules).append(path)
    modules = [p for p in dict.fromkeys(modules) if p not in set(program)]
    paths = program + modules

    with ProcessPoolExecutor(max_workers=args.jobs) as pool:
        objects = list(pool.map(read_object, paths, chunksize=8))
    source_of = [sources.get(o["path"], o["path"]) for o in objects]
    app = [not is_test_source(s) for s in source_of]

    # The link: the program's objects, then every module object that
    # defines a symbol a linked object needs (a strong definition first).
    providers = collections.defaultdict(list)
    for i, o in enumerate(objects):
        for name, (_sec, strong) in o["defined"].items():
            providers[name].append((not strong, i))
    for v in providers.values():
        v.sort()
    linked = set(range(len(program)))
    # What the executable exports is linked and reached: the shared
    # libraries it loads call it by name (an interposed library function,
    # a symbol the link was told to keep).
    exported = exported_names(args.program) if args.program else set()
    for name in exported:
        for _weak, i in providers.get(name, ())[:1]:
            linked.add(i)
    defined_names = set()
    for i in linked:
        defined_names.update(objects[i]["defined"])
    pending = list(linked)
    while pending:
        i = pending.pop()
        for name in objects[i]["undefined"]:
            if name in defined_names or name not in providers:
                continue
            pick = providers[name][0][1]
            if pick not in linked:
                linked.add(pick)
                defined_names.update(objects[pick]["defined"])
                pending.append(pick)

    definitions = collections.defaultdict(list)
    for i in linked:
        for name, (sec, _strong) in objects[i]["defined"].items():
            definitions[name].append((i, sec))

    reached = set()
    work = []

    def reach(node):
        if node not in reached:
            reached.add(node)
            work.append(node)

    for i in linked:
        for sec in objects[i]["roots"]:
            reach((i, sec))
    for i in range(len(program)):
        if "main" in objects[i]["defined"]:
            reach((i, objects[i]["defined"]["main"][0]))
    for name in exported:
        for node in definitions.get(name, ()):
            reach(node)
    while work:
        i, sec = work.pop()
        o = objects[i]
        for target in o["local_edges"].get(sec, ()):
            reach((i, target))
        for name in o["name_edges"].get(sec, ()):
            for node in definitions.get(name, ()):
                reach(node)

    # Functions inlined into reached functions are reached too.
    inline_objects = sorted(i for i in linked if app[i])
    with ProcessPoolExecutor(max_workers=args.jobs) as pool:
        inlining = list(pool.map(read_inlining, [objects[i]["path"] for i in inline_objects], chunksize=4))

    # A function is known by its demangled name with its parameters, so the
    # variants of one constructor or destructor (C1, C2, D1, D2 and the
    # unified one that inlining records) are one function; a function of
    # internal linkage also by its file.
    local_names = [set() for _ in objects]
    mangled = set()
    for i, o in enumerate(objects):
        for name, is_global, _sec, _comdat in o["functions"]:
            plain = CLONE_SUFFIX.sub("", name)
            mangled.add(plain)
            if not is_global:
                local_names[i].add(plain)
    for pairs, unrecorded in inlining:
        mangled.update(unrecorded)
        for owner, inlined in pairs:
            if not owner.startswith("?"):
                mangled.add(owner)
            mangled.update(inlined)
    full = demangle(mangled, params=True)
    short = demangle(mangled, params=False)

    def key(i, plain, is_global):
        name = full.get(plain, plain)
        return name if is_global else (source_of[i], name)

    def dwarf_key(i, plain):
        return key(i, plain, plain not in local_names[i])

    reached_keys = set()
    # The last part of each reached function's name, by object: a compiler
    # made function is reached when a function of its source name is.
    reached_tails = collections.defaultdict(set)
    for i, o in enumerate(objects):
        for name, is_global, sec, _comdat in o["functions"]:
            if (i, sec) in reached:
                plain = CLONE_SUFFIX.sub("", name)
                reached_keys.add(key(i, plain, is_global))
                reached_tails[i].add(base_name(short.get(plain, plain)).rsplit("::", 1)[-1])
    for i, (pairs, unrecorded) in zip(inline_objects, inlining):
        for name in unrecorded:
            reached_keys.add(dwarf_key(i, name))
        for owner, inlined in pairs:
            if owner.startswith("?"):
                owner_reached = owner[1:] in reached_tails[i]
            else:
                owner_reached = dwarf_key(i, owner) in reached_keys
            if owner_reached:
                reached_keys.update(dwarf_key(i, name) for name in inlined)

    reached_shown = set()
    shown_of_full = {}
    for plain in mangled:
        shown_of_full.setdefault(full.get(plain, plain), base_name(short.get(plain, plain)))
    for k in reached_keys:
        if isinstance(k, str):
            reached_shown.add((None, shown_of_full.get(k, k)))
        else:
            reached_shown.add((k[0], shown_of_full.get(k[1], k[1])))

    found = {}
    candidates = []
    for i, o in enumerate(objects):
        if not app[i]:
            continue
        for name, is_global, _sec, comdat in o["functions"]:
            plain = CLONE_SUFFIX.sub("", name)
            if key(i, plain, is_global) in reached_keys or plain.startswith(GENERATED):
                continue
            candidates.append((i, plain, is_global, comdat))
    # Which listed function each unreached section belongs to, so that each
    # line can name the unreached functions that call it.
    section_owner = {}
    # A function stands under the source of its first defining object.
    for i, plain, is_global, comdat in sorted(candidates, key=lambda c: source_of[c[0]]):
        readable = short.get(plain, plain)
        shown = base_name(readable)
        if comdat or "<" in shown or not is_application(shown):
            # Inline and template code is the header's: a copy the objects
            # carry but the program never calls is no function of its own
            # (its callers are listed when they are unreached).
            continue
        if shown != readable and ((None, shown) in reached_shown or (source_of[i], shown) in reached_shown):
            # A lambda or local class of a reached function: named itself.
            shown = readable
        ident = shown if is_global else (source_of[i], shown)
        if is_global:
            # A lambda's operator() is local to the file of its global
            # function: the function's line is the one to keep.
            found.pop((source_of[i], shown), None)
            found.setdefault(ident, (source_of[i], shown, False))
        elif shown not in found:
            found.setdefault(ident, (source_of[i], shown, True))
        else:
            ident = shown
        for name, _g, sec, _c in objects[i]["functions"]:
            if CLONE_SUFFIX.sub("", name) == plain:
                section_owner[(i, sec)] = ident

    # The callers among the listed functions: every unreached section that
    # names a section of another listed function.
    all_definitions = collections.defaultdict(list)
    for i, o in enumerate(objects):
        for name, (sec, _strong) in o["defined"].items():
            all_definitions[name].append((i, sec))
    callers = collections.defaultdict(set)
    for (i, sec), owner in section_owner.items():
        o = objects[i]
        targets = [(i, t) for t in o["local_edges"].get(sec, ())]
        for name in o["name_edges"].get(sec, ()):
            targets.extend(all_definitions.get(name, ()))
        for t in targets:
            callee = section_owner.get(t)
            if callee is not None and callee != owner:
                callers[callee].add(found[owner][1] if owner in found else str(owner))

    rows = sorted({(src, shown, local, ident) for ident, (src, shown, local) in found.items()})
    with open(args.out, "w", encoding="utf-8") as f:
        f.write(f"# linked objects {len(linked)} of {len(objects)}; reached sections {len(reached)}\n")
        for src, shown, local, ident in rows:
            called_by = "; ".join(sorted(callers.get(ident, ())))
            f.write(f"{src}\t{shown}\t{'local' if local else 'global'}\t{called_by}\n")
    return 0


def read_found(path):
    rows = []
    for line in open(path, encoding="utf-8"):
        if line.startswith("#") or not line.strip():
            continue
        src, shown, scope, *rest = line.rstrip("\n").split("\t")
        rows.append((src, shown, scope == "local"))
    return rows


def read_callers(path):
    """The listed functions that call each found function."""
    callers = {}
    for line in open(path, encoding="utf-8"):
        if line.startswith("#") or not line.strip():
            continue
        src, shown, _scope, *rest = line.rstrip("\n").split("\t")
        callers[(src, shown)] = [c for c in (rest[0].split("; ") if rest and rest[0] else [])]
    return callers


LIST_LINE = re.compile(r"^(\S+) (.+?) — (.+)$")


def read_list(path):
    entries = []
    problems = []
    for number, line in enumerate(open(path, encoding="utf-8"), 1):
        text = line.rstrip("\n")
        if not text.strip() or text.startswith("#"):
            continue
        m = LIST_LINE.match(text)
        if not m or m.group(3).strip() in ("", "(reason?)"):
            problems.append(f"{path}:{number}: not '<source> <function> — <reason>': {text}")
            continue
        entries.append((number, m.group(1), m.group(2), m.group(3)))
    return entries, problems


def match(found, entries):
    """Pairs found functions with list lines: a static function by its file
    and name, any other by its name."""
    by_name = collections.defaultdict(list)
    for e in entries:
        by_name[e[2]].append(e)
    unmatched_found, used = [], set()
    for src, shown, local in found:
        hit = None
        for e in by_name.get(shown, ()):
            if e[1] == src or not local:
                hit = e
                break
        if hit is None:
            unmatched_found.append((src, shown))
        else:
            used.add(hit[0])
    stale = [e for e in entries if e[0] not in used]
    return unmatched_found, stale, used


def check(args):
    found = read_found(args.found)
    entries, problems = read_list(args.list)
    new, stale, _ = match(found, entries)
    for p in problems:
        print(p)
    for src, shown in new:
        print(f"unreached by tovra-cal, without a line in {os.path.basename(args.list)} "
              f"(wire it into the program, or add the line with its reason): {src} {shown}")
    for number, src, shown, _reason in stale:
        print(f"{args.list}:{number}: reached by tovra-cal now, or gone: remove the line: {src} {shown}")
    print(f"{len(found)} unreached functions, {len(entries)} lines; {len(new)} new, {len(stale)} stale")
    return 1 if new or stale or problems else 0


def fill(args):
    found = read_found(args.found)
    entries, _ = read_list(args.list) if os.path.exists(args.list) else ([], [])
    notes = []
    if os.path.exists(args.list):
        for line in open(args.list, encoding="utf-8"):
            if line.startswith("#"):
                notes.append(line.rstrip("\n"))
            else:
                break
    reasons = {}
    for _n, src, shown, reason in entries:
        reasons[(src, shown)] = reason
        reasons.setdefault(shown, reason)
    callers = read_callers(args.found)
    with open(args.list, "w", encoding="utf-8") as f:
        for n in notes:
            f.write(n + "\n")
        if notes:
            f.write("\n")
        for src, shown, _local in sorted(found):
            reason = reasons.get((src, shown)) or reasons.get(shown)
            if not reason and callers.get((src, shown)):
                who = callers[(src, shown)]
                reason = "only " + ", ".join(who) + (" calls it" if len(who) == 1 else " call it")
            f.write(f"{src} {shown} — {reason or '(reason?)'}\n")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    s = sub.add_parser("scan")
    s.add_argument("--objects", required=True)
    s.add_argument("--compile-commands", required=True)
    s.add_argument("--source-root", required=True)
    s.add_argument("--out", required=True)
    s.add_argument("--program", help="the linked executable, whose exported symbols are reached")
    s.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    c = sub.add_parser("check")
    c.add_argument("found")
    c.add_argument("list")
    f = sub.add_parser("fill")
    f.add_argument("found")
    f.add_argument("list")
    args = parser.parse_args()
    return {"scan": scan, "check": check, "fill": fill}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
