#!/usr/bin/python3
"""Turns the fetched font packages into the fifteen files the program embeds.

Usage: prepare_fonts.py <unpacked-packages-dir> <output-dir>

The Roboto families come as variable script slices; for each of the weights the
program uses (400, 500, 600, 700) the slices are instantiated as static fonts at
that weight and merged into one file. The other families are copied (after
WOFF2 decompression by the caller) as they are.
"""
import os
import sys

# Fixed timestamps in the written 'head' tables, so the same packages always
# give byte-identical files (checked against prepared.sha256).
os.environ["SOURCE_DATE_EPOCH"] = "1700000000"

from fontTools import merge
from fontTools.ttLib import TTFont
from fontTools.varLib import instancer

WEIGHTS = (400, 500, 600, 700)
SLICES = ("latin", "latin-ext", "greek", "cyrillic")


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


def merge_files(files, dst):
    merger = merge.Merger()
    font = merger.merge(files)
    font.save(dst)


def build_roboto(src_dir, out_dir, prefix, style, out_prefix, work):
    for weight in WEIGHTS:
        parts = []
        for part in SLICES:
            src = os.path.join(src_dir, f"{prefix}-{part}-wght-{style}.ttf")
            dst = os.path.join(work, f"{out_prefix}-{part}-{weight}.ttf")
            static_instance(src, weight, dst)
            parts.append(dst)
        merge_files(parts, os.path.join(out_dir, f"{out_prefix}-{weight}.ttf"))


def main():
    src_dir, out_dir = sys.argv[1], sys.argv[2]
    work = os.path.join(out_dir, "work")
    os.makedirs(work, exist_ok=True)
    build_roboto(src_dir, out_dir, "roboto", "normal", "roboto", work)
    build_roboto(src_dir, out_dir, "roboto", "italic", "roboto-italic", work)
    build_roboto(src_dir, out_dir, "roboto-mono", "normal", "roboto-mono", work)


if __name__ == "__main__":
    main()
