#!/usr/bin/env python3
"""The device-rules checker against small fixtures built here, each breaking exactly one rule.

Usage: device_rules_test.py CHECKER ARM_CC HOST_CC
"""

import os
import subprocess
import sys
import tempfile
import unittest

CHECKER, ARM_CC, HOST_CC = sys.argv[1:4]

# Every fixture starts from this: a shared object the device linker takes.
GOOD = ["-shared", "-fPIC", "-nostdlib", "-Wl,--hash-style=both", "-Wl,-z,noexecstack",
        "-Wl,-soname,libfixture.so"]
PLAIN_C = "int fixture(int x) { return x + 1; }\n"


def without(flags, flag):
    return [f for f in flags if f != flag]


def patch_header(field_offsets):
    """Overwrites ELF32 header fields: {offset: (size, value)}."""
    def apply(path):
        with open(path, "r+b") as f:
            for offset, (size, value) in field_offsets.items():
                f.seek(offset)
                f.write(value.to_bytes(size, "little"))
    return apply


# (name, source, compiler flags, extra libraries to build first, post-processing, checker args,
#  the rule it must break; None: the file keeps every rule)
FIXTURES = [
    ("good", PLAIN_C, GOOD, None, None, [], None),
    ("gnu_hash_only", PLAIN_C, without(GOOD, "-Wl,--hash-style=both") + ["-Wl,--hash-style=gnu"],
     None, None, [], "sysv-hash"),
    ("versioned", PLAIN_C, GOOD + ["-Wl,--version-script=@DIR@/vers.map"], None, None, [],
     "no-versions"),
    ("no_soname", PLAIN_C, without(GOOD, "-Wl,-soname,libfixture.so"), None, None, [], "soname"),
    ("needed_by_path", PLAIN_C, GOOD + ["@DIR@/nosoname/libdep.so"], "nosoname", None,
     ["--allow", "@DIR@/nosoname/libdep.so"], "plain-needed"),
    ("private_needed", PLAIN_C, GOOD + ["@DIR@/libprivate.so"], "private", None, [],
     "public-needed"),
    ("text_relocation", "int counter;\nint* where(void) { return &counter; }\n",
     without(GOOD, "-fPIC") + ["-fno-pic", "-Wl,-z,notext"], None, None, [], "no-textrel"),
    # Section headers gone (e_shoff, e_shnum, e_shstrndx zeroed), as a stripping tool leaves it.
    ("no_section_headers", PLAIN_C, GOOD, None,
     patch_header({32: (4, 0), 48: (2, 0), 50: (2, 0)}), [], "section-headers"),
    ("bad_shentsize", PLAIN_C, GOOD, None, patch_header({46: (2, 64)}), [], "section-headers"),
    ("writable_code", '__asm__(".section .wx,\\"awx\\",%progbits\\n.word 0\\n.text");\n' + PLAIN_C,
     GOOD + ["-Wl,--no-warn-rwx-segments"], None, None, [], "no-wx"),
    ("runpath", PLAIN_C, GOOD + ["-Wl,-rpath,/build/machine/lib", "-Wl,--enable-new-dtags"],
     None, None, [], "no-search-path"),
    ("rpath", PLAIN_C, GOOD + ["-Wl,-rpath,/build/machine/lib", "-Wl,--disable-new-dtags"],
     None, None, [], "no-search-path"),
    ("thread_local", "__thread int slot;\nint get(void) { return slot; }\n", GOOD, None, None, [],
     "no-tls"),
    ("executable_stack", PLAIN_C, without(GOOD, "-Wl,-z,noexecstack") + ["-Wl,-z,execstack"],
     None, None, [], "nx-stack"),
    ("glibc_symbol", "int* __errno_location(void);\nint err(void) { return *__errno_location(); }\n",
     GOOD, None, None, [], "bionic-only"),
    ("fortified", "unsigned long __strlen_chk(const char*, unsigned long);\n"
     "unsigned long len(const char* s) { return __strlen_chk(s, 8); }\n", GOOD, None, None, [],
     "bionic-only"),
    ("not_arm", PLAIN_C, GOOD, None, None, [], "elf32-arm"),
]


def run_checker(*args):
    return subprocess.run([sys.executable, CHECKER, *args], capture_output=True, text=True)


def broken_rules(output):
    return sorted(line.split()[1] for line in output.splitlines() if line.startswith("  FAIL"))


class DeviceRules(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="device-rules-")
        with open(os.path.join(cls.dir, "vers.map"), "w") as f:
            f.write("FIXTURE_1 { global: fixture; local: *; };\n")
        with open(os.path.join(cls.dir, "dep.c"), "w") as f:
            f.write("int dep(void) { return 0; }\n")
        os.mkdir(os.path.join(cls.dir, "nosoname"))
        cls.build(ARM_CC, ["-shared", "-fPIC", "-nostdlib", "-Wl,--hash-style=both"],
                  "dep.c", "nosoname/libdep.so")
        cls.build(ARM_CC, ["-shared", "-fPIC", "-nostdlib", "-Wl,-soname,libprivate.so"],
                  "dep.c", "libprivate.so")

    @classmethod
    def build(cls, cc, flags, source, output):
        flags = [f.replace("@DIR@", cls.dir) for f in flags]
        cmd = [cc, *flags, "-o", os.path.join(cls.dir, output), os.path.join(cls.dir, source)]
        # Libraries given by path go after the source, as a linker wants them.
        libs = [f for f in flags if f.endswith(".so")]
        cmd = [c for c in cmd if c not in libs] + ["-Wl,--no-as-needed"] + libs
        subprocess.run(cmd, check=True, capture_output=True, text=True)

    def test_each_fixture_breaks_exactly_its_rule(self):
        for name, source, flags, _, post, args, rule in FIXTURES:
            with self.subTest(fixture=name, breaks=rule):
                src = f"{name}.c"
                with open(os.path.join(self.dir, src), "w") as f:
                    f.write(source)
                cc = HOST_CC if name == "not_arm" else ARM_CC
                self.build(cc, flags, src, f"{name}.so")
                path = os.path.join(self.dir, f"{name}.so")
                if post:
                    post(path)
                result = run_checker(*[a.replace("@DIR@", self.dir) for a in args], path)
                self.assertEqual(broken_rules(result.stdout), [rule] if rule else [],
                                 result.stdout + result.stderr)
                self.assertEqual(result.returncode, 1 if rule else 0)
                if not rule:
                    self.assertIn("every rule kept", result.stdout)

    def test_every_rule_has_a_fixture(self):
        out = run_checker(os.path.join(self.dir, "nosoname", "libdep.so")).stdout
        rules = {line.split()[1] for line in out.splitlines() if line.startswith("  ")
                 and line.split()[0] in ("ok", "FAIL")}
        self.assertEqual(rules, {f[6] for f in FIXTURES if f[6]})

    def test_unreadable_input(self):
        text = os.path.join(self.dir, "not-elf.so")
        with open(text, "w") as f:
            f.write("not an ELF file\n")
        for path in (text, os.path.join(self.dir, "missing.so")):
            with self.subTest(path=os.path.basename(path)):
                result = run_checker(path)
                self.assertEqual(result.returncode, 2)
                self.assertIn("cannot read", result.stderr)
        self.assertEqual(run_checker().returncode, 2)  # usage


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
