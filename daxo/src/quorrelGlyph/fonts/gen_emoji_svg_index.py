#!/usr/bin/python3
"""Builds the per-glyph index of the colour emoji face's SVG documents.

Usage: gen_emoji_svg_index.py <emoji.ttf> <out.bin> <out-constants.hpp>

For every glyph element (a `g` whose id is "glyph<N>") the index lists the byte
ranges of the face file that make up its drawing: first the definitions the
element needs (elements it references through xlink:href or url(#...), directly
or through other referenced definitions, leaving out what the element defines
itself), in file order, each once; last the glyph element itself.

Binary layout (little-endian):
  u32 entry_count, u32 range_count
  entry_count x { u16 glyph_id, u16 reserved, u32 first_range, u32 range_count }
  range_count x { u32 start, u32 end }
"""
import re
import struct
import sys

TAG_RE = re.compile(rb"<(/?)([A-Za-z_][\w:.-]*)((?:[^>\"']|\"[^\"]*\"|'[^']*')*?)(/?)>")
ID_RE = re.compile(rb"""\bid\s*=\s*["']([^"']*)["']""")
HREF_RE = re.compile(rb"""xlink:href\s*=\s*["']#([^"']*)["']""")
URL_RE = re.compile(rb"""url\(\s*#([^)\s]*)\s*\)""")


def sfnt_table(data, tag):
    num = struct.unpack_from(">H", data, 4)[0]
    for i in range(num):
        t, _, off, length = struct.unpack_from(">4sIII", data, 12 + 16 * i)
        if t == tag:
            return off, length
    raise SystemExit("no SVG table")


def parse_document(doc, base):
    """Elements of one document: list of dicts with start, end, id, refs, children."""
    elems = []
    stack = []
    for m in TAG_RE.finditer(doc):
        closing, name, attrs, selfclose = m.group(1), m.group(2), m.group(3), m.group(4)
        if closing:
            idx = stack.pop()
            elems[idx]["end"] = base + m.end()
            continue
        ident = ID_RE.search(attrs)
        refs = HREF_RE.findall(attrs) + URL_RE.findall(attrs)
        elem = {"start": base + m.start(), "end": base + m.end(), "id": ident.group(1) if ident else None,
                "refs": refs, "parent": stack[-1] if stack else None, "children": []}
        elems.append(elem)
        idx = len(elems) - 1
        if elem["parent"] is not None:
            elems[elem["parent"]]["children"].append(idx)
        if not selfclose:
            stack.append(idx)
    if stack:
        raise SystemExit("unbalanced SVG document at %d" % base)
    return elems


def subtree(elems, idx):
    out = [idx]
    i = 0
    while i < len(out):
        out.extend(elems[out[i]]["children"])
        i += 1
    return out


def main():
    font_path, out_bin, out_hpp = sys.argv[1], sys.argv[2], sys.argv[3]
    data = open(font_path, "rb").read()
    table_off, _ = sfnt_table(data, b"SVG ")
    doc_list = table_off + struct.unpack_from(">I", data, table_off + 2)[0]
    count = struct.unpack_from(">H", data, doc_list)[0]
    seen_docs = set()
    glyph_ranges = {}
    for i in range(count):
        _, _, off, length = struct.unpack_from(">HHII", data, doc_list + 2 + 12 * i)
        start = doc_list + off
        if start in seen_docs:
            continue
        seen_docs.add(start)
        doc = data[start:start + length]
        if doc[:2] == b"\x1f\x8b":
            raise SystemExit("compressed SVG documents are not expected in this face")
        elems = parse_document(doc, start)
        by_id = {}
        for idx, e in enumerate(elems):
            if e["id"] is not None and e["id"] not in by_id:
                by_id[e["id"]] = idx
        for idx, e in enumerate(elems):
            ident = e["id"]
            if ident is None or not ident.startswith(b"glyph") or not ident[5:].isdigit():
                continue
            gid = int(ident[5:])
            own = set(subtree(elems, idx))
            needed = set()
            pending = [r for j in own for r in elems[j]["refs"]]
            while pending:
                ref = pending.pop()
                target = by_id.get(ref)
                if target is None or target in own or target in needed:
                    continue
                needed.add(target)
                for j in subtree(elems, target):
                    pending.extend(elems[j]["refs"])
            # A needed element nested inside another needed element is carried by its ancestor.
            top = []
            for t in needed:
                p = elems[t]["parent"]
                nested = False
                while p is not None:
                    if p in needed:
                        nested = True
                        break
                    p = elems[p]["parent"]
                if not nested:
                    top.append(t)
            ranges = [(elems[t]["start"], elems[t]["end"]) for t in sorted(top, key=lambda t: elems[t]["start"])]
            ranges.append((e["start"], e["end"]))
            glyph_ranges[gid] = ranges
    gids = sorted(glyph_ranges)
    entries = bytearray()
    ranges = bytearray()
    total = 0
    longest = 0
    for gid in gids:
        rs = glyph_ranges[gid]
        entries += struct.pack("<HHII", gid, 0, total, len(rs))
        for s, e in rs:
            ranges += struct.pack("<II", s, e)
        total += len(rs)
        longest = max(longest, len(rs))
    with open(out_bin, "wb") as f:
        f.write(struct.pack("<II", len(gids), total))
        f.write(entries)
        f.write(ranges)
    with open(out_hpp, "w") as f:
        f.write("// Generated from the embedded colour emoji face by gen_emoji_svg_index.py.\n")
        f.write("#pragma once\n\n#include <cstddef>\n#include <cstdint>\n\n")
        f.write("namespace daxo::quorrel_glyph::svg_source {\n\n")
        f.write("inline constexpr std::size_t kEmojiFaceBytes = %d;\n" % len(data))
        f.write("inline constexpr std::size_t kEntryCount = %d;\n" % len(gids))
        f.write("inline constexpr std::uint16_t kFirstGlyph = %d;\n" % gids[0])
        f.write("inline constexpr std::uint16_t kLastGlyph = %d;\n" % gids[-1])
        f.write("inline constexpr std::size_t kRangeCount = %d;\n" % total)
        f.write("inline constexpr std::size_t kLongestRangeList = %d;\n" % longest)
        f.write("\n}  // namespace daxo::quorrel_glyph::svg_source\n")


if __name__ == "__main__":
    main()
