#!/usr/bin/env python3
"""The benchmark ratio script: its verdicts and exit statuses on results made here, and its one
line for bad input.

Usage: bench_ratios_test.py SCRIPT
"""

import importlib.util
import json
import math
import os
import re
import signal
import stat
import statistics
import subprocess
import sys
import tempfile
import unittest
from fractions import Fraction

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


    def test_no_build_or_no_benchmark(self):
        with tempfile.TemporaryDirectory() as tmp:
            def build(name, bench=None, mode=stat.S_IRWXU):
                path = os.path.join(tmp, name)
                os.makedirs(os.path.join(path, "bin"))
                if bench == "folder":
                    os.mkdir(os.path.join(path, "bin", "extension_bench"))
                elif bench is not None:
                    exe = os.path.join(path, "bin", "extension_bench")
                    with open(exe, "w") as f:
                        f.write(bench)
                    os.chmod(exe, mode)
                return path
            # (build directory, exit status, what the one line says)
            cases = [
                (os.path.join(tmp, "nowhere"), 4, "no build directory"),
                (build("file-not-folder") + "/bin/../../file-not-folder/bin/x", 4,
                 "no build directory"),
                (build("empty"), 5, "no benchmark"),
                (build("folder", "folder"), 5, "no benchmark"),
                (build("not-executable", "#!/bin/sh\nexit 0\n", stat.S_IRUSR), 5,
                 "no benchmark"),
            ]
            for path, status, line in cases:
                with self.subTest(path=path):
                    assert_one_line(self, run_script(path), status, line)

    def test_a_benchmark_that_fails_or_cannot_run(self):
        # (name, the stand-in's script body or bytes, what the one line says)
        cases = [
            ("fails, its last line quoted",
             "#!/bin/sh\necho 'bench: cannot load the libraries: gone' >&2\nexit 1\n",
             "the benchmark failed (exit status 1): bench: cannot load the libraries: gone"),
            ("killed by a signal", "#!/bin/sh\nkill -KILL $$\n",
             "the benchmark failed (killed by SIGKILL): no message"),
            # Far more than the script keeps of stderr: the last line still comes through.
            ("fails after much stderr",
             "#!/bin/sh\nhead -c 1000000 /dev/zero | tr '\\0' x >&2\necho >&2\n"
             "echo 'bench: the last word' >&2\nexit 3\n",
             "the benchmark failed (exit status 3): bench: the last word"),
            ("succeeds without results", "#!/bin/sh\nexit 0\n", "cannot read"),
            ("writes results that are no JSON",
             "#!/bin/sh\nfor a; do case $a in --benchmark_out=*) echo '{' >\"${a#*=}\";; esac;"
             " done\n", "is not benchmark JSON"),
            ("is no program", b"\x7fELF\x01\x01garbage", "cannot run the benchmark"),
        ]
        for name, body, line in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as build:
                os.mkdir(os.path.join(build, "bin"))
                bench = os.path.join(build, "bin", "extension_bench")
                with open(bench, "wb") as f:
                    f.write(body if isinstance(body, bytes) else body.encode())
                os.chmod(bench, stat.S_IRWXU)
                run = run_script(build, "--processes", "2", "--repetitions", "1")
                assert_one_line(self, run, 6, line)


def run_script(*args, **options):
    options.setdefault("capture_output", "stdout" not in options)
    return subprocess.run([sys.executable, SCRIPT, *args], text=True, **options)


def assert_one_line(test, run, status, text):
    """Nothing on stdout, and on stderr one line that names what is wrong."""
    test.assertEqual(run.returncode, status, run.stderr)
    test.assertEqual(run.stdout or "", "")
    lines = run.stderr.splitlines()
    test.assertEqual(len(lines), 1, run.stderr)
    test.assertTrue(lines[0].startswith("bench-ratios.py: "), lines[0])
    test.assertIn(text, lines[0])


def script_constant(name):
    """A limit as the script defines it, so that a test can stand on each side of it."""
    found = importlib.util.spec_from_file_location("bench_ratios", SCRIPT)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return getattr(module, name)


