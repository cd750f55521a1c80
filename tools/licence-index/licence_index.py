#!/usr/bin/env python3
"""Builds the licence index and notice text of the program from what the build
really links, opens and embeds.

  * linked: the DT_NEEDED closure of the built binary;
  * opened at run time: every library of quorrel_base/runtime_libraries.def and
    its own closure ("program" ones must exist, "dependency" ones count when
    the build machine has them);
  * compiled in: files of the header-only and static libraries the program's
    targets use (CMake passes their package files);
  * embedded: the glyph engine's font packages (pins.txt, licences/), the
    icon packages of icons.tsv with their licence files, and our own
    artwork of the art tables (licence.tsv: a component per row with its
    licence, source and notice files).

A Debian file is named by its package and version (dpkg -S, dpkg-query); its
licence is the DEP-5 License of the "Files: *" stanza or a row of the reviewed
override table; its notices are the copyright file and the common-licence
texts it refers to. Identical texts are stored once; entries are sorted by
lower-cased name; the output is byte-identical from run to run. A component
without a licence fails the run, naming it. dpkg answers are cached per file
in the build tree, dropped when the dpkg database changes.
"""

import argparse
import json
import os
import re
import subprocess
import sys

COMMON_LICENCES = "/usr/share/common-licenses/"
DEFAULT_DIRS = ["/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64", "/lib", "/usr/lib"]
DPKG_STATUS = "/var/lib/dpkg/status"

# Phrases that identify the licence of an npm asset's licence file, checked in
# order; a file none of them matches fails the run unless overridden.
LICENCE_PHRASES = [
    ("SIL Open Font License, Version 1.1", "OFL-1.1"),
    ("Apache License", "Apache-2.0"),
    ("CC0 1.0 Universal", "CC0-1.0"),
    ("Permission is hereby granted, free of charge", "MIT"),
]


class Failure(Exception):
    pass


def read_text(path):
    with open(path, "rb") as f:
        data = f.read()
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return data.decode("latin-1")


# ----- run-time table and ELF closure --------------------------------------

TABLE_ROW = re.compile(r'^DAXO_RUNTIME_LIBRARY\(\s*(\w+)\s*,\s*"([^"]+)"\s*,\s*(program|dependency)\s*\)\s*$')


def read_runtime_table(path):
    rows = []
    for number, line in enumerate(read_text(path).splitlines(), 1):
        stripped = line.strip()
        if not stripped or stripped.startswith("//"):
            continue
        match = TABLE_ROW.match(stripped)
        if not match:
            raise Failure(f"{path}:{number}: not a run-time library row: {stripped}")
        rows.append((match.group(2), match.group(3)))
    return rows


def dynamic_section(path):
    out = subprocess.run(["readelf", "-d", "-W", path], capture_output=True, text=True)
    if out.returncode != 0:
        raise Failure(f"readelf cannot read {path}: {out.stderr.strip()}")
    needed, runpath = [], []
    for line in out.stdout.splitlines():
        match = re.search(r"\((NEEDED|RUNPATH|RPATH)\)\s+.*\[(.*)\]", line)
        if not match:
            continue
        if match.group(1) == "NEEDED":
            needed.append(match.group(2))
        else:
            origin = os.path.dirname(os.path.abspath(path))
            runpath += [d.replace("$ORIGIN", origin) for d in match.group(2).split(":") if d]
    return needed, runpath


def loader_cache():
    out = subprocess.run(["ldconfig", "-p"], capture_output=True, text=True)
    found = {}
    for line in out.stdout.splitlines():
        match = re.match(r"\s*(\S+) \(([^)]*)\) => (\S+)", line)
        if match and "x86-64" in match.group(2):
            found.setdefault(match.group(1), match.group(3))
    return found


