#!/usr/bin/env python3
"""tools/cost.py on the arm build: the budget catches a rise on every path, and bad input gets
one line and a status of its own.

Usage: cost_tool_test.py TOOL ARM_CONF BUDGET
"""

import os
import subprocess
import sys
import tempfile
import unittest

TOOL, CONF, BUDGET = sys.argv[1:4] if __name__ == "__main__" else (None, None, None)


def run(*args, stdout=subprocess.PIPE):
    return subprocess.run([sys.executable, TOOL, "--only", "arm", "--no-build", "--runs", "1",
                           "--arm-conf", CONF, *args], stdout=stdout, stderr=subprocess.PIPE,
                          text=True, timeout=300)


def budget_rows():
    with open(BUDGET) as f:
        rows = [line.strip() for line in f if line.strip() and not line.startswith("#")]
    return [(r.rsplit("|", 1)[0].strip(), int(r.rsplit("|", 1)[1])) for r in rows]


class Budget(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def write(self, rows):
        path = os.path.join(self.dir.name, "budget.txt")
        with open(path, "w") as f:
            f.write("".join(f"{key} | {count}\n" for key, count in rows))
        return path

    def test_every_path_above_a_budget_one_lower_is_named(self):
        rows = budget_rows()
        self.assertTrue(rows)
        r = run("--budget", self.write([(key, count - 1) for key, count in rows]))
        self.assertEqual(r.returncode, 1, r.stderr)
        for key, count in rows:
            config, name = (part.strip() for part in key.split("|"))
            with self.subTest(path=key):
                self.assertIn(f"{config} {name}: {count} instructions, budget {count - 1} (+1)",
                              r.stdout)

    def test_the_kept_budget_holds_and_is_what_write_budget_writes(self):
        written = os.path.join(self.dir.name, "written.txt")
        r = run("--budget", BUDGET, "--write-budget", written)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        with open(written) as f, open(BUDGET) as g:
            self.assertEqual(f.read(), g.read())

    def test_a_path_missing_from_the_budget_or_not_counted_fails(self):
        rows = budget_rows()
        cases = [
            ("missing", rows[1:], f"{rows[0][0].replace(' | ', ' ', 1)}: "),
            ("unknown", rows + [("release | no such path", 10)],
             "release no such path: in the budget but not counted"),
        ]
        for name, budget, said in cases:
            with self.subTest(case=name):
                r = run("--budget", self.write(budget))
                self.assertEqual(r.returncode, 1)
                self.assertIn(said, r.stdout)


class BadInput(unittest.TestCase):
    def test_each_gets_one_line_and_its_status(self):
        d = tempfile.TemporaryDirectory()
        self.addCleanup(d.cleanup)
        malformed = os.path.join(d.name, "malformed.txt")
        with open(malformed, "w") as f:
            f.write("release | RegisterExt | many\n")
        binary = os.path.join(d.name, "binary.txt")
        with open(binary, "wb") as f:
            f.write(b"\xff\xfe\x00release | RegisterExt | 1\n")
        big = os.path.join(d.name, "big.txt")
        with open(big, "w") as f:
            f.write("# padding\n" * 200000)
        fifo = os.path.join(d.name, "fifo")
        os.mkfifo(fifo)
        not_conf = os.path.join(d.name, "not.conf")
        with open(not_conf, "w") as f:
            f.write("emulator=qemu-arm\n")
        cases = [
            # (arguments, status, what the one line says)
            (["--runs", "0"], 2, "--runs takes 1 to 100"),
            (["--only", "x86", "--budget", malformed], 2, "do not go with --only x86"),
            (["--only", "x86", "--write-budget", malformed], 2, "do not go with --only x86"),
            # The budget and the configuration are small text files: nothing else is read.
            (["--budget", "/dev/zero"], 5, "not a regular file"),
            (["--budget", fifo], 5, "not a regular file"),
            (["--budget", d.name], 5, "not a regular file"),
            (["--budget", binary], 5, "not a text file"),
            (["--budget", big], 5, "larger than"),
            (["--arm-conf", fifo], 4, "not a regular file"),
            (["--arm-conf", binary], 4, "not a text file"),
            (["--arm-conf", not_conf], 4, "is not a cost configuration: it has no"),
            (["--only", "x86", "--x86-conf", os.path.join(d.name, "none.conf")], 4,
             "configure the host preset"),
            (["--frobnicate"], 2, "unrecognized arguments"),
            (["--budget", os.path.join(d.name, "none.txt")], 5, "cannot read the budget"),
            (["--budget", malformed], 5, "malformed.txt:1: not"),
            (["--arm-conf", os.path.join(d.name, "none.conf")], 4, "configure the arm preset"),
            (["--write-budget", os.path.join(d.name, "no", "such", "folder.txt")], 10,
             "cannot write"),
        ]
        for args, status, said in cases:
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, status, r.stderr)
                lines = r.stderr.strip().splitlines()
                self.assertTrue(lines and said in lines[0], r.stderr)
                if status == 2:
                    self.assertEqual(len(lines), 1, r.stderr)
                    self.assertTrue(lines[0].endswith(". Try 'cost.py --help'."), r.stderr)
                self.assertNotIn("Traceback", r.stderr)

    def test_a_closed_stdout_is_status_10(self):
        r = subprocess.run(f"exec >&- ; {sys.executable} {TOOL} --only arm --no-build --runs 1 "
                           f"--arm-conf {CONF}", shell=True, stderr=subprocess.PIPE, text=True)
        self.assertEqual(r.returncode, 10, r.stderr)
        self.assertNotIn("Traceback", r.stderr)

    def test_a_full_output_is_status_10_with_one_line(self):
        for args in ([], ["--help"]):
            with self.subTest(args=args), open("/dev/full", "w") as full:
                r = run(*args, stdout=full)
                self.assertEqual(r.returncode, 10, r.stderr)
                self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)
                self.assertIn("cannot write the output", r.stderr)

    def test_a_lost_reader_ends_quietly(self):
        r = subprocess.run(f"{sys.executable} {TOOL} --only arm --no-build --runs 1 "
                           f"--arm-conf {CONF} | head -c 1 >/dev/null", shell=True,
                           stderr=subprocess.PIPE, text=True, executable="/bin/bash")
        self.assertEqual(r.stderr, "")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
