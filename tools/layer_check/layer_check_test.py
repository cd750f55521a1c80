#!/usr/bin/env python3
"""The layer check on a small tree: it names each upward include and each
stand-in include outside a test, passes tests, generated headers and listed
exceptions, and fails on a file in no layer. Each way of writing an include
(quoted, angle brackets, relative to the includer) and each way of linking a
CMake target is planted once against the layers and once within them, each
in a tree of its own."""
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


def run_check(files, allowed=""):
    """Exit status and output lines of the check on the small tree plus `files`."""
    with tempfile.TemporaryDirectory() as root:
            for rel, text in {**SMALL_TREE, **files}.items():
                os.makedirs(os.path.dirname(os.path.join(root, rel)) or root, exist_ok=True)
                with open(os.path.join(root, rel), "w", encoding="utf-8") as f:
                    f.write(text)
            layers = os.path.join(root, "layers.txt")
            with open(layers, "w", encoding="utf-8") as f:
                f.write(SMALL_LAYERS)
            allowed_path = os.path.join(root, "allowed.txt")
            with open(allowed_path, "w", encoding="utf-8") as f:
                f.write(allowed)
            run = subprocess.run([sys.executable, os.path.join(HERE, "layer_check.py"), root,
                                  "--layers", layers, "--allow", allowed_path], capture_output=True, text=True)
            return run.returncode, run.stdout.splitlines()


class IncludeForms(unittest.TestCase):
    def test_the_small_tree_holds(self):
        self.assertEqual(run_check({}), (0, ["layers hold"]))

    def test_each_form_of_include(self):
        for planted, line, expected in INCLUDE_CASES:
            with self.subTest(file=planted, include=line):
                status, out = run_check({planted: f"#pragma once\n{line}\n"})
                if expected is None:
                    self.assertEqual((status, out), (0, ["layers hold"]))
                else:
                    self.assertEqual((status, out[0]), (1, expected), out)
                    self.assertEqual(out[1:], ["1 include(s) against the layers (tools/layer_check/layers.txt)"])


# Each module folder of the small tree defines one library; each case below
# adds lines to one folder's CMakeLists.txt.
BASE_CMAKE = "daxo/src/quorrel_base/CMakeLists.txt"
WIDGETS_CMAKE = "daxo/src/quorrel_widgets/CMakeLists.txt"
SHELL_CMAKE = "shared/src/shell/CMakeLists.txt"
MODULES = {
    BASE_CMAKE: "daxo_module(NAME low SOURCES low.cpp)\n",
    WIDGETS_CMAKE: "daxo_module(NAME high SOURCES high.cpp DEPS low)\n",
    SHELL_CMAKE: "add_library(page STATIC page.cpp)\ntarget_link_libraries(page PUBLIC high)\n",
    "standin/src/CMakeLists.txt": "add_library(fake_standin STATIC fake.cpp)\n",
}

# (the CMakeLists.txt amended, the lines added, the one problem expected or None)
LINK_CASES = [
    (BASE_CMAKE, "target_link_libraries(low PUBLIC high)", f"{BASE_CMAKE}: low (base) links high (widgets)"),
    (BASE_CMAKE, "target_link_libraries(low\n  PRIVATE Threads::Threads\n  INTERFACE page)",
     f"{BASE_CMAKE}: low (base) links page (shell)"),
    (BASE_CMAKE, "daxo_module(NAME low2 SOURCES low2.cpp DEPS low high)",
     f"{BASE_CMAKE}: low2 (base) links high (widgets)"),
    (BASE_CMAKE, "daxo_module(NAME low2 SOURCES low2.cpp PRIVATE_DEPS page)",
     f"{BASE_CMAKE}: low2 (base) links page (shell)"),
    (WIDGETS_CMAKE, "target_link_libraries(low PUBLIC page)", f"{WIDGETS_CMAKE}: low (base) links page (shell)"),
    (SHELL_CMAKE, "target_link_libraries(page PRIVATE fake_standin)",
     f"{SHELL_CMAKE}: page (shell) links the stand-in (fake_standin) outside a test"),
    (SHELL_CMAKE, "target_link_libraries(page PUBLIC low Threads::Threads ${SOME_LIBRARY} $<TARGET_NAME:high>)", None),
    (BASE_CMAKE, "# target_link_libraries(low PUBLIC high)", None),
    (BASE_CMAKE, "daxo_test(NAME low_tests SOURCES low_test.cpp DEPS low page fake_standin)", None),
    (BASE_CMAKE, "add_library(low_test_support STATIC tests/support.cpp)\n"
                 "target_link_libraries(low_test_support PUBLIC page fake_standin)", None),
]


class Links(unittest.TestCase):
    def test_the_small_tree_holds(self):
        self.assertEqual(run_check(MODULES), (0, ["layers hold"]))

    def test_each_form_of_link(self):
        for cmake_file, lines, expected in LINK_CASES:
            with self.subTest(file=cmake_file, lines=lines):
                files = {**MODULES, cmake_file: MODULES[cmake_file] + lines + "\n"}
                status, out = run_check(files)
                if expected is None:
                    self.assertEqual((status, out), (0, ["layers hold"]))
                else:
                    self.assertEqual((status, out[0]), (1, expected), out)
                    self.assertEqual(out[1:], ["1 link(s) against the layers (tools/layer_check/layers.txt)"])

    def test_a_listed_link_stays_and_counts_sum_up(self):
        files = {**MODULES, BASE_CMAKE: MODULES[BASE_CMAKE] + "target_link_libraries(low PUBLIC high page)\n",
                 LOW: '#pragma once\n#include "quorrel_widgets/high.hpp"\n'}
        status, out = run_check(files, allowed="low high the one named exception\n")
        self.assertEqual((status, out), (1, [
            f"{LOW} (base) includes quorrel_widgets/high.hpp (widgets)",
            f"{BASE_CMAKE}: low (base) links page (shell)",
            "1 include(s) and 1 link(s) against the layers (tools/layer_check/layers.txt)"]))


if __name__ == "__main__":
    unittest.main()