class Closure:
    def __init__(self, own_dirs):
        self.own_dirs = [os.path.realpath(d) + os.sep for d in own_dirs]
        self.cache = loader_cache()
        self.files = set()  # resolved paths outside our own tree
        self.seen = set()

    def resolve(self, soname, runpath):
        for d in runpath + DEFAULT_DIRS:
            candidate = os.path.join(d, soname)
            if os.path.exists(candidate):
                return candidate
        return self.cache.get(soname)

    def own(self, path):
        real = os.path.realpath(path)
        return any(real.startswith(d) for d in self.own_dirs)

    def add(self, path, runpath=()):
        real = os.path.realpath(path)
        if real in self.seen:
            return
        self.seen.add(real)
        if not self.own(real):
            self.files.add(real)
        needed, own_runpath = dynamic_section(real)
        for soname in needed:
            target = self.resolve(soname, own_runpath + list(runpath))
            if target is None:
                raise Failure(f"{real} needs {soname}, which is not found")
            self.add(target, own_runpath)


# ----- dpkg, cached ----------------------------------------------------------

class Dpkg:
    def __init__(self, cache_path):
        self.cache_path = cache_path
        stamp = str(os.stat(DPKG_STATUS).st_mtime_ns) if os.path.exists(DPKG_STATUS) else "none"
        self.data = {"stamp": stamp, "files": {}, "packages": {}}
        if cache_path and os.path.exists(cache_path):
            try:
                with open(cache_path, encoding="utf-8") as f:
                    old = json.load(f)
                if old.get("stamp") == stamp:
                    self.data = old
            except (OSError, ValueError):
                pass

    def save(self):
        if not self.cache_path:
            return
        os.makedirs(os.path.dirname(self.cache_path), exist_ok=True)
        temp = self.cache_path + ".tmp"
        with open(temp, "w", encoding="utf-8") as f:
            json.dump(self.data, f, sort_keys=True, indent=0)
        os.replace(temp, self.cache_path)

    @staticmethod
    def spellings(path):
        # dpkg knows a file by the path its package ships; with merged /usr a
        # library may be listed under /lib or /usr/lib.
        forms = [path]
        if path.startswith("/usr/"):
            forms.append(path[4:])
        else:
            forms.append("/usr" + path)
        return forms

    def packages_of(self, paths):
        files = self.data["files"]
        asked = sorted({form for p in paths if p not in files for form in self.spellings(p)})
        owners = {}
        if asked:
            out = subprocess.run(["dpkg", "-S"] + asked, capture_output=True, text=True)
            for line in out.stdout.splitlines():
                package, _, path = line.partition(": ")
                if path and "," not in package and not package.startswith("diversion"):
                    owners.setdefault(path.strip(), package.split(":")[0])
            for p in paths:
                if p not in files:
                    files[p] = next((owners[f] for f in self.spellings(p) if f in owners), None)
        return {p: files[p] for p in paths}

    def describe(self, packages):
        known = self.data["packages"]
        asked = sorted(p for p in set(packages) if p not in known)
        if asked:
            out = subprocess.run(
                ["dpkg-query", "-W", "-f", "${Package}\t${Version}\t${source:Package}\t${Homepage}\n"] + asked,
                capture_output=True, text=True)
            for line in out.stdout.splitlines():
                fields = line.split("\t")
                if len(fields) == 4:
                    known[fields[0]] = {"version": fields[1], "source": fields[2], "homepage": fields[3]}
        missing = [p for p in packages if p not in known]
        if missing:
            raise Failure("dpkg-query knows no package " + ", ".join(sorted(missing)))
        return {p: known[p] for p in packages}


# ----- DEP-5 copyright files -------------------------------------------------

def dep5_stanzas(text):
    stanzas, current, key = [], {}, None
    for line in text.splitlines():
        if not line.strip():
            if current:
                stanzas.append(current)
            current, key = {}, None
        elif line[0] in " \t":
            if key:
                current[key] += "\n" + line.strip()
        else:
            key, _, value = line.partition(":")
            key = key.strip().lower()
            current[key] = value.strip()
    if current:
        stanzas.append(current)
    return stanzas


