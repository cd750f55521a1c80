#!/usr/bin/env python3
"""The doc path check on a small tree: the tree's map and module note pass
as written (code spans over a line end, {a,b}, *, <placeholder>, :line,
links with anchors, words that are no repository paths), and each stale
path planted in a copy of it, in a code span or in a link, in the map or in
a note, is named with its file and line and fails the run, and so is a
link to a heading that is not there."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import doc_paths  # noqa: E402

FIXTURE = os.path.join(HERE, "fixture")
MAP = "docs/architecture.md"
NOTE = "shared/src/core/veltan/README.md"


def run(root):
    return subprocess.run([sys.executable, os.path.join(HERE, "doc_paths.py"), root],
                          capture_output=True, text=True)


class DocPaths(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="doc_paths_")
        self.tree = os.path.join(self.root, "tree")
        shutil.copytree(FIXTURE, self.tree)

    def tearDown(self):
        shutil.rmtree(self.root)

    def plant(self, rel, text):
        with open(os.path.join(self.tree, rel), "a", encoding="utf-8") as f:
            f.write(text)

    def lines(self, rel):
        with open(os.path.join(self.tree, rel), encoding="utf-8") as f:
            return f.read().count("\n")

    def test_the_fixture_passes_and_every_kind_of_path_is_read(self):
        self.assertEqual(doc_paths.check(FIXTURE), [])
        run_clean = run(FIXTURE)
        self.assertEqual(run_clean.returncode, 0, run_clean.stdout)
        with open(os.path.join(FIXTURE, MAP), encoding="utf-8") as f:
            found = [(word, kind) for _, word, kind in doc_paths.paths_in(f.read())]
        self.assertEqual(found, [
            ("daxo/src/quorrel_base/wall_clock.hpp", "repo"),
            ("shared/src/core/veltan/sync/sync_engine.*", "repo"),
            ("bench/sync_bench.cpp", "repo"),
            ("shared/src/core/veltan/{client,sync}/", "repo"),
            ("scripts/run.sh", "repo"),
            ("shared/src/core/veltan/sync/sync_engine.cpp", "repo"),
            ("shared/src/core/veltan/sync/sync_engine.<ext>", "repo"),
            ("CMakeLists.txt", "repo"),
            ("../shared/src/core/veltan/README.md", "link"),
            ("../shared/src/core/veltan/README.md#sync-sharedsrccoreveltansync", "link"),
            ("#fixture-map", "link"),
        ])

    def test_each_planted_stale_path_fails(self):
        base = self.lines(MAP)
        self.plant(MAP, "\nGone: `shared/src/core/veltan/sync/old_engine.cpp`, "
                        "`shared/src/core/veltan/{client,journal}/`,\n"
                        "`bench/gone_*.cpp`, `docs/gone.<ext>`, [gone](../bench/gone.md#top).\n"
                        "[renamed](../shared/src/core/veltan/README.md#sync) and [here](#gone-heading).\n")
        note_base = self.lines(NOTE)
        self.plant(NOTE, "\nMoved: `shared/src/core/veltan/sync/sync_engine.hpp` and\n"
                         "`shared/src/core/veltan/sync/sync_plan.hpp`; [up](../../../../../outside.md).\n")
        self.assertEqual(doc_paths.check(self.tree), [
            f"{MAP}:{base + 2}: shared/src/core/veltan/sync/old_engine.cpp does not exist",
            f"{MAP}:{base + 2}: shared/src/core/veltan/journal/ does not exist",
            f"{MAP}:{base + 3}: bench/gone_*.cpp does not exist",
            f"{MAP}:{base + 3}: docs/gone.<ext> does not exist",
            f"{MAP}:{base + 3}: ../bench/gone.md does not exist (link, read as bench/gone.md)",
            f"{MAP}:{base + 4}: ../shared/src/core/veltan/README.md#sync names no heading of {NOTE}",
            f"{MAP}:{base + 4}: #gone-heading names no heading of {MAP}",
            f"{NOTE}:{note_base + 3}: shared/src/core/veltan/sync/sync_plan.hpp does not exist",
            f"{NOTE}:{note_base + 3}: ../../../../../outside.md does not exist (link, read as ../outside.md)",
        ])
        failed = run(self.tree)
        self.assertEqual(failed.returncode, 1, failed.stdout)
        self.assertIn("9 path(s) in the notes that do not exist", failed.stdout)

    def test_a_readme_anywhere_under_the_code_is_read(self):
        os.makedirs(os.path.join(self.tree, "daxo/src/quorrel_base/more"))
        self.plant("daxo/src/quorrel_base/more/README.md", "See `daxo/src/quorrel_base/clock.hpp`.\n")
        self.assertEqual(doc_paths.check(self.tree), [
            "daxo/src/quorrel_base/more/README.md:1: daxo/src/quorrel_base/clock.hpp does not exist"])

    def test_the_other_notes_in_docs_are_read(self):
        self.plant("docs/testing.md", "# Testing\n\nThe clock: `daxo/src/quorrel_base/wall_clock.cpp`.\n")
        self.assertEqual(doc_paths.check(self.tree), [
            "docs/testing.md:3: daxo/src/quorrel_base/wall_clock.cpp does not exist"])

    def test_a_tree_without_the_map_fails(self):
        os.remove(os.path.join(self.tree, MAP))
        self.assertEqual(run(self.tree).returncode, 1)


if __name__ == "__main__":
    unittest.main()
