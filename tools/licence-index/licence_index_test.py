#!/usr/bin/env python3
"""Checks of the licence index generator against the built program and small
fixtures. Arguments: the built binary, the build's licence-index folder."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
GENERATOR = os.path.join(HERE, "licence_index.py")
TABLE = os.path.join(ROOT, "daxo/src/quorrel_base/runtime_libraries.def")
BINARY = None
BUILT = None


def run(out_dir, *extra, binary=None, table=TABLE, fonts=None, icons=None):
    args = [sys.executable, GENERATOR, "--binary", binary or BINARY, "--runtime-table", table,
            "--own-dir", ROOT, "--own-dir", os.path.dirname(BUILT),
            "--overrides", os.path.join(HERE, "overrides.tsv"),
            "--cache", os.path.join(BUILT, "dpkg-cache.json"),
            "--index", os.path.join(out_dir, "index.json"), "--notices", os.path.join(out_dir, "notices.txt")]
    if fonts:
        args += ["--fonts", fonts]
    if icons:
        args += ["--icons", icons]
    return subprocess.run(args + list(extra), capture_output=True, text=True)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class BuiltIndex(unittest.TestCase):
    """The index the build embedded in the program."""

    @classmethod
    def setUpClass(cls):
        cls.index = read(os.path.join(BUILT, "index.json"))
        cls.notices = read(os.path.join(BUILT, "notices.txt"))
        cls.entries = json.loads(cls.index.decode("utf-8"))

    def test_writer_shape_is_pythons_dumps(self):
        again = json.dumps(self.entries, ensure_ascii=False, separators=(", ", ": ")) + "\n"
        self.assertEqual(again.encode("utf-8"), self.index)
        self.assertEqual(self.index.count(b"\n"), 1)
        for entry in self.entries:
            self.assertEqual(list(entry), ["name", "licence", "source", "notices"])

    def test_sorted_by_lower_cased_name_and_every_entry_has_a_licence(self):
        names = [e["name"] for e in self.entries]
        self.assertEqual(names, sorted(names, key=lambda n: (n.lower(), n)))
        for entry in self.entries:
            self.assertTrue(entry["licence"].strip(), entry["name"])
            self.assertTrue(entry["source"].startswith("http"), entry["name"])
            self.assertTrue(entry["notices"], entry["name"])

    def test_ranges_lie_inside_the_notices_on_character_boundaries(self):
        def boundary(at):
            return at == len(self.notices) or (self.notices[at] & 0xC0) != 0x80

        distinct = set()
        for entry in self.entries:
            for offset, length in entry["notices"]:
                self.assertGreater(length, 0)
                self.assertLessEqual(offset + length, len(self.notices), entry["name"])
                self.assertTrue(boundary(offset) and boundary(offset + length), entry["name"])
                self.notices[offset:offset + length].decode("utf-8")
                distinct.add((offset, length))
        # Shared texts are stored once: the slices cover the text exactly, without overlap.
        covered = sorted(distinct)
        end = 0
        for offset, length in covered:
            self.assertEqual(offset, end)
            end = offset + length
        self.assertEqual(end, len(self.notices))

    def test_covers_what_the_program_links_opens_and_embeds(self):
        names = " ".join(e["name"] for e in self.entries)
        for part in ["libsdl2-2.0-0 ", "libc6 ", "libcurl", "librsvg2-2 ", "libvulkan1 ", "libegl1 ",
                     "libboost1.74-dev ", "nlohmann-json3-dev ", "@fontsource-variable/roboto ",
                     "@material-symbols/svg-400 ", "simple-icons ", "tovra.cal habit suggestion pictures "]:
            self.assertIn(part, names + " ")
        for left_out in ["libgtest", "libbenchmark", "libphonenumber", "httplib"]:
            self.assertNotIn(left_out, names)


class Generator(unittest.TestCase):
    def test_two_runs_give_identical_bytes(self):
        with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
            fonts = os.path.join(ROOT, "daxo/src/quorrelGlyph/fonts/pins.txt")
            for out in (a, b):
                result = run(out, fonts=fonts)
                self.assertEqual(result.returncode, 0, result.stderr)
            for name in ("index.json", "notices.txt"):
                self.assertEqual(read(os.path.join(a, name)), read(os.path.join(b, name)))

    def test_a_component_without_a_licence_fails_naming_it(self):
        with tempfile.TemporaryDirectory() as d:
            os.mkdir(os.path.join(d, "licences"))
            with open(os.path.join(d, "licences", "odd.txt"), "w") as f:
                f.write("All rights reserved.\n")
            with open(os.path.join(d, "pins.txt"), "w") as f:
                f.write("# name\tversion\tsha256\tlicence\n@example/odd-font\t1.0.0\t00\tlicences/odd.txt\n"
                        "@example/no-file\t2.0.0\t00\tlicences/absent.txt\n")
            result = run(d, fonts=os.path.join(d, "pins.txt"))
            self.assertEqual(result.returncode, 1)
            self.assertIn("no licence for @example/odd-font 1.0.0", result.stderr)
            self.assertFalse(os.path.exists(os.path.join(d, "index.json")))

            # A library the program opens itself must be installed.
            with open(os.path.join(d, "table.def"), "w") as f:
                f.write('DAXO_RUNTIME_LIBRARY(gone, "libdaxo-no-such-library.so.9", program)\n'
                        'DAXO_RUNTIME_LIBRARY(maybe, "libdaxo-optional.so.1", dependency)\n')
            result = run(d, table=os.path.join(d, "table.def"))
            self.assertEqual(result.returncode, 1)
            self.assertIn("libdaxo-no-such-library.so.9 is not installed", result.stderr)

            # A file no package owns has no licence either.
            result = run(d, "--compiled-in", os.path.join(d, "licences", "odd.txt"))
            self.assertEqual(result.returncode, 1)
            self.assertIn("no package owns " + os.path.join(d, "licences", "odd.txt"), result.stderr)

    def test_our_own_art_carries_its_notice_files_and_a_missing_one_fails(self):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "NOTICE"), "w", encoding="utf-8") as f:
                f.write("Drawn for us.\n")
            table = os.path.join(d, "licence.tsv")
            with open(table, "w") as f:
                f.write("# name\tlicence\tsource\tnotices\n"
                        "our pictures\tCC0-1.0\thttps://tovra.example\tNOTICE,/usr/share/common-licenses/CC0-1.0\n")
            result = run(d, "--art", table)
            self.assertEqual(result.returncode, 0, result.stderr)
            entries = json.loads(read(os.path.join(d, "index.json")))
            art = [e for e in entries if e["name"] == "our pictures"]
            self.assertEqual(len(art), 1)
            self.assertEqual(art[0]["licence"], "CC0-1.0")
            notices = read(os.path.join(d, "notices.txt"))
            texts = [notices[o:o + n] for o, n in art[0]["notices"]]
            self.assertEqual(texts[0], b"Drawn for us.\n")
            self.assertEqual(texts[1], read("/usr/share/common-licenses/CC0-1.0"))

            with open(table, "w") as f:
                f.write("our pictures\tCC0-1.0\thttps://tovra.example\tNOTICE,ABSENT\n")
            result = run(d, "--art", table)
            self.assertEqual(result.returncode, 1)
            self.assertIn("no licence for our pictures", result.stderr)

    def test_identical_licence_texts_are_stored_once(self):
        with tempfile.TemporaryDirectory() as d:
            os.mkdir(os.path.join(d, "licences"))
            text = "Copyright Ünïcode Authors\n\nThis Font Software is licensed under the SIL Open Font License, Version 1.1.\n"
            for name in ("a.txt", "b.txt"):
                with open(os.path.join(d, "licences", name), "w", encoding="utf-8") as f:
                    f.write(text)
            with open(os.path.join(d, "pins.txt"), "w") as f:
                f.write("zeta-font\t1\t00\tlicences/a.txt\nAlpha-font\t2\t00\tlicences/b.txt\n")
            result = run(d, fonts=os.path.join(d, "pins.txt"))
            self.assertEqual(result.returncode, 0, result.stderr)
            entries = json.loads(read(os.path.join(d, "index.json")))
            fonts = [e for e in entries if e["name"] in ("Alpha-font 2", "zeta-font 1")]
            self.assertEqual([e["name"] for e in fonts], ["Alpha-font 2", "zeta-font 1"])
            self.assertEqual(fonts[0]["notices"], fonts[1]["notices"])
            self.assertEqual(fonts[0]["licence"], "OFL-1.1")
            offset, length = fonts[0]["notices"][0]
            self.assertEqual(read(os.path.join(d, "notices.txt"))[offset:offset + length], text.encode("utf-8"))


if __name__ == "__main__":
    BINARY, BUILT = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
