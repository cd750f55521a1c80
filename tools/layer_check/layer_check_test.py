#!/usr/bin/env python3
"""The layer check on a small tree: it names each upward include and each
stand-in include outside a test, passes tests, generated headers and listed
exceptions, and fails on a file in no layer. Each way of writing an include
(quoted, angle brackets, relative to the includer) is planted once against
the layers and once within them, each in a tree of its own."""
import contextlib
import io
import os
import subprocess
import sys
import tempfile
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


# A tree of three layers; each case below adds one file to it.
SMALL_LAYERS = "0 base daxo/src/quorrel_base\n3 widgets daxo/src/quorrel_widgets\n9 shell shared/src/shell\n"
SMALL_TREE = {
    "daxo/src/quorrel_base/other.hpp": "#pragma once\n",
    "daxo/src/quorrel_widgets/high.hpp": "#pragma once\n",
    "shared/src/shell/top.hpp": "#pragma once\n",
    "standin/src/standin/fake.hpp": "#pragma once\n",
    "outside.hpp": "#pragma once\n",
}

LOW = "daxo/src/quorrel_base/low.hpp"
MID = "daxo/src/quorrel_widgets/mid.hpp"
SHELL = "shared/src/shell/page.hpp"

# (the planted file, its include line, the one problem expected or None)
INCLUDE_CASES = [
    # quoted
    (LOW, '#include "quorrel_widgets/high.hpp"', f"{LOW} (base) includes quorrel_widgets/high.hpp (widgets)"),
    (LOW, '#include "shell/top.hpp"', f"{LOW} (base) includes shell/top.hpp (shell)"),
    (LOW, '#include "quorrel_base/../quorrel_widgets/high.hpp"',
     f"{LOW} (base) includes quorrel_base/../quorrel_widgets/high.hpp (widgets)"),
    (SHELL, '#include "standin/fake.hpp"', f"{SHELL}: includes the stand-in (standin/fake.hpp) outside a test"),
    (MID, '#include "quorrel_base/other.hpp"', None),
    (LOW, '#include "generated/not_in_the_tree.hpp"', None),
    # angle brackets
    (LOW, "#include <quorrel_widgets/high.hpp>", f"{LOW} (base) includes <quorrel_widgets/high.hpp> (widgets)"),
    (LOW, "#include <shell/top.hpp>", f"{LOW} (base) includes <shell/top.hpp> (shell)"),
    (SHELL, "#include <standin/fake.hpp>", f"{SHELL}: includes the stand-in (<standin/fake.hpp>) outside a test"),
    (MID, "#include <quorrel_base/other.hpp>", None),
    (LOW, "#include <vector>", None),
    (LOW, "#include <vulkan/vulkan.h>", None),
    # relative to the including file
    (LOW, '#include "../quorrel_widgets/high.hpp"', f"{LOW} (base) includes ../quorrel_widgets/high.hpp (widgets)"),
    (LOW, '#include "../../../shared/src/shell/top.hpp"',
     f"{LOW} (base) includes ../../../shared/src/shell/top.hpp (shell)"),
    (SHELL, '#include "../../../standin/src/standin/fake.hpp"',
     f"{SHELL}: includes the stand-in (../../../standin/src/standin/fake.hpp) outside a test"),
    (MID, '#include "../quorrel_base/other.hpp"', None),
    (LOW, '#include "other.hpp"', None),
    (SHELL, '#include "../../../daxo/src/quorrel_widgets/high.hpp"', None),
    (LOW, '#include "../../../outside.hpp"', None),
]


class IncludeForms(unittest.TestCase):
    def run_check(self, files):
        with tempfile.TemporaryDirectory() as root:
            for rel, text in {**SMALL_TREE, **files}.items():
                os.makedirs(os.path.dirname(os.path.join(root, rel)) or root, exist_ok=True)
                with open(os.path.join(root, rel), "w", encoding="utf-8") as f:
                    f.write(text)
            layers = os.path.join(root, "layers.txt")
            with open(layers, "w", encoding="utf-8") as f:
                f.write(SMALL_LAYERS)
            allowed = os.path.join(root, "allowed.txt")
            open(allowed, "w", encoding="utf-8").close()
            run = subprocess.run([sys.executable, os.path.join(HERE, "layer_check.py"), root,
                                  "--layers", layers, "--allow", allowed], capture_output=True, text=True)
            return run.returncode, run.stdout.splitlines()

    def test_the_small_tree_holds(self):
        self.assertEqual(self.run_check({}), (0, ["layers hold"]))

    def test_each_form_of_include(self):
        for planted, line, expected in INCLUDE_CASES:
            with self.subTest(file=planted, include=line):
                status, out = self.run_check({planted: f"#pragma once\n{line}\n"})
                if expected is None:
                    self.assertEqual((status, out), (0, ["layers hold"]))
                else:
                    self.assertEqual((status, out[0]), (1, expected), out)
                    self.assertEqual(out[1:], ["1 include(s) against the layers (tools/layer_check/layers.txt)"])


if __name__ == "__main__":
    unittest.main()
