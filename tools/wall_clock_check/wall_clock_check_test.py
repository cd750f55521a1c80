#!/usr/bin/env python3
"""The wall clock check on a small tree: it names each reading of the system
clock in code (not in comments or texts), passes the clock's own file, the
monotonic clocks and listed uses, and names a listed use that is gone."""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import wall_clock_check  # noqa: E402

FIXTURE = os.path.join(HERE, "fixture")
ALLOWED = os.path.join(FIXTURE, "allowed.txt")


class WallClockCheck(unittest.TestCase):
    def test_names_every_reading_and_nothing_else(self):
        problems = wall_clock_check.check(FIXTURE, wall_clock_check.read_allowed(ALLOWED))
        self.assertEqual([p.split(";")[0] for p in problems], [
            "shared/src/app/reads.cpp:7: reads the system clock (system_clock::now)",
            "shared/src/app/reads.cpp:8: reads the system clock (time)",
            "shared/src/app/reads.cpp:11: reads the system clock (time)",
            "shared/src/app/reads.cpp:13: reads the system clock (gettimeofday)",
            "shared/src/app/reads.cpp:14: reads the system clock (clock_gettime)",
            "shared/src/app/reads.cpp:17: reads the system clock (system_clock::now)",
            "allowed.txt:3: bench/gone.cpp no longer reads system_clock::now: remove the line",
        ])

    def test_exit_status(self):
        run = subprocess.run([sys.executable, os.path.join(HERE, "wall_clock_check.py"), FIXTURE, "--allow", ALLOWED],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 1, run.stdout)
        self.assertIn("7 reading(s) of the system clock", run.stdout)

    def test_a_line_without_a_reason_is_refused(self):
        path = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"wall_clock_allowed_{os.getpid()}.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write("standin/src/seed/listed.cpp time\n")
        try:
            with self.assertRaises(SystemExit) as raised:
                wall_clock_check.read_allowed(path)
            self.assertIn("expected 'FILE READING REASON'", str(raised.exception.code))
        finally:
            os.remove(path)


if __name__ == "__main__":
    unittest.main()
