#!/usr/bin/env python3
"""Runs the benchmarks (interleaved repetitions, medians) and prints each figure beside its
reference, as ratios that hold on a noisy machine.

usage: tools/bench-ratios.py [BUILD_DIR] [--repetitions N] [--json FILE]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

# (what, figure, reference, target ratio or None, comparison)
ROWS = [
    ("extension call / raw GetEnv+Call+check", "BM_ExtensionCall", "BM_RawGetEnvCallCheck", 1.05),
    ("extension call / raw call, cached env", "BM_ExtensionCall", "BM_RawCallCachedEnv", None),
    ("channel query hit / unordered_map lookup", "BM_ChannelQueryHit", "BM_UnorderedMapLookup", 1.0),
    ("channel query hit / uncached config read", "BM_ChannelQueryHit", "BM_UncachedConfigRead", 0.2),
    ("trace line / its floor, TZ unset", "BM_TraceLine/tz:0", "BM_TraceLineFloor/tz:0", 1.25),
    ("trace line / its floor, TZ set", "BM_TraceLine/tz:1", "BM_TraceLineFloor/tz:1", 1.25),
    ("trace line / spdlog line, TZ unset", "BM_TraceLine/tz:0", "BM_SpdlogLine/tz:0", 1.0),
    ("trace line / spdlog line, TZ set", "BM_TraceLine/tz:1", "BM_SpdlogLine/tz:1", 1.0),
    ("init+terminate / raw JNI sequence, release", "BM_InitTerminate/real_time",
     "BM_RawInitTerminate/real_time", 1.10),
    ("init+terminate / raw JNI sequence, debug", "BM_InitTerminateDebug/real_time",
     "BM_RawInitTerminate/real_time", 1.10),
    ("init+terminate / OS-thread round trip", "BM_InitTerminate/real_time",
     "BM_OsThreadRoundTrip/real_time", None),
]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build", nargs="?", default="build/host")
    p.add_argument("--repetitions", type=int, default=5)
    p.add_argument("--json", help="read results from this file instead of running")
    a = p.parse_args()

    if a.json:
        data = json.load(open(a.json))
    else:
        exe = os.path.join(a.build, "bin", "extension_bench")
        with tempfile.NamedTemporaryFile(suffix=".json") as out:
            subprocess.run([exe, f"--benchmark_repetitions={a.repetitions}",
                            "--benchmark_enable_random_interleaving=true",
                            "--benchmark_min_time=0.2",
                            f"--benchmark_out={out.name}", "--benchmark_out_format=json"],
                           check=True, stdout=subprocess.DEVNULL)
            data = json.load(open(out.name))

    median = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") == "median":
            median[b["run_name"]] = b["real_time"] if b["run_name"].endswith("real_time") else b["cpu_time"]
    if not median:  # a run without repetitions
        for b in data["benchmarks"]:
            median[b["run_name"]] = b["cpu_time"]

    print("| ratio | figure (ns) | reference (ns) | measured | target |")
    print("|---|---:|---:|---:|---|")
    for what, fig, ref, target in ROWS:
        if fig not in median or ref not in median:
            print(f"| {what} | missing | | | |")
            continue
        r = median[fig] / median[ref]
        t = "" if target is None else (f"≤ {target:g}" + (" ✓" if r <= target else " ✗"))
        print(f"| {what} | {median[fig]:.1f} | {median[ref]:.1f} | {r:.3f} | {t} |")


if __name__ == "__main__":
    sys.exit(main())
