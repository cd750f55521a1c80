#!/usr/bin/env python3
"""The unreached scan and check on a small program with known answers.

The fixture (fixture/) is compiled here the way the build compiles the
modules (-O2 -g1, a section per function and per datum): a program that
reaches a function (whose small helper the compiler inlines) and a class
through its vtable; a module object it links whose functions only an
unreached function calls (a static one, a lambda) or that only such a
function uses (a header's inline function, a library's template: these are
the header's and the library's, not listed); an object that joins the link
for a symbol an unreached function needs, whose static initialiser runs; an
object nothing needs; and an object whose function the program exports by
name for the shared libraries it loads.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "fixture")
TOOL = os.path.join(HERE, "unreached.py")
CXX = os.environ.get("CXX") or shutil.which("g++") or "c++"


class Scan(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="unreached-test-")
        commands = []
        objects = []
        for name, kind in (("program.cpp", "program"), ("shapes.cpp", "module"), ("pulled.cpp", "module"),
                           ("unlinked.cpp", "module"), ("exported.cpp", "module")):
            out = os.path.join(cls.tmp, name + ".o")
            args = [CXX, "-std=c++20", "-O2", "-g1", "-ffunction-sections", "-fdata-sections", "-c",
                    os.path.join(FIXTURE, name), "-o", out]
            subprocess.run(args, check=True)
            commands.append({"directory": cls.tmp, "file": os.path.join(FIXTURE, name), "output": out,
                             "arguments": args})
            objects.append(f"{kind}\t{out}")
        cls.compile_commands = os.path.join(cls.tmp, "compile_commands.json")
        with open(cls.compile_commands, "w") as f:
            json.dump(commands, f)
        cls.objects = os.path.join(cls.tmp, "objects.txt")
        with open(cls.objects, "w") as f:
            f.write("\n".join(objects) + "\n")
        # The program as the build links it: the exported function kept and
        # put in its dynamic symbol table.
        program = os.path.join(cls.tmp, "program")
        subprocess.run([CXX, "-o", program] + [line.split("\t")[1] for line in objects if "unlinked" not in line] +
                       ["-Wl,--undefined=fixture_exported", "-Wl,--export-dynamic-symbol=fixture_exported"],
                       check=True)
        cls.found = os.path.join(cls.tmp, "found.txt")
        subprocess.run([sys.executable, TOOL, "scan", "--objects", cls.objects, "--compile-commands",
                        cls.compile_commands, "--source-root", HERE, "--out", cls.found, "--jobs", "2",
                        "--program", program], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def rows(self):
        rows = set()
        with open(self.found) as f:
            lines = f.readlines()
        for line in lines:
            if not line.startswith("#"):
                rows.add(tuple(line.rstrip("\n").split("\t")[:3]))
        return rows

    def test_lists_exactly_what_the_program_cannot_run(self):
        self.assertEqual(self.rows(), {
            ("fixture/shapes.cpp", "daxo::only_tests", "global"),
            ("fixture/shapes.cpp", "daxo::deep", "global"),
            ("fixture/shapes.cpp", "daxo::(anonymous namespace)::local_helper", "local"),
            ("fixture/pulled.cpp", "daxo::from_pulled", "global"),
            ("fixture/unlinked.cpp", "daxo::never_linked", "global"),
        })

    def test_each_line_names_its_unreached_callers(self):
        with open(self.found) as f:
            callers = {tuple(l.split("\t")[:2]): l.rstrip("\n").split("\t")[3] for l in f if not l.startswith("#")}
        self.assertEqual(callers[("fixture/shapes.cpp", "daxo::deep")], "daxo::only_tests")
        self.assertEqual(callers[("fixture/pulled.cpp", "daxo::from_pulled")], "daxo::only_tests")
        self.assertEqual(callers[("fixture/shapes.cpp", "daxo::only_tests")], "")

    def run_check(self, lines):
        listed = os.path.join(self.tmp, "unreached.txt")
        with open(listed, "w", encoding="utf-8") as f:
            f.write("# notes\n" + "".join(line + "\n" for line in lines))
        r = subprocess.run([sys.executable, TOOL, "check", self.found, listed], stdout=subprocess.PIPE, text=True)
        return r.returncode, r.stdout

    def full_list(self):
        return [f"{src} {name} — a reason" for src, name, _scope in sorted(self.rows())]

    def test_check_passes_when_every_function_has_its_line(self):
        code, out = self.run_check(self.full_list())
        self.assertEqual(code, 0, out)

    def test_check_fails_on_a_function_without_a_line(self):
        lines = [l for l in self.full_list() if "never_linked" not in l]
        code, out = self.run_check(lines)
        self.assertEqual(code, 1)
        self.assertIn("fixture/unlinked.cpp daxo::never_linked", out)

    def test_check_fails_on_a_line_the_program_reaches(self):
        code, out = self.run_check(self.full_list() + ["fixture/shapes.cpp daxo::used — it was a test helper"])
        self.assertEqual(code, 1)
        self.assertIn("reached by tovra-cal now, or gone", out)
        self.assertIn("daxo::used", out)

    def test_check_wants_a_reason(self):
        lines = [l.replace(" — a reason", " — (reason?)") if "deep" in l else l for l in self.full_list()]
        code, out = self.run_check(lines)
        self.assertEqual(code, 1)
        self.assertIn("not '<source> <function> — <reason>'", out)

    def test_a_static_function_is_matched_by_its_file(self):
        lines = [l.replace("fixture/shapes.cpp daxo::(anonymous", "fixture/pulled.cpp daxo::(anonymous")
                 for l in self.full_list()]
        code, out = self.run_check(lines)
        self.assertEqual(code, 1)
        self.assertIn("fixture/shapes.cpp daxo::(anonymous namespace)::local_helper", out)


if __name__ == "__main__":
    unittest.main()
