#!/usr/bin/env python3
"""Corrupted copies of the device files through the device-rules checker: every 32-bit word of
the ELF header, the program headers, the dynamic section, the tables it points to and the
section headers set to a few values, and a fixed-seed sample of words elsewhere. Each run must
end with status 0, 1 or 3 (a file it cannot read), with the output that status promises and no
exception, and never through the checker's last-resort handler.

The checker runs in this process (one file patched in place, word by word), and once as a
program on a batch of the corrupted copies.

Usage: device_rules_sweep.py CHECKER LIBRARY.so...
"""

import collections
import io
import os
import random
import runpy
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import types
import unittest

from elftools.elf.elffile import ELFFile

CHECKER, LIBRARIES = sys.argv[1], sys.argv[2:]
SAMPLE = 1500  # random words per file outside the structured parts
BATCH = 40  # corrupted copies handed to one run of the program
TABLES = {".dynamic", ".hash", ".gnu.hash", ".dynsym", ".rel.dyn", ".rel.plt"}

checker = types.SimpleNamespace(**runpy.run_path(CHECKER, run_name="check_device_elf"))


def structured_words(path):
    """Offsets of the words a loader reads as structure: the ELF header, the program headers,
    the dynamic section and the tables it points to; and the section headers (found with
    pyelftools in the intact file)."""
    with open(path, "rb") as f:
        elf = ELFFile(f)
        spans = [(0, 52), (elf.header.e_phoff, 32 * elf.header.e_phnum),
                 (elf.header.e_shoff, 40 * elf.header.e_shnum)]
        spans += [(sec["sh_offset"], sec["sh_size"]) for sec in elf.iter_sections()
                  if sec.name in TABLES]
    return sorted({w for start, size in spans for w in range(start, start + size - 3, 4)})


def corruptions(path, data, rng):
    """(offset, new word) pairs for one file."""
    structured = structured_words(path)
    for offset in structured:
        old, = struct.unpack_from("<I", data, offset)
        for value in (0, 0xFFFFFFFF, old ^ (1 << rng.randrange(32)), rng.getrandbits(32),
                      old + 0x1000):
            yield offset, value & 0xFFFFFFFF
    others = sorted(set(range(0, len(data) - 3, 4)) - set(structured))
    for offset in rng.sample(others, min(SAMPLE, len(others))):
        yield offset, rng.getrandbits(32)


def verdict(status, out, err):
    """What is wrong with one run's output, or None."""
    if status not in (0, 1, 3):
        return f"status {status}"
    if "internal error" in err or "Traceback" in err + out:
        return "the last-resort handler caught: " + err.strip()
    if status == 0 and not out.endswith("  every rule kept\n"):
        return "status 0 without \"every rule kept\""
    if status == 1 and ("every rule kept" in out or not ("  broken: " in out or
                                                          "  not checked: " in out)):
        return "status 1 without the broken rules"
    if status == 3 and (out or err.count("\n") != 1 or "cannot read as an ELF library" not in err):
        return "status 3 without exactly one line on stderr"
    return None


class Sweep(unittest.TestCase):
    def test_corrupted_device_files(self):
        rng = random.Random(20240517)
        work = tempfile.mkdtemp(prefix="device-rules-sweep-")
        statuses, failures, runs, slowest = collections.Counter(), [], 0, 0.0
        started = time.monotonic()
        batch = []
        for library in LIBRARIES:
            with open(library, "rb") as f:
                data = f.read()
            path = os.path.join(work, os.path.basename(library))
            shutil.copyfile(library, path)
            with open(path, "r+b") as f:
                for offset, value in corruptions(library, data, rng):
                    f.seek(offset)
                    f.write(struct.pack("<I", value))
                    f.flush()
                    out, err = io.StringIO(), io.StringIO()
                    t = time.monotonic()
                    try:
                        status = checker.main([path], out, err)
                    except BaseException as escaped:  # the sweep reports, never stops
                        status, err = None, io.StringIO(f"{type(escaped).__name__}: {escaped}\n")
                    slowest = max(slowest, time.monotonic() - t)
                    runs += 1
                    statuses[status] += 1
                    problem = verdict(status, out.getvalue(), err.getvalue())
                    if problem:
                        failures.append(f"{os.path.basename(library)} word {offset:#x} := "
                                        f"{value:#010x}: {problem}")
                    if len(batch) < BATCH and runs % 97 == 0:
                        copy = os.path.join(work, f"copy{len(batch)}.so")
                        shutil.copyfile(path, copy)
                        batch.append((copy, status))
                    f.seek(offset)
                    f.write(data[offset:offset + 4])
        elapsed = time.monotonic() - started
        print(f"\n{runs} corrupted files in {elapsed:.1f} s (slowest {slowest * 1000:.0f} ms): "
              + ", ".join(f"status {s}: {n}" for s, n in sorted(statuses.items(), key=str)))
        self.assertEqual(failures, [], "\n".join(failures[:20]))
        self.assertEqual(set(statuses) - {0, 1, 3}, set())

        # The program on a batch: each file reported, the worst status, no traceback.
        result = subprocess.run([sys.executable, CHECKER, *[p for p, _ in batch]],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, max(s for _, s in batch))
        self.assertNotIn("Traceback", result.stderr)
        self.assertNotIn("internal error", result.stderr)
        self.assertEqual(result.stdout.count(":\n") + result.stderr.count("cannot read"),
                         len(batch))
        shutil.rmtree(work)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
