#!/usr/bin/env python3
"""The benchmark ratio script: its verdicts and exit statuses on results made here, and its one
line for bad input.

Usage: bench_ratios_test.py SCRIPT
"""

import json
import os
import stat
import subprocess
import sys
import tempfile
import unittest

SCRIPT = sys.argv[1] if __name__ == "__main__" else None

# The pairs with a target, as the script names them, and their targets.
TARGETS = {
    "call/raw_getenv_call_check": 1.05,
    "channel_hit/unordered_map": 1.0,
    "channel_hit/uncached_config_read": 0.2,
    "trace_line/floor/tz_unset": 1.25,
    "trace_line/floor/tz_set": 1.25,
    "trace_line/spdlog/tz_unset": 1.0,
    "trace_line/spdlog/tz_set": 1.0,
    "init_terminate/raw/release": 1.10,
    "init_terminate/raw/debug": 1.10,
}
INFO = [
    "call/raw_getenv_call_occurred",
    "call/raw_call_cached_env",
    "init_terminate/os_round_trip",
]


def entry(pair, ratio, index, run_type="iteration"):
    # cpu_time says something else on purpose: the verdict comes from the pair's real time.
    return {"name": pair + "/real_time", "run_name": pair + "/real_time", "run_type": run_type,
            "repetition_index": index, "real_time": 1.0, "cpu_time": 1e9,
            "figure_ns": 100.0 * ratio, "reference_ns": 100.0, "ratio": ratio}


def results(ratios, skip=()):
    """Benchmark JSON: each pair's per-repetition ratios from ratios(pair, target)."""
    benchmarks = []
    for pair in list(TARGETS) + INFO:
        if pair in skip:
            continue
        values = ratios(pair, TARGETS.get(pair, 2.0))
        benchmarks += [entry(pair, r, i) for i, r in enumerate(values)]
        # An aggregate far off: it must not count as a repetition.
        benchmarks.append(entry(pair, 50.0, 0, run_type="aggregate"))
    return {"context": {"threads": "application thread on CPU 3, OS thread on CPU 2"},
            "benchmarks": benchmarks}


def below(pair, target):
    return [target * f for f in (0.80, 0.85, 0.82, 0.84, 0.83, 0.81, 0.86, 0.87, 0.88)]


def one_pair(name, values):
    return lambda pair, target: values(target) if pair == name else below(pair, target)


class Verdicts(unittest.TestCase):
    def judge(self, data):
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            json.dump(data, f)
        try:
            run = subprocess.run([sys.executable, SCRIPT, "--json", f.name], capture_output=True,
                                 text=True)
        finally:
            os.unlink(f.name)
        return run

    def row(self, run, what):
        return next(line for line in run.stdout.splitlines() if line.startswith(f"| {what} |"))

    def test_verdict_from_the_interval(self):
        t = "trace line / its floor, TZ unset"
        # (per-repetition ratios of that row, as factors of its target; the mark; exit status)
        # Nine repetitions: the interval runs from the 2nd smallest to the 2nd largest.
        cases = [
            ("all below", [0.80, 0.85, 0.82, 0.84, 0.83, 0.81, 0.86, 0.87, 0.88], "✓", 0),
            ("top on the target, one outlier above",
             [0.90, 0.95, 0.96, 0.97, 0.98, 0.99, 1.0, 1.0, 1.3], "✓", 0),
            ("all above", [1.10, 1.20, 1.15, 1.12, 1.30, 1.11, 1.13, 1.14, 1.16], "✗", 1),
            ("median below, interval across",
             [0.90, 0.92, 0.94, 0.96, 0.97, 0.99, 1.02, 1.05, 1.10], "?", 3),
            ("median above, interval across",
             [0.90, 0.97, 1.01, 1.02, 1.03, 1.04, 1.05, 1.06, 1.20], "?", 3),
            ("bottom just above, one outlier below",
             [0.50, 1.01, 1.02, 1.03, 1.04, 1.05, 1.06, 1.07, 1.08], "✗", 1),
            ("too few repetitions", [0.5, 0.5, 0.5, 0.5, 0.5], "?", 3),
        ]
        for name, factors, mark, status in cases:
            with self.subTest(name):
                data = results(one_pair("trace_line/floor/tz_unset",
                                        lambda target: [target * f for f in factors]))
                run = self.judge(data)
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                self.assertIn(mark, self.row(run, t))
                if mark == "?":
                    self.assertIn("judge" if len(factors) > 5 else "too few", self.row(run, t))

    def test_median_and_interval_of_the_repetitions(self):
        values = [1.8, 1.0, 1.7, 1.1, 1.6, 1.2, 1.5, 1.3, 1.4]  # median 1.4, interval 1.1 to 1.7
        run = self.judge(results(one_pair("init_terminate/os_round_trip", lambda _: values)))
        self.assertEqual(run.returncode, 0, run.stderr)
        row = self.row(run, "init+terminate / OS-thread round trip")
        self.assertIn("| 1.400 | 1.100–1.700 |", row)
        self.assertIn("| 140.0 | 100.0 |", row)  # the figure's and the reference's medians
        self.assertIn("9 repetitions of each pair", run.stdout)
        self.assertIn("threads: application thread on CPU 3", run.stdout)

    def test_missed_beats_undecided(self):
        def ratios(pair, target):
            if pair == "call/raw_getenv_call_check":
                return [target * f for f in (1.2, 1.3, 1.25, 1.2, 1.3, 1.25, 1.2, 1.3, 1.25)]
            if pair == "init_terminate/raw/debug":
                return [target * f for f in (0.9, 1.0, 1.1, 0.9, 1.0, 1.1, 0.9, 1.0, 1.1)]
            return below(pair, target)
        run = self.judge(results(ratios))
        self.assertEqual(run.returncode, 1)

    def test_a_pair_missing_from_the_results(self):
        run = self.judge(results(below, skip=("channel_hit/unordered_map",)))
        self.assertEqual(run.returncode, 6)
        self.assertIn("missing", self.row(run, "channel query hit / unordered_map lookup"))