class Usage(unittest.TestCase):
    """A bad argument: one line naming it, a pointer to --help, status 2; no usage dump."""

    def test_bad_arguments(self):
        # (arguments, what the first line names)
        cases = [
            (["--frobnicate"], "unrecognized arguments: --frobnicate"),
            (["--rep", "3"], "unrecognized arguments: --rep"),  # no abbreviations
            (["--repetitions"], "--repetitions: expected one argument"),
            (["--json"], "--json: expected one argument"),
            (["build/a", "build/b"], "unrecognized arguments: build/b"),
            (["build/host", "--json", "r.json"], "BUILD_DIR build/host and --json"),
        ]
        for args, line in cases:
            with self.subTest(args=args):
                self.assert_usage(run_script(*args), line)

    def test_counts_digits_only_within_their_bounds(self):
        # Accepted values go on to look for the build directory (status 4); refused ones stop at
        # the argument (status 2).
        nowhere = "/nonexistent/build"
        for option, low, high in (("--processes", 1, script_constant("MAX_PROCESSES")),
                                  ("--repetitions", 1, script_constant("MAX_REPETITIONS"))):
            # (value, accepted)
            cases = [
                (str(low - 1), False), (str(low), True), (str(low + 1), True),
                (str(high - 1), True), (str(high), True), (str(high + 1), False),
                ("-1", False), ("+4", False), (" 4", False), ("4 ", False), ("", False),
                ("4x", False), ("1e1", False), ("0x10", False), ("4.0", False),
                ("\u0664", False),  # ARABIC-INDIC DIGIT FOUR: int() would take it
                ("9" * 30, False), ("0" * 30 + "1", True),
            ]
            for value, accepted in cases:
                with self.subTest(option=option, value=value):
                    run = run_script(nowhere, option, value)
                    if accepted:
                        assert_one_line(self, run, 4, "no build directory")
                    else:
                        self.assert_usage(run, f"argument {option}: takes a count from {low} "
                                          f"to {high}, not '{value}'")

    def test_min_time_a_positive_decimal_within_its_bound(self):
        nowhere = "/nonexistent/build"
        high = script_constant("MAX_MIN_TIME")
        # (value, accepted)
        cases = [
            ("0.05", True), (".5", True), ("1", True), (f"{high:g}", True),
            (f"{high + 0.001}", False), ("0", False), ("0.0", False), ("-1", False),
            ("nan", False), ("inf", False), ("1e-3", False), ("", False), ("1.", False),
            ("0.05s", False),
        ]
        for value, accepted in cases:
            with self.subTest(value=value):
                run = run_script(nowhere, "--min-time", value)
                if accepted:
                    assert_one_line(self, run, 4, "no build directory")
                else:
                    self.assert_usage(run, f"argument --min-time: takes seconds")

    def assert_usage(self, run, text):
        self.assertEqual(run.returncode, 2, run.stderr)
        self.assertEqual(run.stdout, "")
        lines = run.stderr.splitlines()
        self.assertEqual(len(lines), 1, run.stderr)
        self.assertTrue(lines[0].startswith("bench-ratios.py: "), lines[0])
        self.assertIn(text, lines[0])
        self.assertTrue(lines[0].endswith(". Try 'bench-ratios.py --help'."), lines[0])

    def test_help_ends_with_the_exit_statuses(self):
        run = run_script("--help")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr, "")
        block = run.stdout.rstrip("\n").split("\n\n")[-1].split("\n")
        self.assertEqual(block[0], "exit status:")
        # (status, what the tool does to end with it)
        want = {0: "every target met", 1: "a target missed", 2: "usage", 3: "undecided",
                4: "no build directory", 5: "no benchmark", 6: "unusable",
                10: "output cannot be written"}
        got = {}
        for line in block[1:]:
            m = re.fullmatch(r"  ([0-9]+)  (\S.*)", line)
            self.assertIsNotNone(m, line)
            got[int(m.group(1))] = m.group(2)
        self.assertEqual(sorted(got), sorted(want), block)
        for status, text in want.items():
            self.assertIn(text, got[status])


