#!/usr/bin/env python3
"""Draws the back-translation sample of one language's documents (About,
Privacy Policy, Terms and Conditions; see TRANSLATING.md, "The documents").

Usage: draw_document_sample.py <code> [seed]

Prints, per sampled piece, its key and its text in the language, never the
English: every heading and every sentence of About, every heading and every
bold lead of a list item ("Your account.") of the Privacy Policy and of the
Terms and Conditions, and of their other sentences a sample (8 of the
Privacy Policy, 6 of the Terms), drawn with the seed. Keys are <document>/<block> for a
whole block and <document>/<block>.<sentence> for one sentence, blocks
counted from 0 in document order (headings, paragraphs, list items), as the
documents' test counts them. The reviewer writes in English what each piece
says, then compares it with the English document.
"""
import random
import sys
from html.parser import HTMLParser
from pathlib import Path

TEXTS = Path(__file__).resolve().parents[2] / "shell" / "dialogs" / "documents" / "texts"
BLOCKS = {"h1", "h2", "h3", "p", "li"}
HEADINGS = {"h1", "h2", "h3"}
SAMPLE = {"about": None, "privacy": 8, "terms": 6}


class Blocks(HTMLParser):
    """The text of each block element, whether it is a heading, and the bold
    text it starts with."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.blocks = []
        self.open = None
        self.skip = 0

    def handle_starttag(self, tag, attrs):
        if tag in ("head", "style"):
            self.skip += 1
        elif tag in BLOCKS:
            self.open = [tag, "", None]
        elif tag == "b" and self.open and not self.open[1]:
            self.open[2] = ""

    def handle_endtag(self, tag):
        if tag in ("head", "style"):
            self.skip -= 1
        elif tag in BLOCKS and self.open:
            self.blocks.append((self.open[0] in HEADINGS, self.open[1], self.open[2]))
            self.open = None
        elif tag == "b" and self.open and self.open[2] == "":
            self.open[2] = self.open[1]

    def handle_data(self, data):
        if self.open and not self.skip:
            self.open[1] += data


def sentences(block):
    """A sentence ends at ".", "!", "?" or the danda followed by a blank."""
    out, start, i = [], 0, 0
    while i < len(block):
        end = i + 1 if block[i] in ".!?\u0964" else 0
        if end and end < len(block) and block[end] == " ":
            out.append(block[start:end])
            start = end + 1
        i += 1
    if start < len(block):
        out.append(block[start:])
    return out


def main():
    code = sys.argv[1]
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 20270107
    rng = random.Random(f"{code}/{seed}")
    for document, count in SAMPLE.items():
        parser = Blocks()
        parser.feed((TEXTS / code / f"{document}.html").read_text(encoding="utf-8"))
        pieces, pool = [], []
        for index, (heading, text, lead) in enumerate(parser.blocks):
            parts = sentences(text)
            if heading:
                pieces.append((f"{document}/{index}", text))
                continue
            for j, s in enumerate(parts):
                key = f"{document}/{index}.{j}"
                if count is None or (j == 0 and lead and s == lead.strip()):
                    pieces.append((key, s))
                else:
                    pool.append((key, s))
        if count is not None:
            drawn = set(rng.sample(range(len(pool)), min(count, len(pool))))
            pieces += [pool[i] for i in sorted(drawn)]
        for key, text in sorted(pieces, key=lambda p: [int(x) for x in p[0].split("/")[1].split(".")]):
            print(f"{key}\t{text}")


if __name__ == "__main__":
    main()
