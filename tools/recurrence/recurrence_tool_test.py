#!/usr/bin/env python3
"""The recurrence tool on typed starts the clock skips or repeats, and on bad
rules, which it answers with the texts the program shows for them."""
import subprocess
import sys
import unittest

TOOL = sys.argv.pop(1) if len(sys.argv) > 1 else "recurrence"


def run(*args):
    r = subprocess.run([TOOL, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return r.returncode, r.stdout.splitlines()


class RecurrenceTool(unittest.TestCase):
    def test_a_start_the_clock_skips_takes_the_offset_before_the_gap(self):
        code, out = run("--rule", "FREQ=DAILY", "--start", "2025-03-09 02:30", "--zone", "America/New_York",
                        "--to", "2025-03-10")
        self.assertEqual(code, 0, out)
        self.assertEqual(out, [
            "start: 2025-03-09 02:30 does not exist in America/New_York (the clock skips it); "
            "read with the offset before the gap: 2025-03-09 03:30 EDT",
            "validated: FREQ=DAILY;BYHOUR=3;BYMINUTE=30;BYSECOND=0",
            "20250309T033000 America/New_York  (20250309T073000Z)",
            "20250310T033000 America/New_York  (20250310T073000Z)",
        ])

    def test_a_start_the_clock_repeats_takes_the_earlier_instant(self):
        code, out = run("--rule", "FREQ=DAILY;COUNT=1", "--start", "2025-11-02 01:30", "--zone", "America/New_York")
        self.assertEqual(code, 0, out)
        self.assertEqual(out[0], "start: 2025-11-02 01:30 happens twice in America/New_York; the earlier is taken: "
                                 "2025-11-02 01:30 EDT")
        self.assertEqual(out[-1], "20251102T013000 America/New_York  (20251102T053000Z)")

    def test_a_cut_in_a_gap_is_read_the_same_way(self):
        code, out = run("--rule", "FREQ=DAILY;COUNT=5", "--start", "2025-03-07 02:30", "--zone", "America/New_York",
                        "--to", "2025-03-06", "--cut", "2025-03-09 02:30")
        self.assertEqual(code, 0, out)
        self.assertIn("old: RRULE:FREQ=DAILY;COUNT=2", out)
        self.assertIn("new: RRULE:FREQ=DAILY;COUNT=3;BYHOUR=2;BYMINUTE=30;BYSECOND=0", out)

    def test_bad_rules_get_the_programs_texts(self):
        cases = [
            (["FREQ=DAILY;"], "rule: Malformed recurrence rule"),
            (["FREQ=DAILY;FREQ=WEEKLY"], "rule: Duplicate recurrence rule field: FREQ"),
            (["FREQ=DAILY;COUNT=3;UNTIL=20250310T000000Z"], "rule: Recurrence cannot contain both COUNT and UNTIL"),
            (["FREQ=HOURLY", "--all-day"], "rule: All-day recurrence must use date-based rules"),
            (["FREQ=DAILY;BYHOUR=9", "--all-day"], "rule: All-day recurrence must use date-based rules"),
        ]
        for args, text in cases:
            with self.subTest(text=text, args=args):
                code, out = run("--rule", args[0], "--start", "2025-03-07", *args[1:])
                self.assertEqual((code, out), (1, [text]))

    def test_an_all_day_bare_date_until_ends_that_day(self):
        code, out = run("--rule", "FREQ=DAILY;UNTIL=20250309", "--start", "2025-03-07", "--all-day")
        self.assertEqual(code, 0, out)
        self.assertEqual(out[1:], ["20250307T000000 UTC  (20250307T000000Z)", "20250308T000000 UTC  (20250308T000000Z)",
                                   "20250309T000000 UTC  (20250309T000000Z)"])


if __name__ == "__main__":
    unittest.main()