class Results(unittest.TestCase):
    """--json FILE: read with a bound, never waited on, anything but benchmark JSON refused in one
    line with status 6."""

    def test_files_that_hold_no_results(self):
        with tempfile.TemporaryDirectory() as tmp:
            def made(name, content):
                path = os.path.join(tmp, name)
                with open(path, "wb") as f:
                    f.write(content if isinstance(content, bytes) else content.encode())
                return path
            fifo = os.path.join(tmp, "fifo")
            os.mkfifo(fifo)
            # (what, the file, what the one line says)
            cases = [
                ("no file", os.path.join(tmp, "none.json"), "cannot read"),
                ("a folder", tmp, "it is a folder"),
                ("a device without end", "/dev/zero", "holds more than benchmark results can"),
                ("a FIFO without writer", fifo, "is empty"),
                ("empty", made("empty.json", ""), "is empty"),
                ("blank", made("blank.json", " \n\t\n"), "is empty"),
                ("not JSON", made("broken.json", "{ not json"), "not benchmark JSON"),
                ("not UTF-8", made("latin1.json", b'{"benchmarks": ["\xe9"]}'),
                 "not benchmark JSON"),
                ("arrays nested deeply", made("deep1.json", "[" * 100000 + "]" * 100000),
                 "nested too deeply"),
                ("objects nested deeply",
                 made("deep2.json", '{"a":' * 100000 + "1" + "}" * 100000), "nested too deeply"),
                ("an integer too long to read", made("long.json", "[" + "9" * 5000 + "]"),
                 "not benchmark JSON"),
                ("a list", made("list.json", "[]"), "no list of benchmarks"),
                ("no benchmarks", made("nobench.json", "{}"), "no list of benchmarks"),
                ("benchmarks not a list", made("dict.json", '{"benchmarks": {"a": 1}}'),
                 "no list of benchmarks"),
                ("a benchmark not an object", made("number.json", '{"benchmarks": [3]}'),
                 "a benchmark that is not an object"),
                ("context not an object",
                 made("context.json", '{"benchmarks": [], "context": "x"}'),
                 "context is not an object"),
                ("a benchmark without a name",
                 made("noname.json", '{"benchmarks": [{"run_type": "iteration"}]}'),
                 "without a run_name"),
                ("a name not a string",
                 made("badname.json", '{"benchmarks": [{"run_name": 7}]}'), "without a run_name"),
                ("a line break in the path", made("two\nlines.json", "{"), "two\\x0alines.json"),
            ]
            for what, path, line in cases:
                with self.subTest(what):
                    assert_one_line(self, run_script("--json", path, timeout=60), 6, line)

    def test_a_counter_of_the_wrong_type(self):
        good = {"figure_ns": 100.0, "reference_ns": 100.0, "ratio": 1.0}
        # (the counter's value as JSON text, why it is refused)
        values = [('"1.5"', "str"), ("true", "bool"), ("false", "bool"), ("null", "NoneType"),
                  ("[]", "list"), ("{}", "dict"), ("1e999", "not finite"),
                  ("-1e999", "not finite"), ("NaN", "not finite"), ("Infinity", "not finite"),
                  ("1" + "0" * 400, "out of range")]
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "results.json")
            for key in good:
                for value, why in values:
                    with self.subTest(key=key, value=value):
                        counters = ", ".join(f'"{k}": {value if k == key else v}'
                                             for k, v in good.items())
                        with open(path, "w") as f:
                            f.write('{"benchmarks": [{"run_name": "call/raw_call_cached_env/'
                                    f'real_time", {counters}}}]}}')
                        assert_one_line(self, run_script("--json", path), 6,
                                        f"counter '{key}' of call/raw_call_cached_env is not a "
                                        f"number ({why})")
                with self.subTest(key=key, value="missing"):
                    counters = ", ".join(f'"{k}": {v}' for k, v in good.items() if k != key)
                    with open(path, "w") as f:
                        f.write(f'{{"benchmarks": [{{"run_name": "x", {counters}}}]}}')
                    assert_one_line(self, run_script("--json", path), 6,
                                    f"lack the pairs' counters ('{key}' of x)")

    def test_counters_that_were_not_measured(self):
        # (figure_ns, reference_ns, ratio, what the line says): times not both positive, or a
        # ratio that is not theirs, at each side of the bound
        cases = [(100.0, 100.0, -1.0, "ratio of call/raw_call_cached_env, -1, is not its times'"),
                 (100.0, 100.0, 1.0001, "is not its times'"), (100.0, 200.0, 2.0, "is not its"),
                 (-3.0, 100.0, -0.03, "times of call/raw_call_cached_env are not both positive"),
                 (100.0, 0.0, 1.0, "are not both positive"), (0.0, 100.0, 0.0, "not both posi")]
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "results.json")
            for figure, reference, ratio, said in cases:
                with self.subTest(figure=figure, reference=reference, ratio=ratio):
                    with open(path, "w") as f:
                        json.dump({"benchmarks": [{
                            "run_name": "call/raw_call_cached_env/real_time",
                            "figure_ns": figure, "reference_ns": reference, "ratio": ratio}]}, f)
                    assert_one_line(self, run_script("--json", path), 6, said)
            with self.subTest(case="no pair of the benchmark's"):
                with open(path, "w") as f:
                    json.dump({"benchmarks": []}, f)
                assert_one_line(self, run_script("--json", path), 6,
                                "the results hold none of the benchmark's pairs")

    def test_the_size_bound(self):
        bound = script_constant("MAX_RESULTS_BYTES")
        data = json.dumps(results(below)).encode()
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "results.json")
            # (size in bytes, how it is given, whether it is read); the results padded with
            # white space to the size, so that only the size can refuse them
            cases = [
                (bound - 1, "a regular file", True), (bound, "a regular file", True),
                (bound + 1, "a regular file", False), (1 << 40, "a sparse file", False),
                (bound - 1, "a pipe", True), (bound, "a pipe", True),
                (bound + 1, "a pipe", False),
            ]
            for size, how, read in cases:
                with self.subTest(size=size, how=how):
                    with open(path, "wb") as f:
                        f.write(data)
                        if how == "a sparse file":
                            f.truncate(size)
                        else:
                            f.write(b" " * (size - len(data)))
                    if how == "a pipe":
                        with open(path, "rb") as f:
                            run = run_script("--json", "/dev/stdin", stdin=f, capture_output=True)
                    else:
                        run = run_script("--json", path)
                    if read:
                        self.assertEqual(run.returncode, 0, run.stderr)
                        self.assertIn("| extension call / raw call, cached env |", run.stdout)
                    else:
                        assert_one_line(self, run, 6, "than benchmark results can")

    def test_median_interval_over_each_count(self):
        # The interval's ends for n distinct ratios 1..n: the k-th smallest and largest, with k
        # as the binomial sums give it, computed here on their own with fractions.
        def k_of(n):
            k, below_ = 0, Fraction(0)
            while k < n and below_ + Fraction(math.comb(n, k), 2 ** n) <= Fraction(1, 40):
                below_ += Fraction(math.comb(n, k), 2 ** n)
                k += 1
            return k
        row = "init+terminate / OS-thread round trip"
        for n in list(range(1, 41)) + [99, 100, 250, 1000]:
            with self.subTest(n=n):
                values = [float(i) for i in range(n, 0, -1)]
                data = results(one_pair("init_terminate/os_round_trip", lambda _: values))
                with tempfile.NamedTemporaryFile("w", suffix=".json") as f:
                    json.dump(data, f)
                    f.flush()
                    run = run_script("--json", f.name)
                self.assertEqual(run.returncode, 0, run.stderr)
                line = next(x for x in run.stdout.splitlines() if x.startswith(f"| {row} |"))
                k = k_of(n)
                span = f"{k:.3f}–{n - k + 1:.3f}" if k else "none"
                self.assertIn(f"| {statistics.median(values):.3f} | {span} |", line)


