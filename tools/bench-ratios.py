#!/usr/bin/env python3
"""Runs the benchmarks and prints each path beside its reference: for every pair, the median of
the per-repetition ratios and a 95 % confidence interval of it, judged against the target.

Each repetition of a pair times short blocks of the figure and of the reference in turn, so the
two share whatever the machine does meanwhile; repetitions of all pairs are interleaved over the
run, and several benchmark processes' repetitions are pooled. The interval is distribution-free
(order statistics of the repetitions: no assumption on how they spread). A target is met when
the whole interval lies at or below it, missed when it lies wholly above it, and undecided when
the interval reaches across it.
"""
import argparse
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

EXIT_MISSED, EXIT_USAGE, EXIT_UNDECIDED, EXIT_NO_BUILD, EXIT_NO_BENCH, EXIT_BAD_RESULTS = (
    1, 2, 3, 4, 5, 6)
EXIT_OUTPUT = 10
# The one list of statuses: --help prints it.
STATUSES = [
    (0, "every target met"),
    (EXIT_MISSED, "a target missed"),
    (EXIT_USAGE, "usage: an argument is wrong"),
    (EXIT_UNDECIDED, "a target undecided, none missed"),
    (EXIT_NO_BUILD, "no build directory"),
    (EXIT_NO_BENCH, "no benchmark in the build directory"),
    (EXIT_BAD_RESULTS, "the benchmark failed, or its results are unusable"),
    (EXIT_OUTPUT, "output cannot be written"),
]

# Counts as exthost takes them: digits only, in range. A run's repetitions stay few enough for the
# interval's exact binomial sums, and a results file within MAX_RESULTS_BYTES.
MAX_PROCESSES = 100
MAX_REPETITIONS = 1000
MAX_MIN_TIME = 60.0
# A results file of the benchmark at its largest repetitions is under 10 MB.
MAX_RESULTS_BYTES = 16 << 20
# What is kept of a failing benchmark's stderr, for its last line.
STDERR_TAIL_BYTES = 64 << 10

# (what, the pair's benchmark, target ratio or None)
ROWS = [
    ("extension call / raw GetEnv+Call+check", "call/raw_getenv_call_check", 1.05),
    ("extension call / raw GetEnv+Call+ExceptionOccurred", "call/raw_getenv_call_occurred", None),
    ("extension call / raw call, cached env", "call/raw_call_cached_env", None),
    ("channel query hit / unordered_map lookup", "channel_hit/unordered_map", 1.0),
    ("channel query hit / uncached config read", "channel_hit/uncached_config_read", 0.2),
    ("trace line / its floor, TZ unset", "trace_line/floor/tz_unset", 1.25),
    ("trace line / its floor, TZ set", "trace_line/floor/tz_set", 1.25),
    ("trace line / spdlog line, TZ unset", "trace_line/spdlog/tz_unset", 1.0),
    ("trace line / spdlog line, TZ set", "trace_line/spdlog/tz_set", 1.0),
    ("init+terminate / raw JNI sequence, release", "init_terminate/raw/release", 1.10),
    ("init+terminate / raw JNI sequence, debug", "init_terminate/raw/debug", 1.10),
    ("init+terminate / OS-thread round trip", "init_terminate/os_round_trip", None),
]