# A stand-in for the benchmark: writes each pair's results as the real one does, with the
# ratios it was asked for (its --benchmark_repetitions) and the options it got as the context.
FAKE_BENCH = """#!{python}
import json, sys
sys.path.insert(0, {here!r})
from bench_ratios_test import results, below
args = sys.argv[1:]
count = int(next(a for a in args if a.startswith("--benchmark_repetitions=")).split("=")[1])
out = next(a for a in args if a.startswith("--benchmark_out=")).split("=", 1)[1]
data = results(lambda pair, target: below(pair, target)[:count])
data["context"]["threads"] = " ".join(args)
json.dump(data, open(out, "w"))
"""


class Runs(unittest.TestCase):
    def test_processes_pooled(self):
        with tempfile.TemporaryDirectory() as build:
            os.mkdir(os.path.join(build, "bin"))
            bench = os.path.join(build, "bin", "extension_bench")
            with open(bench, "w") as f:
                f.write(FAKE_BENCH.format(python=sys.executable,
                                          here=os.path.dirname(os.path.abspath(__file__))))
            os.chmod(bench, stat.S_IRWXU)
            run = subprocess.run([sys.executable, SCRIPT, build, "--processes", "3",
                                  "--repetitions", "4", "--no-pin"], capture_output=True,
                                 text=True)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("12 repetitions of each pair, from 3 processes", run.stdout)
        self.assertIn("--no-pin", run.stdout)
        self.assertIn("--benchmark_enable_random_interleaving=true", run.stdout)


class BadInput(unittest.TestCase):
    def run_script(self, *args):
        return subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True)

    def assertOneLine(self, run, status, text):
        self.assertEqual(run.returncode, status, run.stderr)
        self.assertEqual(run.stdout, "")
        lines = run.stderr.splitlines()
        self.assertEqual(len(lines), 1, run.stderr)
        self.assertTrue(lines[0].startswith("bench-ratios: "), lines[0])
        self.assertIn(text, lines[0])

    def test_bad_input(self):
        with tempfile.TemporaryDirectory() as tmp:
            no_bench = os.path.join(tmp, "empty-build")
            os.mkdir(no_bench)
            failing = os.path.join(tmp, "failing-build")
            os.makedirs(os.path.join(failing, "bin"))
            bench = os.path.join(failing, "bin", "extension_bench")
            with open(bench, "w") as f:
                f.write("#!/bin/sh\necho 'bench: cannot load the libraries: gone' >&2\nexit 1\n")
            os.chmod(bench, stat.S_IRWXU)
            not_json = os.path.join(tmp, "results.json")
            with open(not_json, "w") as f:
                f.write("{ not json")
            # (arguments, exit status, what the line names)
            cases = [
                ([os.path.join(tmp, "nowhere")], 4, "no build directory"),
                ([no_bench], 5, "no benchmark"),
                ([failing], 6, "cannot load the libraries: gone"),
                (["--json", os.path.join(tmp, "none.json")], 6, "cannot read"),
                (["--json", not_json], 6, "not benchmark JSON"),
            ]
            for args, status, text in cases:
                with self.subTest(args=args):
                    self.assertOneLine(self.run_script(*args), status, text)

    def test_results_without_the_pairs_counters(self):
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            json.dump({"benchmarks": [{"run_name": "BM_Old", "run_type": "iteration",
                                       "cpu_time": 1.0}]}, f)
        try:
            self.assertOneLine(self.run_script("--json", f.name), 6, "counters")
        finally:
            os.unlink(f.name)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