class Output(unittest.TestCase):
    """Output that cannot be written is one line and status 10; a reader that left ends the run
    by SIGPIPE, silently."""

    def setUp(self):
        f = tempfile.NamedTemporaryFile("w", suffix=".json", delete=False)
        with f:
            json.dump(results(below), f)
        self.results = f.name

    def tearDown(self):
        os.unlink(self.results)

    def test_stderr_closed(self):
        # A bad argument with nowhere to say so: still its status, and nothing on stdout.
        for args, status in ((["--frobnicate"], 2), (["--json", "/nonexistent.json"], 6)):
            with self.subTest(args=args):
                run = run_script(*args, stdout=subprocess.PIPE, preexec_fn=lambda: os.close(2))
                self.assertEqual((run.returncode, run.stdout), (status, ""))

    def test_each_way_output_is_lost(self):
        for args in (["--json", self.results], ["--help"]):
            with self.subTest(args=args, stdout="/dev/full"):
                with open("/dev/full", "w") as full:
                    run = run_script(*args, stdout=full, stderr=subprocess.PIPE)
                assert_one_line(self, run, 10, "cannot write the report: No space left on device")
            with self.subTest(args=args, stdout="closed"):
                run = run_script(*args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 preexec_fn=lambda: os.close(1))
                assert_one_line(self, run, 10, "standard output is closed")
            with self.subTest(args=args, stdout="a pipe whose reader left"):
                r, w = os.pipe()
                os.close(r)
                try:
                    run = run_script(*args, stdout=w, stderr=subprocess.PIPE)
                finally:
                    os.close(w)
                self.assertEqual(run.returncode, -signal.SIGPIPE, run.stderr)
                self.assertEqual(run.stderr, "")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
