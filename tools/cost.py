#!/usr/bin/env python3
"""Instructions each path of the library executes, beside the path's floor.

On the device's core: the shipped device files under qemu-arm -cpu arm1176, counted by the
project's qemu plugin (bench/cost/). On x86_64: the host build's libraries in the host runtime on
the real Java VM, counted by callgrind. Each run is made several times and its counts must be
identical. Prints one table per machine. The exit statuses are EXIT_STATUSES below.
"""

import argparse
import os
import re
import signal
import stat
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROG = "cost.py"
TARGET = 1.05
# What each exit status says, as --help lists them.
EXIT_STATUSES = {
    0: "every target met, every run alike",
    1: "a target missed, runs that differ, a floor making other calls, or a count over budget",
    2: "usage: an argument is wrong",
    3: "the build failed",
    4: "a run failed or a tool it needs is missing",
    5: "the budget cannot be read or is malformed",
    10: "output cannot be written",
}

# Paths that the contract keeps above 1.05 of their floor, and why. Empty while every path
# keeps its target; a path listed here is shown with its reason instead of a miss.
ABOVE_FLOOR = {
    "initialise, no VM": "1 instruction: the generic entry point's forward (a `b`) into the "
                         "Android layer, which lives in a source file of its own",
}


class Failure(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


def fail(status, message):
    raise Failure(status, message)


# ---- ELF and archive symbols --------------------------------------------------------------


def elf_functions(path):
    """[(start, end, name)] of the STT_FUNC symbols of path's .symtab (sizes > 0)."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        fail(4, f"cannot read {path}: {e.strerror}")
    if data[:4] != b"\x7fELF":
        fail(4, f"{path} is not an ELF file")
    wide = data[4] == 2
    if wide:
        shoff, = struct.unpack_from("<Q", data, 0x28)
        shentsize, shnum = struct.unpack_from("<HH", data, 0x3A)
    else:
        shoff, = struct.unpack_from("<I", data, 0x20)
        shentsize, shnum = struct.unpack_from("<HH", data, 0x2E)

    def section(i):
        at = shoff + i * shentsize
        if wide:
            _, kind, _, _, off, size, link = struct.unpack_from("<IIQQQQI", data, at)
        else:
            _, kind, _, _, off, size, link = struct.unpack_from("<IIIIIII", data, at)
        return kind, off, size, link

    out = []
    for i in range(shnum):
        kind, off, size, link = section(i)
        if kind != 2:  # SHT_SYMTAB
            continue
        _, stroff, strsize, _ = section(link)
        step = 24 if wide else 16
        for at in range(off, off + size, step):
            if wide:
                name, info, _, _, value, length = struct.unpack_from("<IBBHQQ", data, at)
            else:
                name, value, length, info = struct.unpack_from("<IIIB", data, at)
            if info & 0xF != 2 or length == 0:  # STT_FUNC
                continue
            end = data.index(b"\0", stroff + name)
            text = data[stroff + name:end].decode("ascii", "replace")
            value &= ~1  # a Thumb function's address has its low bit set
            out.append((value, value + length, text))
    return out


def archive_symbols(path):
    """The names the symbol map of an ar archive (libgcc.a) defines."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        fail(4, f"cannot read {path}: {e.strerror}")
    if data[:8] != b"!<arch>\n" or data[8:10] != b"/ ":
        fail(4, f"{path} is not an archive with a symbol map")
    size = int(data[8 + 48:8 + 58].decode().strip())
    body = data[68:68 + size]
    count, = struct.unpack_from(">I", body, 0)
    names = body[4 + 4 * count:].split(b"\0")[:count]
    return {n.decode("ascii", "replace") for n in names}


# ---- The device's core ----------------------------------------------------------------------


# The configuration and the budget are a few kilobytes; anything larger is not one of them.
MAX_TEXT = 1 << 20


def read_text(path, status, what):
    """The lines of a small text file, or one line and `status`: never a FIFO's wait, a device's
    endless read or a traceback on bytes that are not text."""
    try:
        st = os.stat(path)
    except OSError as e:
        fail(status, f"cannot read {what} {path}: {e.strerror}")
    if not stat.S_ISREG(st.st_mode):
        fail(status, f"cannot read {what} {path}: not a regular file")
    if st.st_size > MAX_TEXT:
        fail(status, f"cannot read {what} {path}: larger than {MAX_TEXT} bytes")
    try:
        with open(path, "rb") as f:
            return f.read(MAX_TEXT + 1).decode("utf-8").splitlines()
    except OSError as e:
        fail(status, f"cannot read {what} {path}: {e.strerror}")
    except UnicodeDecodeError:
        fail(status, f"cannot read {what} {path}: not a text file")


class Conf(dict):
    """A build's cost configuration; a key it lacks is one line, not a traceback."""

    def __init__(self, path, lines):
        super().__init__(line.split("=", 1) for line in lines if "=" in line)
        self.path = path

    def __missing__(self, key):
        fail(4, f"{self.path} is not a cost configuration: it has no '{key}'")


def read_conf(path, preset):
    if not os.path.exists(path):
        fail(4, f"no {path}: configure the {preset} preset first (cmake --preset {preset})")
    return Conf(path, read_text(path, 4, "the configuration"))


def marker_addresses(harness):
    found = {name: start for start, _, name in elf_functions(harness)}
    if "cost_begin" not in found or "cost_end" not in found:
        fail(4, f"{harness} has no cost_begin/cost_end markers")
    return found["cost_begin"], found["cost_end"]


def run_arm_once(conf, config, workdir):
    begin, end = marker_addresses(conf["harness"])
    counts = os.path.join(workdir, f"counts-{config}.txt")
    plugin = f"{conf['plugin']},begin={begin:#x},end={end:#x},out={counts}"
    command = conf["emulator"].split() + ["-plugin", plugin, conf["harness"], config,
                                          conf[config], conf[config + "_symbols"],
                                          conf[config + "_floors"]]
    try:
        run = subprocess.run(command, capture_output=True, text=True, timeout=120)
    except FileNotFoundError:
        fail(4, f"cannot run {command[0]} (Debian: qemu-user)")
    except subprocess.TimeoutExpired:
        fail(4, f"the {config} run did not end within 120 s")
    if run.returncode == 1 and "makes other calls" in run.stderr:
        fail(1, re.sub(r"^cost: ", "", run.stderr.strip(), flags=re.M))
    if run.returncode != 0:
        why = run.stderr.strip().splitlines()
        fail(4, f"the {config} run failed (status {run.returncode}): "
             f"{why[-1] if why else 'no message'}")
    phases, regions, base = [], [], None
    for line in run.stdout.splitlines():
        word, _, rest = line.partition(" ")
        if word == "phase":
            side, _, name = rest.partition("|")
            phases.append((name, side))
        elif word == "region":
            kind, start, stop, _ = rest.split(" ", 3)
            regions.append((int(start, 16), int(stop, 16), kind))
        elif word == "base":
            base = int(rest.split()[1], 16)
    histograms = []
    try:
        with open(counts) as f:
            for line in f:
                if line.startswith("phase "):
                    histograms.append({})
                elif line.startswith("end") or line.startswith("unfinished"):
                    continue
                else:
                    addr, count = line.split()
                    histograms[-1][int(addr, 16)] = int(count)
    except OSError:
        fail(4, "the plugin wrote no counts")
    if len(histograms) != len(phases):
        fail(4, f"{len(phases)} phases named but {len(histograms)} counted")
    return phases, regions, base, histograms


def attribute(histogram, regions, helpers):
    """Sums a phase's counts by where they ran: own (the library's or the floor's own code),
    host (the host and JNI stand-ins), libc (the C library, and libgcc's helpers linked into
    the object), other (the dynamic loader and the rest; the harness is left out)."""
    sums = {"own": 0, "host": 0, "libc": 0, "other": 0}
    functions = {}
    for addr, count in histogram.items():
        kind = next((k for start, stop, k in regions if start <= addr < stop), "other")
        if kind == "harness":
            continue
        if kind in ("library", "floor"):
            name = next((n for start, stop, n in helpers if start <= addr < stop), None)
            if name is not None:
                sums["libc"] += count
                functions[name] = functions.get(name, 0) + count
                continue
            sums["own"] += count
        elif kind in ("host", "libc"):
            sums[kind] += count
        else:
            sums["other"] += count
    return sums, functions


def libgcc_ranges(conf, config, base, regions):
    """Address ranges, in the run, of the libgcc functions linked into the library and into its
    floors."""
    names = archive_symbols(conf["libgcc"])
    out = []
    for start, stop, name in elf_functions(conf[config + "_symbols"]):
        if name in names:
            out.append((base + start, base + stop, name))
    floor_start = min((s for s, _, k in regions if k == "floor"), default=None)
    if floor_start is not None:
        floors = elf_functions(conf[config + "_floors"])
        # The floors' object is loaded from its first page on: its text starts at its base.
        low = min((s for s, _, _ in floors), default=0)
        for start, stop, name in floors:
            if name in names:
                out.append((floor_start - (low & ~0xFFF) + start,
                            floor_start - (low & ~0xFFF) + stop, name))
    return out


# libgcc's 64-bit division: ARMv6 has no divide instruction, and these cost hundreds of
# instructions a call. No shipped file may link them.
DIVISIONS = ("__aeabi_ldivmod", "__aeabi_uldivmod", "__udivmoddi4", "__divdi3", "__moddi3",
             "__udivdi3", "__umoddi3")


def linked_divisions(conf):
    """Lines naming each 64-bit division a shipped file's symbols file defines."""
    out = []
    for config in ("release", "debug"):
        names = {name for _, _, name in elf_functions(conf[config + "_symbols"])}
        for name in DIVISIONS:
            if name in names:
                out.append(f"the {config} file links libgcc's {name}")
    return out


def arm_table(conf, runs, workdir):
    """{config: [(path, library sums, floor sums, library helpers)]}, alike in every run."""
    result = {}
    for config in ("release", "debug"):
        seen = None
        for _ in range(runs):
            phases, regions, base, histograms = run_arm_once(conf, config, workdir)
            if base is None:
                fail(4, "the harness named no library base")
            helpers = libgcc_ranges(conf, config, base, regions)
            rows = {}
            for (name, side), histogram in zip(phases, histograms):
                rows.setdefault(name, {})[side] = attribute(histogram, regions, helpers)
            table = [(name, sides["library"][0], sides["floor"][0], sides["library"][1])
                     for name, sides in rows.items()]
            if seen is not None and table != seen:
                fail(1, f"the {config} counts differ from one run to the next")
            seen = table
        result[config] = seen
    return result


# ---- x86_64 under callgrind -----------------------------------------------------------------


def callgrind_self_costs(path):
    """{object: self instructions} of a callgrind output file."""
    names = {}
    costs = {}
    current = None
    skip_next = False
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            key, eq, value = line.partition("=")
            if eq and key in ("ob", "cob"):
                m = re.match(r"\((\d+)\)(?: (.*))?$", value)
                name = value
                if m:
                    if m.group(2):
                        names[m.group(1)] = m.group(2)
                    name = names.get(m.group(1), "?")
                if key == "ob":
                    current = name
            elif eq and key == "calls":
                skip_next = True
            elif line[:1].isdigit() or line[:1] in "+-*":
                if skip_next:
                    skip_next = False
                    continue
                parts = line.split()
                if len(parts) >= 2 and current is not None:
                    costs[current] = costs.get(current, 0) + int(parts[1])
    return costs


def x86_object_kind(name, library, floors):
    if os.path.realpath(name) == os.path.realpath(library):
        return "library"
    if os.path.realpath(name) == os.path.realpath(floors):
        return "floor"
    base = os.path.basename(name)
    if base.startswith("libs3e_android"):
        return "host"
    if base.startswith("libjvm") or "/jvm/" in name or base == "???" or base.startswith("libjava"):
        return "vm"
    if base.startswith(("libc.so", "libm.so", "libpthread", "libdl", "libstdc++", "libgcc_s")):
        # The C library, and the C++ runtime of the host's own C++
        return "libc"
    if base.startswith("ld-linux"):
        return "other"
    return "harness"


def run_x86_once(conf, workdir):
    out = os.path.join(workdir, "callgrind.out")
    for old in os.listdir(workdir):
        if old.startswith("callgrind.out"):
            os.unlink(os.path.join(workdir, old))
    command = ["valgrind", "--tool=callgrind", "--collect-atstart=no", "--separate-threads=no",
               "--dump-instr=no", f"--callgrind-out-file={out}", conf["harness"],
               conf["release"], conf["debug"], conf["release_floors"], conf["debug_floors"],
               conf["classpath"], conf["host_jar"]]
    try:
        run = subprocess.run(command, capture_output=True, text=True, timeout=600)
    except FileNotFoundError:
        fail(4, "cannot run valgrind (Debian: valgrind)")
    except subprocess.TimeoutExpired:
        fail(4, "the x86_64 run did not end within 600 s")
    if run.returncode == 1 and "makes other calls" in run.stderr:
        fail(1, re.sub(r"^cost: ", "", run.stderr.strip(), flags=re.M))
    if run.returncode != 0:
        why = run.stderr.strip().splitlines()
        fail(4, f"the x86_64 run failed (status {run.returncode}): "
             f"{why[-1] if why else 'no message'}")
    phases = [line.split(" ", 1)[1] for line in run.stdout.splitlines()
              if line.startswith("phase ")]
    dumps = sorted((p for p in os.listdir(workdir) if re.match(r"callgrind\.out\.\d+$", p)),
                   key=lambda p: int(p.rsplit(".", 1)[1]))
    if len(dumps) != len(phases):
        fail(4, f"{len(phases)} phases named but {len(dumps)} dumped by callgrind")
    rows = {}
    for phase, dump in zip(phases, dumps):
        side, config, name = phase.split("|", 2)
        sums = {"own": 0, "host": 0, "vm": 0, "libc": 0, "other": 0}
        for obj, cost in callgrind_self_costs(os.path.join(workdir, dump)).items():
            kind = x86_object_kind(obj, conf[config], conf[config + "_floors"])
            if kind in ("library", "floor"):
                sums["own"] += cost
            elif kind in sums:
                sums[kind] += cost
        rows.setdefault((config, name), {})[side] = sums
    return [(config, name, sides["library"], sides["floor"])
            for (config, name), sides in rows.items()]


def exact_part(rows):
    """What must be alike in every run: all of each path, but of initialise+terminate only the
    library's and the floor's own instructions (the OS thread's wake-up varies)."""
    return [(config, name, lib["own"], floor["own"]) if name.startswith("initialise+terminate")
            else (config, name, lib, floor) for config, name, lib, floor in rows]


def x86_table(conf, runs, workdir):
    seen = None
    for _ in range(runs):
        table = run_x86_once(conf, workdir)
        if seen is not None and exact_part(table) != exact_part(seen):
            fail(1, "the x86_64 counts differ from one run to the next")
        seen = table
    return seen


# ---- Output ---------------------------------------------------------------------------------


def ratio(own, floor):
    return own / floor if floor else float("inf") if own else 1.0


def runs_said(runs):
    return f"{runs} runs, identical counts" if runs > 1 else "1 run"


def arm_report(tables, runs):
    lines = [f"ARM1176 (qemu-arm -cpu arm1176, shipped stripped files; {runs_said(runs)})", "",
             "| file | path | library | floor | ratio | target | host+JNI | libc, libgcc |",
             "|---|---|---:|---:|---:|---|---:|---:|"]
    missed = []
    for config, rows in tables.items():
        for name, lib, floor, helpers in rows:
            r = ratio(lib["own"], floor["own"])
            if r <= TARGET:
                verdict = f"≤ {TARGET} ✓"
            elif name in ABOVE_FLOOR:
                verdict = "above: " + ABOVE_FLOOR[name]
            else:
                verdict = f"≤ {TARGET} ✗"
                missed.append(f"{config} {name}")
            helper = ""
            if helpers:
                helper = " (" + ", ".join(f"{n} {c}" for n, c in sorted(helpers.items())) + ")"
            # The dynamic loader's few instructions come from inside the C library.
            lines.append(f"| {config} | {name} | {lib['own']} | {floor['own']} | {r:.3f} | "
                         f"{verdict} | {lib['host']} / {floor['host']} | "
                         f"{lib['libc'] + lib['other']} / {floor['libc'] + floor['other']}"
                         f"{helper} |")
    return lines, missed


def x86_report(rows, runs):
    lines = [f"x86_64 (callgrind, the host build in the host runtime on the real VM, -Xint; "
             f"{runs_said(runs)})", "",
             "| file | path | library | floor | ratio | host | VM | libc |",
             "|---|---|---:|---:|---:|---:|---:|---:|"]
    for config, name, lib, floor in rows:
        head = (f"| {config} | {name} | {lib['own']} | {floor['own']} | "
                f"{ratio(lib['own'], floor['own']):.3f} |")
        if name.startswith("initialise+terminate"):
            lines.append(head + " (the hand-off to the OS thread varies) | | |")
            continue
        lines.append(head + f" {lib['host']} / {floor['host']} | {lib['vm']} / {floor['vm']} | "
                     f"{lib['libc']} / {floor['libc']} |")
    return lines


# ---- Budget ---------------------------------------------------------------------------------


def read_budget(path):
    budget = {}
    for number, line in enumerate(read_text(path, 5, "the budget"), 1):
        text = line.split("#", 1)[0].strip()
        if not text:
            continue
        m = re.match(r"(release|debug)\s*\|\s*(.+?)\s*\|\s*(\d+)$", text)
        if not m:
            fail(5, f"{path}:{number}: not 'release|debug | path | count'")
        budget[(m.group(1), m.group(2))] = int(m.group(3))
    return budget


def check_budget(tables, budget):
    """Lines for every path above its budget, or absent from it."""
    over = []
    counted = {(config, name): lib["own"] for config, rows in tables.items()
               for name, lib, _, _ in rows}
    for key, count in counted.items():
        if key not in budget:
            over.append(f"{key[0]} {key[1]}: {count} instructions, not in the budget")
        elif count > budget[key]:
            over.append(f"{key[0]} {key[1]}: {count} instructions, budget {budget[key]} "
                        f"(+{count - budget[key]})")
    for key in budget:
        if key not in counted:
            over.append(f"{key[0]} {key[1]}: in the budget but not counted")
    return over


def budget_text(tables):
    lines = ["# Instructions the library's own code executes per path on the ARM1176",
             "# (tools/cost.py --write-budget). The budget test fails on any rise: lowering a",
             "# count here is a deliberate edit, and so is raising one.", ""]
    for config, rows in tables.items():
        for name, lib, _, _ in rows:
            lines.append(f"{config} | {name} | {lib['own']}")
    return "\n".join(lines) + "\n"


# ---- Building -------------------------------------------------------------------------------


def build(preset, targets, conf):
    binary = os.path.join(ROOT, "build", preset)
    steps = []
    # A tree configured before the cost targets existed has no rule for them yet.
    if not os.path.exists(os.path.join(binary, "CMakeCache.txt")) or not os.path.exists(conf):
        steps.append(["cmake", "--preset", preset])
    steps.append(["cmake", "--build", binary, "-j8", "--target"] + targets)
    for step in steps:
        try:
            run = subprocess.run(step, cwd=ROOT, capture_output=True, text=True)
        except FileNotFoundError:
            fail(4, "cannot run cmake (Debian: cmake)")
        if run.returncode != 0:
            tail = (run.stdout + run.stderr).strip().splitlines()[-15:]
            fail(3, f"{' '.join(step)} failed:\n" + "\n".join(tail))
    return binary


def main(argv):
    if sys.stdout is None:
        fail(10, "cannot write the output: standard output is closed")
    parser = argparse.ArgumentParser(
        prog=PROG, add_help=False,
        description="Instructions per path of the library, beside its floors, on the ARM1176 "
        "under qemu and on x86_64 under callgrind.")
    parser.add_argument("-h", "--help", action="store_true", help="show this help and exit")
    parser.add_argument("--only", choices=("arm", "x86"), help="one machine's table")
    parser.add_argument("--runs", type=int, default=3, help="runs that must agree (default 3)")
    parser.add_argument("--no-build", action="store_true", help="count what is built")
    parser.add_argument("--arm-conf", help="the arm build's cost.arm.conf (default: build/arm)")
    parser.add_argument("--x86-conf", help="the host build's cost.x86.conf (default: build/host)")
    parser.add_argument("--budget", help="fail when an ARM1176 count is above this budget")
    parser.add_argument("--write-budget", metavar="FILE", help="write the ARM1176 counts as budget")

    class Usage(Exception):
        pass

    def error(message):
        raise Usage(message)

    parser.error = error
    try:
        args = parser.parse_args(argv)
    except Usage as e:
        print(f"{PROG}: {e}. Try '{PROG} --help'.", file=sys.stderr)
        return 2
    if args.help:
        # Written here, not by argparse, which would hide a failed write.
        sys.stdout.write(parser.format_help() + "\nexit status:\n" + "".join(
            f"  {status}  {text}\n" for status, text in EXIT_STATUSES.items()))
        sys.stdout.flush()
        return 0
    if args.only == "x86" and (args.budget or args.write_budget):
        print(f"{PROG}: the budget is of the ARM1176 counts: --budget and --write-budget "
              f"do not go with --only x86. Try '{PROG} --help'.", file=sys.stderr)
        return 2
    if args.runs < 1 or args.runs > 100:
        print(f"{PROG}: --runs takes 1 to 100. Try '{PROG} --help'.", file=sys.stderr)
        return 2

    out = []
    status = 0
    with tempfile.TemporaryDirectory(prefix="cost-") as workdir:
        budget = read_budget(args.budget) if args.budget else None
        if args.only in (None, "arm"):
            conf_path = args.arm_conf or os.path.join(ROOT, "build", "arm", "cost.arm.conf")
            if not args.no_build:
                build("arm", ["cost_arm", "device_package"], conf_path)
            conf = read_conf(conf_path, "arm")
            tables = arm_table(conf, args.runs, workdir)
            lines, missed = arm_report(tables, args.runs)
            out += lines
            divisions = linked_divisions(conf)
            if divisions:
                out += [""] + divisions
                status = 1
            else:
                out += ["", "no 64-bit division linked into either file"]
            if missed:
                out += ["", "above 1.05 of the floor: " + "; ".join(missed)]
                status = 1
            if budget is not None:
                over = check_budget(tables, budget)
                if over:
                    out += ["", "above the budget:"] + ["  " + o for o in over]
                    status = 1
                else:
                    out += ["", f"every count within the budget ({args.budget})"]
            if args.write_budget:
                try:
                    with open(args.write_budget, "w") as f:
                        f.write(budget_text(tables))
                except OSError as e:
                    fail(10, f"cannot write {args.write_budget}: {e.strerror}")
        if args.only in (None, "x86"):
            conf_path = args.x86_conf or os.path.join(ROOT, "build", "host", "cost.x86.conf")
            if not args.no_build:
                build("host", ["cost_x86"], conf_path)
            conf = read_conf(conf_path, "host")
            rows = x86_table(conf, args.runs, workdir)
            if out:
                out.append("")
            out += x86_report(rows, args.runs)
    print("\n".join(out))
    sys.stdout.flush()
    return status


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    try:
        sys.exit(main(sys.argv[1:]))
    except Failure as e:
        print(f"{PROG}: {e}", file=sys.stderr)
        sys.exit(e.status)
    except KeyboardInterrupt:
        sys.exit(130)
    except BrokenPipeError:
        sys.exit(0)
    except OSError as e:
        if e.errno is not None:
            print(f"{PROG}: cannot write the output: {e.strerror}", file=sys.stderr)
            # The text that failed stays buffered: the flush at exit must not fail on it again
            # (Python then ends with 120).
            os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
            sys.exit(10)
        raise
