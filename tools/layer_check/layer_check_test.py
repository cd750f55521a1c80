#!/usr/bin/env python3
"""The layer check on a small tree: it names each upward include and each
stand-in include outside a test, passes tests, generated headers and listed
exceptions, and fails on a file in no layer."""
import contextlib
import io
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import layer_check  # noqa: E402

FIXTURE = os.path.join(HERE, "fixture")


class LayerCheck(unittest.TestCase):
    def problems(self):
        return layer_check.check(FIXTURE, layer_check.read_layers(os.path.join(FIXTURE, "layers.txt")),
                                 layer_check.read_allowed(os.path.join(FIXTURE, "allowed.txt")))

    def test_names_every_fault_and_nothing_else(self):
        self.assertEqual(self.problems(), [
            "daxo/src/quorrel_base/low.hpp (base) includes quorrel_widgets/core/high.hpp (widgets)",
            "daxo/src/quorrel_unlisted/stray.hpp: in no layer (add its folder to layers.txt)",
            "shared/src/shell/top.hpp: includes the stand-in (standin/fake.hpp) outside a test",
        ])

    def test_exit_status(self):
        args = [sys.executable, os.path.join(HERE, "layer_check.py"), FIXTURE,
                "--layers", os.path.join(FIXTURE, "layers.txt"), "--allow", os.path.join(FIXTURE, "allowed.txt")]
        run = subprocess.run(args, capture_output=True, text=True)
        self.assertEqual(run.returncode, 1, run.stdout)
        self.assertIn("3 include(s) against the layers", run.stdout)

    def test_a_folder_listed_twice_is_refused(self):
        path = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"layers_twice_{os.getpid()}.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write("0 base daxo/src/a\n1 up daxo/src/a\n")
        try:
            with self.assertRaises(SystemExit) as raised, contextlib.redirect_stderr(io.StringIO()):
                layer_check.read_layers(path)
            self.assertIn("daxo/src/a is listed twice", str(raised.exception.code))
        finally:
            os.remove(path)


if __name__ == "__main__":
    unittest.main()