class Failure(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


def shown(text):
    """Text from outside (a path, a benchmark's line) on one line: control characters as \\xNN."""
    return re.sub(r"[\x00-\x1f\x7f]", lambda m: f"\\x{ord(m.group()):02x}", str(text))


def say(text):
    """One line on stderr; if even that cannot be written, the exit status still tells."""
    if sys.stderr is None:  # started with stderr closed (print would fall back to stdout)
        return
    try:
        print(f"bench-ratios.py: {text}", file=sys.stderr, flush=True)
    except OSError:
        pass


def write_out(text):
    """Every write to stdout goes through here: a lost reader ends the run quietly by SIGPIPE,
    any other write error is one line and EXIT_OUTPUT."""
    try:
        sys.stdout.write(text)
        sys.stdout.flush()
    except BrokenPipeError:
        # Nothing left to say to anyone: no flush at exit, then the death a pipeline expects.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGPIPE)
    except OSError as e:
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        raise Failure(EXIT_OUTPUT, f"cannot write the report: {e.strerror}")


def read_bounded(path):
    """The bytes of a results file, at most MAX_RESULTS_BYTES of them. A regular file is
    measured first; anything else (a pipe, a device such as /dev/zero) is read up to the bound.
    Opening does not wait for a FIFO's writer: without one the file reads as empty."""
    where = shown(path)
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as e:
        raise Failure(EXIT_BAD_RESULTS, f"cannot read {where}: {e.strerror}")
    try:
        os.set_blocking(fd, True)
        info = os.fstat(fd)
        if stat.S_ISDIR(info.st_mode):
            raise Failure(EXIT_BAD_RESULTS, f"cannot read {where}: it is a folder")
        if stat.S_ISREG(info.st_mode) and info.st_size > MAX_RESULTS_BYTES:
            raise Failure(EXIT_BAD_RESULTS, f"{where} is larger than benchmark results can be "
                          f"({info.st_size} bytes, at most {MAX_RESULTS_BYTES})")
        chunks, size = [], 0
        while size <= MAX_RESULTS_BYTES:
            chunk = os.read(fd, min(1 << 20, MAX_RESULTS_BYTES + 1 - size))
            if not chunk:
                break
            chunks.append(chunk)
            size += len(chunk)
        if size > MAX_RESULTS_BYTES:
            raise Failure(EXIT_BAD_RESULTS, f"{where} holds more than benchmark results can "
                          f"(over {MAX_RESULTS_BYTES} bytes)")
        return b"".join(chunks)
    except OSError as e:
        raise Failure(EXIT_BAD_RESULTS, f"cannot read {where}: {e.strerror}")
    finally:
        os.close(fd)


def read_results(path):
    text = read_bounded(path)
    if not text.strip():
        raise Failure(EXIT_BAD_RESULTS, f"{shown(path)} is empty: no benchmark results")
    try:
        return json.loads(text)
    except RecursionError:
        raise Failure(EXIT_BAD_RESULTS, f"{shown(path)} is not benchmark JSON: nested too deeply")
    except ValueError as e:  # UnicodeDecodeError and too long integers among them
        raise Failure(EXIT_BAD_RESULTS, f"{shown(path)} is not benchmark JSON: {shown(e)}")


def run_benchmark(build, processes, repetitions, min_time, pin):
    """Results of several processes pooled: where the VM and the libraries land in memory, fixed
    for a process, now and then moves a ratio of it."""
    if not os.path.isdir(build):
        raise Failure(EXIT_NO_BUILD, f"no build directory {shown(build)} "
                      "(build it with: cmake --workflow --preset host)")
    exe = os.path.join(build, "bin", "extension_bench")
    if not os.path.isfile(exe) or not os.access(exe, os.X_OK):
        raise Failure(EXIT_NO_BENCH, f"no benchmark {shown(exe)} (it needs Google Benchmark and "
                      "spdlog; see what configure left out)")
    args = [exe, f"--benchmark_repetitions={repetitions}",
            "--benchmark_enable_random_interleaving=true",
            f"--benchmark_min_time={min_time}",
            "--benchmark_filter=^(" + "|".join(pair for _, pair, _ in ROWS) + ")/",
            "--benchmark_out_format=json"]
    if not pin:
        args.append("--no-pin")
    benchmarks = []
    context = None
    try:
        with tempfile.TemporaryDirectory(prefix="bench-ratios-") as tmp:
            for i in range(processes):
                out = os.path.join(tmp, f"results{i}.json")
                with open(os.path.join(tmp, f"stderr{i}"), "w+b") as err:
                    run = subprocess.run(args + [f"--benchmark_out={out}"],
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=err)
                    if run.returncode != 0:
                        raise Failure(EXIT_BAD_RESULTS, "the benchmark failed "
                                      f"({exit_of(run.returncode)}): {last_line(err)}")
                data = results_of(read_results(out), out)
                benchmarks += data["benchmarks"]
                context = context or data.get("context")
    except OSError as e:
        raise Failure(EXIT_BAD_RESULTS, f"cannot run the benchmark {shown(exe)}: {e.strerror}")
    return {"context": context or {}, "benchmarks": benchmarks}


def exit_of(returncode):
    if returncode < 0:
        try:
            return f"killed by {signal.Signals(-returncode).name}"
        except ValueError:
            return f"killed by signal {-returncode}"
    return f"exit status {returncode}"


def last_line(err):
    err.seek(0, os.SEEK_END)
    err.seek(max(0, err.tell() - STDERR_TAIL_BYTES))
    lines = err.read().decode("utf-8", "replace").strip().splitlines()
    return shown(lines[-1]) if lines else "no message"


def number(value):
    """A counter's value: a finite JSON number (true and false are no numbers)."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(type(value).__name__)
    try:
        result = float(value)
    except OverflowError:
        raise ValueError("out of range")
    if not math.isfinite(result):
        raise ValueError("not finite")
    return result


def results_of(data, where):
    """Benchmark JSON as the rest reads it: an object with a list of objects under "benchmarks",
    and "context" an object if there. Anything else is refused here, in one line."""
    if not isinstance(data, dict) or not isinstance(data.get("benchmarks"), list):
        raise Failure(EXIT_BAD_RESULTS, f"{shown(where)} is not benchmark JSON: no list of "
                      "benchmarks")
    if not all(isinstance(b, dict) for b in data["benchmarks"]):
        raise Failure(EXIT_BAD_RESULTS, f"{shown(where)} is not benchmark JSON: a benchmark that "
                      "is not an object")
    if not isinstance(data.get("context", {}), dict):
        raise Failure(EXIT_BAD_RESULTS, f"{shown(where)} is not benchmark JSON: its context is "
                      "not an object")
    return data


def repetitions_of(data):
    """Each pair's repetitions: lists of (figure ns, reference ns, ratio), real time."""
    reps = {}
    for b in data["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration":
            continue  # aggregates
        name = b.get("run_name")
        if not isinstance(name, str):
            raise Failure(EXIT_BAD_RESULTS, "the results hold a benchmark without a run_name")
        if name.endswith("/real_time"):
            name = name[: -len("/real_time")]
        values = []
        for key in ("figure_ns", "reference_ns", "ratio"):
            if key not in b:
                raise Failure(EXIT_BAD_RESULTS, f"the results lack the pairs' counters ({key!r} "
                              f"of {shown(name)})")
            try:
                values.append(number(b[key]))
            except (TypeError, ValueError) as e:
                raise Failure(EXIT_BAD_RESULTS, f"the results' counter {key!r} of {shown(name)} "
                              f"is not a number ({e})")
        figure, reference, ratio = values
        # Times are positive and the ratio is theirs: anything else was not measured.
        if not (figure > 0 and reference > 0):
            raise Failure(EXIT_BAD_RESULTS, f"the results' times of {shown(name)} are not both "
                          f"positive ({figure:g} and {reference:g} ns)")
        if abs(ratio - figure / reference) > 1e-6 * (figure / reference):
            raise Failure(EXIT_BAD_RESULTS, f"the results' ratio of {shown(name)}, {ratio:g}, is "
                          f"not its times' ({figure:g} / {reference:g} ns)")
        reps.setdefault(name, []).append(tuple(values))
    return reps


def median_interval(values):
    """The median and a distribution-free 95 % confidence interval of it: the k-th smallest and
    the k-th largest value, with k the largest for which fewer than 2.5 % of samples would put
    the median below the k-th smallest (binomial, p = 1/2). None when there are too few values
    (fewer than 6) for any k."""
    xs = sorted(values)
    n = len(xs)
    # Exact: sum of C(n, i) for i < k, against 2^n / 40, each term from the one before.
    limit, term, below, k = 1 << n, 1, 0, 0
    while k < n and 40 * (below + term) <= limit:
        below += term
        term = term * (n - k) // (k + 1)
        k += 1
    return statistics.median(xs), (xs[k - 1], xs[n - k]) if k > 0 else None


def verdict(target, interval):
    if target is None:
        return "", None
    if interval is None:
        return f"≤ {target:g} ? (too few repetitions for an interval)", EXIT_UNDECIDED
    low, high = interval
    if high <= target:
        return f"≤ {target:g} ✓", None
    if low > target:
        return f"≤ {target:g} ✗", EXIT_MISSED
    return f"≤ {target:g} ? (interval across it: too wide to judge)", EXIT_UNDECIDED


def report(data, processes):
    reps = repetitions_of(data)
    statuses = set()
    counts = set()
    lines = ["| ratio | figure (ns) | reference (ns) | median | 95 % interval | target |",
             "|---|---:|---:|---:|---:|---|"]
    if not any(pair in reps for _, pair, _ in ROWS):
        raise Failure(EXIT_BAD_RESULTS, "the results hold none of the benchmark's pairs")
    for what, pair, target in ROWS:
        if pair not in reps:
            lines.append(f"| {what} | missing | | | | |")
            if target is not None:
                statuses.add(EXIT_BAD_RESULTS)
            continue
        figures, references, ratios = zip(*reps[pair])
        counts.add(len(ratios))
        median, interval = median_interval(ratios)
        text, status = verdict(target, interval)
        if status is not None:
            statuses.add(status)
        span = f"{interval[0]:.3f}–{interval[1]:.3f}" if interval else "none"
        lines.append(f"| {what} | {statistics.median(figures):.1f} | "
                     f"{statistics.median(references):.1f} | {median:.3f} | {span} | {text} |")
    total = "/".join(str(c) for c in sorted(counts)) or "no"
    lines += ["", f"{total} repetitions of each pair, from {processes} "
              f"process{'es' if processes != 1 else ''}, interleaved; real time. median: of the "
              "per-repetition ratios; 95 % interval: a distribution-free confidence interval of "
              "that median (order statistics), on which each target is judged."]
    threads = data.get("context", {}).get("threads")
    if threads:
        lines.append(f"threads: {shown(threads)}")
    write_out("\n".join(lines) + "\n")
    for status in (EXIT_BAD_RESULTS, EXIT_MISSED, EXIT_UNDECIDED):
        if status in statuses:
            return status
    return 0


class Usage(Exception):
    pass


class Parser(argparse.ArgumentParser):
    """A bad argument is one line naming it and a pointer to --help; --help goes through
    write_out like the report."""

    def error(self, message):
        raise Usage(message)

    def _print_message(self, message, file=None):
        if message:
            if file is None or file is sys.stdout:
                write_out(message)
            else:
                file.write(message)


def count(what, low, high):
    def parse(text):
        if not re.fullmatch(r"[0-9]+", text) or not low <= int(text) <= high:
            raise argparse.ArgumentTypeError(
                f"takes a count from {low} to {high}, not '{shown(text)}'")
        return int(text)
    parse.__name__ = what
    return parse


def seconds(text):
    if not re.fullmatch(r"[0-9]+(\.[0-9]+)?|\.[0-9]+", text) or not (
            0 < float(text) <= MAX_MIN_TIME):
        raise argparse.ArgumentTypeError(
            f"takes seconds, a decimal number above 0 and at most {MAX_MIN_TIME:g}, not "
            f"'{shown(text)}'")
    return float(text)


def parse_args(argv):
    statuses = "\n".join(f"  {status}  {text}" for status, text in STATUSES)
    p = Parser(prog="bench-ratios.py", description="The benchmarks' ratios with their spread.",
               epilog=f"exit status:\n{statuses}",
               formatter_class=argparse.RawDescriptionHelpFormatter, allow_abbrev=False)
    p.add_argument("build", nargs="?", metavar="BUILD_DIR",
                   help="build directory (build/host)")
    p.add_argument("--processes", type=count("processes", 1, MAX_PROCESSES), default=4,
                   metavar="P",
                   help=f"benchmark processes, their repetitions pooled (4; at most "
                   f"{MAX_PROCESSES})")
    p.add_argument("--repetitions", type=count("repetitions", 1, MAX_REPETITIONS), default=10,
                   metavar="N",
                   help=f"repetitions of each pair in each process (10; at most "
                   f"{MAX_REPETITIONS})")
    p.add_argument("--min-time", type=seconds, default=0.05, metavar="SECONDS",
                   help=f"seconds of each repetition, at least (0.05; at most {MAX_MIN_TIME:g})")
    p.add_argument("--no-pin", action="store_true",
                   help="leave the threads to the scheduler instead of fixed cores")
    p.add_argument("--json", metavar="FILE",
                   help="judge the results in this file (--benchmark_out) instead of running")
    a = p.parse_args(argv)
    if a.json is not None and a.build is not None:
        raise Usage(f"BUILD_DIR {shown(a.build)} and --json: the results come from one of them")
    if a.build is None:
        a.build = "build/host"
    return a


def main(argv):
    if sys.stdout is None:  # started with stdout closed: nowhere for the report to go
        say("cannot write the report: standard output is closed")
        return EXIT_OUTPUT
    try:
        try:
            a = parse_args(argv)
        except Usage as e:
            say(f"{shown(e)}. Try 'bench-ratios.py --help'.")
            return EXIT_USAGE
        if a.json is not None:
            data = results_of(read_results(a.json), a.json)
            return report(data, 1)
        data = run_benchmark(a.build, a.processes, a.repetitions, a.min_time, not a.no_pin)
        return report(data, a.processes)
    except SystemExit as e:  # --help, after it was written
        return e.code
    except Failure as e:
        say(e)
        return e.status
    except KeyboardInterrupt:  # ended as the user asked: by SIGINT, as a shell expects
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGINT)
        return 130


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
