#!/usr/bin/env python3
"""Draws the back-translation sample of one language (see TRANSLATING.md).

Usage: draw_sample.py <code> [seed]

Prints, per sampled row, the key (section/id, or m + message number), the
translation and the English note, never the English text: the reviewer
writes what the translation says before comparing it with the English.
"""
import random
import re
import sys
from pathlib import Path

DATA = Path(__file__).resolve().parent.parent / "data"
NUMBER = re.compile(r"\{(count|done|total|accepted|excluded)?\}")


def rows(path, columns):
    for line in path.read_text(encoding="utf-8").split("\n"):
        if line and not line.startswith("#"):
            yield line.split("\t", columns - 1)


def main():
    code = sys.argv[1]
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 20261217
    english = {f"{s}/{i}": (note, text) for s, i, _, note, text in rows(DATA / "en.tsv", 5)}
    translated = {f"{s}/{i}": text for s, i, _, text in rows(DATA / f"{code}.tsv", 4)}
    messages = {f"m{n}": text for n, _, text in rows(DATA / f"responses.{code}.tsv", 3)}
    picked = []
    for key, (note, text) in english.items():
        fragment = text != text.strip(" ") or text.startswith("\\n") or not (text[0].isalnum() or text[0] in "{")
        if NUMBER.search(text) or fragment:
            picked.append(key)
    longest = sorted(english, key=lambda k: len(english[k][1]), reverse=True)
    picked += [k for k in longest if k not in picked][:10]
    rest = [k for k in english if k not in picked]
    rng = random.Random(seed)
    rng.shuffle(rest)
    picked += rest[: max(0, 60 - len(picked))]
    message_keys = sorted(messages, key=lambda k: int(k[1:]))
    picked += rng.sample(message_keys, 10)
    for key in picked:
        text = messages[key] if key.startswith("m") else translated[key]
        note = "" if key.startswith("m") else english[key][0]
        print(f"{key}\t{text}\t{note}")


if __name__ == "__main__":
    main()
