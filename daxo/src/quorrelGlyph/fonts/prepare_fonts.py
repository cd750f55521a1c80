#!/usr/bin/python3
"""Turns the fetched font packages into the fifteen files the program embeds.

Usage: prepare_fonts.py <unpacked-packages-dir> <output-dir>

The Roboto families come as variable script slices; for each of the weights the
program uses (400, 500, 600, 700) every slice of the family found in the input
folder is instantiated as a static font at that weight and all are merged into
one file. The merged character map must hold every character of every slice,
or the preparation fails. The other families are copied (after WOFF2
decompression by the caller) as they are.
"""
import glob
import os
import sys

# Fixed timestamps in the written 'head' tables, so the same packages always
# give byte-identical files (checked against prepared.sha256).
os.environ["SOURCE_DATE_EPOCH"] = "1700000000"

from fontTools import merge, subset
from fontTools.ttLib import TTFont
from fontTools.varLib import instancer

WEIGHTS = (400, 500, 600, 700)

def slices_of(src_dir, prefix, style):
    """The family's slices in the folder, "latin" first, then by name."""
    tail = f"-wght-{style}.ttf"
    names = []
    for path in glob.glob(os.path.join(src_dir, f"{prefix}-*{tail}")):
        name = os.path.basename(path)[len(prefix) + 1:-len(tail)]
        # "roboto-mono-latin" also matches the "roboto" prefix: skip other families.
        if "-" in name and name not in ("latin-ext", "greek-ext", "cyrillic-ext"):
            continue
        names.append(name)
    if "latin" not in names:
        sys.exit(f"prepare_fonts: no latin slice of {prefix} ({style}) in {src_dir}")
    return ["latin"] + sorted(n for n in names if n != "latin")


def cmap_of(path):
    return set(TTFont(path).getBestCmap().keys())


def static_instance(src, weight, dst):
    font = TTFont(src)
    axes = {a.axisTag: a for a in font["fvar"].axes}
    location = {"wght": weight}
    for tag, axis in axes.items():
        if tag != "wght":
            location[tag] = axis.defaultValue
    inst = instancer.instantiateVariableFont(font, location, updateFontNames=False)
    inst["OS/2"].usWeightClass = weight
    inst.save(dst)


def keep_only(path, unicodes):
    """Subsets a slice instance to `unicodes` (with what its layout reaches)."""
    options = subset.Options()
    options.layout_features = ["*"]
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.notdef_outline = True
    options.glyph_names = False
    options.hinting = True
    font = TTFont(path)
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=sorted(unicodes))
    subsetter.subset(font)
    font.save(path)


def merge_files(files, dst):
    merger = merge.Merger()
    font = merger.merge(files)
    font.save(dst)


def build_roboto(src_dir, out_dir, prefix, style, out_prefix, work):
    slices = slices_of(src_dir, prefix, style)
    # Each character is taken from the first slice that carries it ("latin"
    # first): the slices repeat the basic Latin letters and some marks, and a
    # merged font with several glyphs for one character would draw it from
    # whichever slice the merge's substitutions happen to pick.
    own = []
    wanted = set()
    for part in slices:
        chars = cmap_of(os.path.join(src_dir, f"{prefix}-{part}-wght-{style}.ttf"))
        own.append(chars - wanted)
        wanted |= chars
    for weight in WEIGHTS:
        parts = []
        for k, part in enumerate(slices):
            if not own[k]:
                continue
            src = os.path.join(src_dir, f"{prefix}-{part}-wght-{style}.ttf")
            dst = os.path.join(work, f"{out_prefix}-{part}-{weight}.ttf")
            static_instance(src, weight, dst)
            if k > 0:
                keep_only(dst, own[k])
            parts.append(dst)
        merged = os.path.join(out_dir, f"{out_prefix}-{weight}.ttf")
        merge_files(parts, merged)
        missing = sorted(wanted - cmap_of(merged))
        if missing:
            listed = " ".join(f"U+{c:04X}" for c in missing[:20])
            sys.exit(f"prepare_fonts: {os.path.basename(merged)} lacks {len(missing)} characters of its slices: {listed}")


def main():
    src_dir, out_dir = sys.argv[1], sys.argv[2]
    work = os.path.join(out_dir, "work")
    os.makedirs(work, exist_ok=True)
    build_roboto(src_dir, out_dir, "roboto", "normal", "roboto", work)
    build_roboto(src_dir, out_dir, "roboto", "italic", "roboto-italic", work)
    build_roboto(src_dir, out_dir, "roboto-mono", "normal", "roboto-mono", work)


if __name__ == "__main__":
    main()