def dep5_licence(text):
    """The licence of the "Files: *" stanza of a machine-readable copyright
    file, or None when the file is not one or has no such stanza."""
    # The first header field names the format ("Format:", or "Format-" and a
    # suffix in the older drafts of the machine-readable form).
    if not re.match(r"Format(-[A-Za-z]+)?:", text):
        return None, None
    stanzas = dep5_stanzas(text)
    header = stanzas[0] if stanzas else {}
    for stanza in stanzas:
        files = stanza.get("files", "").split()
        if files[:1] == ["*"] and stanza.get("license"):
            return stanza["license"].split("\n")[0].strip(), header.get("source")
    return None, header.get("source")


def referred_common_licences(text):
    names = []
    for match in re.finditer(re.escape(COMMON_LICENCES) + r"([A-Za-z0-9.+_-]+)", text):
        name = match.group(1).rstrip(".")
        path = COMMON_LICENCES + name
        if os.path.isfile(path) and path not in names:
            names.append(path)
    return names


def read_overrides(path):
    table = {}
    if not path:
        return table
    for number, line in enumerate(read_text(path).splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.split("\t")
        if len(fields) < 2 or not fields[1].strip():
            raise Failure(f"{path}:{number}: want <component>TAB<licence>[TAB<why>]")
        table[fields[0]] = fields[1].strip()
    return table


# ----- the components --------------------------------------------------------

def debian_components(paths, dpkg, overrides, components):
    owners = dpkg.packages_of(sorted(paths))
    unowned = sorted(p for p, owner in owners.items() if owner is None)
    if unowned:
        raise Failure("no package owns " + ", ".join(unowned) + " (no licence for it)")
    packages = sorted(set(owners.values()))
    described = dpkg.describe(packages)
    missing = []
    for package in packages:
        info = described[package]
        name = f"{package} {info['version']}"
        copyright_path = f"/usr/share/doc/{package}/copyright"
        if not os.path.isfile(copyright_path):
            missing.append(f"{name} ({copyright_path} is missing)")
            continue
        text = read_text(copyright_path)
        licence, upstream = dep5_licence(text)
        licence = overrides.get(package, licence)
        if not licence:
            missing.append(f"{name} (no Files: * licence in {copyright_path} and no override)")
            continue
        source = info["homepage"] or (upstream if upstream and upstream.startswith("http") else "") \
            or f"https://tracker.debian.org/pkg/{info['source'] or package}"
        notices = [text] + [read_text(p) for p in referred_common_licences(text)]
        components.append({"name": name, "licence": licence, "source": source, "notices": notices})
    if missing:
        raise Failure("no licence for " + "; ".join(missing))


def asset_licence(name, texts, overrides):
    if name in overrides:
        return overrides[name]
    for phrase, licence in LICENCE_PHRASES:
        if any(phrase in t for t in texts):
            return licence
    return None


def npm_component(name, version, texts, overrides, components):
    full = f"{name} {version}"
    licence = asset_licence(name, texts, overrides)
    if not texts or not licence:
        raise Failure(f"no licence for {full}")
    components.append({"name": full, "licence": licence,
                       "source": f"https://www.npmjs.com/package/{name}/v/{version}", "notices": texts})


def font_components(pins_path, overrides, components):
    folder = os.path.dirname(pins_path)
    for line in read_text(pins_path).splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.split("\t")
        if len(fields) < 4:
            raise Failure(f"{pins_path}: short row: {line}")
        path = os.path.join(folder, fields[3])
        texts = [read_text(path)] if os.path.isfile(path) else []
        npm_component(fields[0], fields[1], texts, overrides, components)


def icon_components(icons_path, overrides, components):
    folder = os.path.dirname(icons_path)
    packages = set()
    for line in read_text(icons_path).splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.split("\t")
        if len(fields) >= 8 and fields[6] != "-":
            packages.add((fields[6], fields[7]))
    for package, version in sorted(packages):
        package_dir = os.path.join(folder, package.replace("@", "").replace("/", "-"))
        names = sorted(n for n in os.listdir(package_dir)
                       if re.match(r"(LICEN[CS]E|COPYING|NOTICE|DISCLAIMER)", n, re.I)) \
            if os.path.isdir(package_dir) else []
        texts = [read_text(os.path.join(package_dir, n)) for n in names]
        npm_component(package, version, texts, overrides, components)


def art_components(table_path, components):
    """Our own artwork: name, SPDX licence, source address and the notice
    files (comma-separated; relative to the table's folder unless absolute),
    each of which must exist."""
    folder = os.path.dirname(table_path)
    for line in read_text(table_path).splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.split("\t")
        if len(fields) != 4 or not all(f.strip() for f in fields):
            raise Failure(f"{table_path}: a row needs a name, licence, source and notice files: {line}")
        name, licence, source, files = fields
        texts = []
        for notice in files.split(","):
            path = os.path.join(folder, notice.strip())
            if not os.path.isfile(path):
                raise Failure(f"no licence for {name}: {path} does not exist")
            texts.append(read_text(path))
        components.append({"name": name, "licence": licence, "source": source, "notices": texts})


# ----- output ----------------------------------------------------------------

def write_outputs(components, index_path, notices_path):
    components.sort(key=lambda c: (c["name"].lower(), c["name"]))
    names = [c["name"] for c in components]
    doubled = sorted({n for n in names if names.count(n) > 1})
    if doubled:
        raise Failure("components named twice: " + ", ".join(doubled))
    store, ranges = bytearray(), {}
    entries = []
    for c in components:
        notices = []
        for text in c["notices"]:
            data = text.encode("utf-8")
            if data not in ranges:
                ranges[data] = [len(store), len(data)]
                store += data
            notices.append(ranges[data])
        entries.append({"name": c["name"], "licence": c["licence"], "source": c["source"], "notices": notices})
    index = json.dumps(entries, ensure_ascii=False, separators=(", ", ": ")) + "\n"
    for path, data in ((index_path, index.encode("utf-8")), (notices_path, bytes(store))):
        temp = path + ".tmp"
        with open(temp, "wb") as f:
            f.write(data)
        os.replace(temp, path)
    return len(entries), len(index.encode("utf-8")), len(store)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--runtime-table", required=True)
    parser.add_argument("--own-dir", action="append", default=[], help="our own tree: its libraries are not components")
    parser.add_argument("--compiled-in", action="append", default=[], help="a file of a compiled-in library")
    parser.add_argument("--compiled-in-list", help="a file naming compiled-in files, one a line")
    parser.add_argument("--fonts", help="the glyph engine's pins.txt")
    parser.add_argument("--icons", help="the icon catalogue's icons.tsv")
    parser.add_argument("--art", action="append", default=[], help="a table of our own artwork")
    parser.add_argument("--overrides", help="the reviewed override table")
    parser.add_argument("--cache", help="dpkg answers, kept between runs")
    parser.add_argument("--index", required=True)
    parser.add_argument("--notices", required=True)
    args = parser.parse_args(argv)
    try:
        overrides = read_overrides(args.overrides)
        closure = Closure(args.own_dir)
        closure.add(args.binary)
        for soname, opener in read_runtime_table(args.runtime_table):
            path = closure.resolve(soname, [])
            if path is None:
                if opener == "program":
                    raise Failure(f"the run-time library {soname} is not installed")
                continue
            closure.add(path)
        files = set(closure.files)
        compiled_in = list(args.compiled_in)
        if args.compiled_in_list:
            compiled_in += [line for line in read_text(args.compiled_in_list).splitlines() if line.strip()]
        for path in compiled_in:
            if not os.path.exists(path):
                raise Failure(f"compiled-in file {path} does not exist")
            files.add(os.path.realpath(path))
        dpkg = Dpkg(args.cache)
        components = []
        debian_components(files, dpkg, overrides, components)
        dpkg.save()
        if args.fonts:
            font_components(args.fonts, overrides, components)
        if args.icons:
            icon_components(args.icons, overrides, components)
        for table in args.art:
            art_components(table, components)
        count, index_bytes, notice_bytes = write_outputs(components, args.index, args.notices)
    except Failure as failure:
        print(f"licence index: {failure}", file=sys.stderr)
        return 1
    print(f"licence index: {count} components, index {index_bytes} bytes, notices {notice_bytes} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
