#!/usr/bin/env python3
"""Runs the benchmarks and prints each path beside its reference: for every pair, the median of
the per-repetition ratios and a 95 % confidence interval of it, judged against the target.

Each repetition of a pair times short blocks of the figure and of the reference in turn, so the
two share whatever the machine does meanwhile; repetitions of all pairs are interleaved over the
run, and several benchmark processes' repetitions are pooled. The interval is distribution-free (order statistics of the repetitions: no assumption on
how they spread). A target is met when the whole interval lies at or below it, missed when it
lies wholly above it, and undecided when the interval reaches across it.

usage: tools/bench-ratios.py [BUILD_DIR] [--processes P] [--repetitions N] [--min-time SECONDS]
                             [--no-pin] [--json FILE]

Exit status: 0 every target met, 1 a target missed, 2 usage, 3 a target undecided (none missed),
4 no build directory, 5 no benchmark in it, 6 the benchmark failed or its results are unusable.
"""
import argparse
import json
import math
import os
import statistics
import subprocess
import sys
import tempfile

EXIT_MISSED, EXIT_UNDECIDED, EXIT_NO_BUILD, EXIT_NO_BENCH, EXIT_BAD_RESULTS = 1, 3, 4, 5, 6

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


def run_benchmark(build, processes, repetitions, min_time, pin):
    """Results of several processes pooled: where the VM and the libraries land in memory, fixed
    for a process, moves a ratio of it by up to a fifth now and then."""
    if not os.path.isdir(build):
        raise Failure(EXIT_NO_BUILD, f"no build directory {build} "
                      "(build it with: cmake --workflow --preset host)")
    exe = os.path.join(build, "bin", "extension_bench")
    if not os.access(exe, os.X_OK):
        raise Failure(EXIT_NO_BENCH, f"no benchmark {exe} (it needs Google Benchmark and spdlog; "
                      "see what configure left out)")
    args = [exe, f"--benchmark_repetitions={repetitions}",
            "--benchmark_enable_random_interleaving=true",
            f"--benchmark_min_time={min_time}",
            "--benchmark_filter=^(" + "|".join(pair for _, pair, _ in ROWS) + ")/",
            "--benchmark_out_format=json"]
    if not pin:
        args.append("--no-pin")
    pooled = None
    with tempfile.TemporaryDirectory() as tmp:
        for i in range(processes):
            out = os.path.join(tmp, f"results{i}.json")
            run = subprocess.run(args + [f"--benchmark_out={out}"], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, text=True)
            if run.returncode != 0:
                last = (run.stderr.strip().splitlines() or ["no message"])[-1]
                raise Failure(EXIT_BAD_RESULTS,
                              f"the benchmark failed (exit status {run.returncode}): {last}")
            data = read_results(out)
            if pooled is None:
                pooled = data
            else:
                pooled["benchmarks"] += data.get("benchmarks", [])
    pooled["processes"] = processes
    return pooled


def read_results(path):
    try:
        with open(path) as f:
            return json.load(f)
    except OSError as e:
        raise Failure(EXIT_BAD_RESULTS, f"cannot read {path}: {e.strerror}")
    except ValueError as e:
        raise Failure(EXIT_BAD_RESULTS, f"{path} is not benchmark JSON: {e}")


def repetitions_of(data):
    """Each pair's repetitions: lists of (figure ns, reference ns, ratio), real time."""
    reps = {}
    if not isinstance(data, dict):
        raise Failure(EXIT_BAD_RESULTS, "the results are not benchmark JSON")
    try:
        for b in data["benchmarks"]:
            if b.get("run_type", "iteration") != "iteration":
                continue  # aggregates
            name = b["run_name"]
            if name.endswith("/real_time"):
                name = name[: -len("/real_time")]
            reps.setdefault(name, []).append(
                tuple(float(b[key]) for key in ("figure_ns", "reference_ns", "ratio")))
    except (KeyError, TypeError, ValueError) as e:
        raise Failure(EXIT_BAD_RESULTS, f"the results lack the pairs' counters ({e})")
    return reps


def median_interval(values):
    """The median and a distribution-free 95 % confidence interval of it: the k-th smallest and
    the k-th largest value, with k the largest for which fewer than 2.5 % of samples would put
    the median below the k-th smallest (binomial, p = 1/2). None when there are too few values
    (fewer than 6) for any k."""
    xs = sorted(values)
    n = len(xs)
    k, below = 0, 0.0
    while k < n and below + math.comb(n, k) / 2 ** n <= 0.025:
        below += math.comb(n, k) / 2 ** n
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


def report(data):
    reps = repetitions_of(data)
    statuses = set()
    counts = set()
    print("| ratio | figure (ns) | reference (ns) | median | 95 % interval | target |")
    print("|---|---:|---:|---:|---:|---|")
    for what, pair, target in ROWS:
        if pair not in reps:
            print(f"| {what} | missing | | | | |")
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
        print(f"| {what} | {statistics.median(figures):.1f} | {statistics.median(references):.1f} "
              f"| {median:.3f} | {span} | {text} |")
    total = "/".join(str(c) for c in sorted(counts)) or "no"
    processes = data.get("processes", 1)
    print(f"\n{total} repetitions of each pair, from {processes} "
          f"process{'es' if processes != 1 else ''}, interleaved; real time. median: of the "
          "per-repetition ratios; 95 % interval: a distribution-free confidence interval of that "
          "median (order statistics), on which each target is judged.")
    threads = data.get("context", {}).get("threads")
    if threads:
        print(f"threads: {threads}")
    for status in (EXIT_BAD_RESULTS, EXIT_MISSED, EXIT_UNDECIDED):
        if status in statuses:
            return status
    return 0


def main():
    p = argparse.ArgumentParser(description="The benchmarks' ratios with their spread.")
    p.add_argument("build", nargs="?", default="build/host", help="build directory (build/host)")
    p.add_argument("--processes", type=int, default=4,
                   help="benchmark processes, their repetitions pooled (4)")
    p.add_argument("--repetitions", type=int, default=10,
                   help="repetitions of each pair in each process (10)")
    p.add_argument("--min-time", type=float, default=0.05,
                   help="seconds of each repetition, at least (0.05)")
    p.add_argument("--no-pin", action="store_true",
                   help="leave the threads to the scheduler instead of fixed cores")
    p.add_argument("--json", help="judge the results in this file (--benchmark_out) instead")
    a = p.parse_args()
    if a.processes < 1 or a.repetitions < 1 or a.min_time <= 0:
        p.error("--processes, --repetitions and --min-time must be positive")
    try:
        data = read_results(a.json) if a.json else run_benchmark(
            a.build, a.processes, a.repetitions, a.min_time, not a.no_pin)
        return report(data)
    except Failure as e:
        print(f"bench-ratios: {e}", file=sys.stderr)
        return e.status
    except KeyboardInterrupt:
        print("bench-ratios: interrupted", file=sys.stderr)
        return 130
    except BrokenPipeError:  # the reader left (| head): nothing more to say, to anyone
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 141


if __name__ == "__main__":
    sys.exit(main())
