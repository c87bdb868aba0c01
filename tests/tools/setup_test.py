#!/usr/bin/env python3
"""tools/setup.sh, sourced as the two commands source it, with stand-ins for the package tools
(apt-get, sudo, id) on a PATH that holds nothing else of them: which tools it calls, with what,
and what it says, on each path through ensure_packages.

Usage: setup_test.py SETUP_SH
"""

import dataclasses
import os
import re
import shlex
import subprocess
import sys
import tempfile
import unittest

SETUP = sys.argv[1] if __name__ == "__main__" else None

# Each stand-in writes one line per call to $CALLS: its name and its arguments.
STUBS = {
    "id": """#!/bin/bash
echo "id $*" >>"$CALLS"
[ "$1" = -u ] && echo "$STUB_UID"
""",
    # sudo -n true answers as the case says; anything else runs as asked.
    "sudo": """#!/bin/bash
echo "sudo $*" >>"$CALLS"
if [ "$1" = -n ]; then exit "$STUB_SUDO_N"; fi
exec "$@"
""",
    # install makes what each package's probe looks for, unless the case says it installs
    # nothing or fails.
    "apt-get": """#!/bin/bash
echo "apt-get $* [DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-}]" >>"$CALLS"
[ "$1" = install ] || exit 0
[ "$STUB_APT" = fails ] && exit 100
[ "$STUB_APT" = installs-nothing ] && exit 0
for a in "$@"; do
  case $a in
    pkg-main) : >"$STUB_BIN/pkg-main-cmd"; /bin/chmod +x "$STUB_BIN/pkg-main-cmd" ;;
    pkg-file) : >"$STUB_FILES/pkg-file" ;;
    pkg-py) : >"$STUB_PY/zarvo_probe_module.py" ;;
    pkg-fuzz) : >"$STUB_RT/libclang_rt.fuzzer-x86_64.a" ;;
  esac
done
""",
    # A compiler that names its fuzzer runtime as clang does: the path when it is there, the
    # bare name when not.
    "fake-clang": """#!/bin/bash
case $1 in
  -dumpmachine) echo x86_64-pc-linux-gnu ;;
  -print-file-name=*)
    n=${1#*=}
    if [ -f "$STUB_RT/$n" ]; then echo "$STUB_RT/$n"; else echo "$n"; fi ;;
esac
""",
}


@dataclasses.dataclass
class Case:
    name: str
    uid: int = 0               # what id -u says
    sudo: str = "none"         # "none": no sudo; "works": sudo -n true succeeds; "asks": it fails
    apt: str = "works"         # "none": no apt-get; "works", "fails", "installs-nothing"
    missing: tuple = ()        # the packages whose probe finds nothing
    which: str = "tests"       # ensure_packages' argument
    status: int = 0
    calls: tuple = ()          # every call of a package tool, in order
    out: str = ""
    err: str = ""


# The lists for the cases: one package of each probe kind in each list.
# ({files}: the folder the file probe looks in)
MAIN = ["pkg-main cmd:pkg-main-cmd", "pkg-file file:{files}/pkg-fil*"]
TESTS = ["pkg-py py:zarvo_probe_module", "pkg-fuzz fuzzer:fake-clang"]
INSTALL = "apt-get install -y --no-install-recommends"
FRONTEND = "[DEBIAN_FRONTEND=noninteractive]"


CASES = [
    # Everything there: no package tool at all, whoever runs it.
    Case("everything present, root"),
    Case("everything present, not root, sudo at hand", uid=1000, sudo="works"),
    Case("everything present, no apt-get", apt="none"),
    Case("main needs only its own list", which="main", missing=("pkg-py", "pkg-fuzz")),
    # Missing, as root: apt-get with the exact list, in the lists' order.
    Case("missing, as root", missing=("pkg-main", "pkg-fuzz"),
         calls=("id -u", "apt-get update -qq [DEBIAN_FRONTEND=]",
                f"{INSTALL} pkg-main pkg-fuzz -qq {FRONTEND}"),
         out="== installing: pkg-main pkg-fuzz\n"),
    Case("missing, each probe kind", missing=("pkg-main", "pkg-file", "pkg-py", "pkg-fuzz"),
         calls=("id -u", "apt-get update -qq [DEBIAN_FRONTEND=]",
                f"{INSTALL} pkg-main pkg-file pkg-py pkg-fuzz -qq {FRONTEND}"),
         out="== installing: pkg-main pkg-file pkg-py pkg-fuzz\n"),
    Case("missing from main", which="main", missing=("pkg-file",),
         calls=("id -u", "apt-get update -qq [DEBIAN_FRONTEND=]",
                f"{INSTALL} pkg-file -qq {FRONTEND}"),
         out="== installing: pkg-file\n"),
    # Not root: through sudo where it works without a password.
    Case("missing, not root, sudo", uid=1000, sudo="works", missing=("pkg-py",),
         calls=("id -u", "sudo -n true", "sudo apt-get update -qq",
                "apt-get update -qq [DEBIAN_FRONTEND=]",
                f"sudo env DEBIAN_FRONTEND=noninteractive {INSTALL} pkg-py -qq",
                f"{INSTALL} pkg-py -qq {FRONTEND}"),
         out="== installing: pkg-py\n"),
    # Neither root nor a sudo that can work here (stdin is no terminal to ask on): the exact line.
    Case("missing, not root, no sudo", uid=1000, missing=("pkg-main", "pkg-py"), status=1,
         calls=("id -u",),
         err="error: missing packages; as root, run:\n"
             f"  apt-get update && {INSTALL} pkg-main pkg-py\n"),
    Case("missing, not root, sudo asks for a password", uid=1000, sudo="asks",
         missing=("pkg-main",), status=1, calls=("id -u", "sudo -n true"),
         err="error: missing packages; as root, run:\n"
             f"  apt-get update && {INSTALL} pkg-main\n"),
    Case("missing, no apt-get", apt="none", missing=("pkg-file", "pkg-fuzz"), status=1,
         err="error: this machine has no apt-get; install what provides these and run again:\n"
             "  {files}/pkg-fil* (pkg-file)\n  fake-clang (pkg-fuzz)\n"),
    Case("install fails", apt="fails", missing=("pkg-main",), status=1,
         calls=("id -u", "apt-get update -qq [DEBIAN_FRONTEND=]",
                f"{INSTALL} pkg-main -qq {FRONTEND}"),
         out="== installing: pkg-main\n", err="error: could not install pkg-main\n"),
    Case("installed, still missing", apt="installs-nothing", missing=("pkg-py",), status=1,
         calls=("id -u", "apt-get update -qq [DEBIAN_FRONTEND=]",
                f"{INSTALL} pkg-py -qq {FRONTEND}"),
         out="== installing: pkg-py\n",
         err="error: pkg-py installed, but zarvo_probe_module is still missing\n"),
]


class EnsurePackages(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        root = self.tmp.name
        self.env = {
            "CALLS": os.path.join(root, "calls"),
            "STUB_BIN": os.path.join(root, "bin"),
            "STUB_FILES": os.path.join(root, "files"),
            "STUB_RT": os.path.join(root, "rt"),
            "STUB_PY": os.path.join(root, "py"),
        }
        for d in ("STUB_BIN", "STUB_FILES", "STUB_RT", "STUB_PY"):
            os.mkdir(self.env[d])
        # Only what setup.sh needs besides the package tools.
        for tool in ("cut", "env"):
            os.symlink(f"/usr/bin/{tool}", os.path.join(self.env["STUB_BIN"], tool))
        self.env["PATH"] = self.env["STUB_BIN"]
        self.env["PYTHONPATH"] = self.env["STUB_PY"]
        self.env["HOME"] = root

    def tearDown(self):
        self.tmp.cleanup()

    def stub(self, name):
        path = os.path.join(self.env["STUB_BIN"], name)
        with open(path, "w") as f:
            f.write(STUBS[name])
        os.chmod(path, 0o755)

    def present(self, package):
        """Makes what the package's probe looks for."""
        if package == "pkg-main":
            path = os.path.join(self.env["STUB_BIN"], "pkg-main-cmd")
            with open(path, "w") as f:
                f.write("#!/bin/sh\n")
            os.chmod(path, 0o755)
        elif package == "pkg-file":
            open(os.path.join(self.env["STUB_FILES"], "pkg-file"), "w").close()
        elif package == "pkg-py":
            open(os.path.join(self.env["STUB_PY"], "zarvo_probe_module.py"), "w").close()
        elif package == "pkg-fuzz":
            open(os.path.join(self.env["STUB_RT"], "libclang_rt.fuzzer-x86_64.a"), "w").close()

    def ensure(self, which, main=MAIN, tests=TESTS, **env):
        def array(entries):
            return " ".join(shlex.quote(e.format(files=self.env["STUB_FILES"])) for e in entries)
        lists = f"main_packages=({array(main)})\ntest_packages=({array(tests)})\n"
        script = f"source {shlex.quote(SETUP)}\n{lists}ensure_packages {which}\n"
        return subprocess.run(["/bin/bash", "-c", script], env={**self.env, **env},
                               stdin=subprocess.DEVNULL, capture_output=True, text=True,
                               timeout=60)

    def calls(self):
        if not os.path.exists(self.env["CALLS"]):
            return ()
        with open(self.env["CALLS"]) as f:
            return tuple(f.read().splitlines())

    def test_each_path(self):
        for case in CASES:
            with self.subTest(case.name):
                self.tearDown()
                self.setUp()
                self.stub("id")
                self.stub("fake-clang")
                if case.sudo != "none":
                    self.stub("sudo")
                if case.apt != "none":
                    self.stub("apt-get")
                for package in ("pkg-main", "pkg-file", "pkg-py", "pkg-fuzz"):
                    if package not in case.missing:
                        self.present(package)
                run = self.ensure(case.which, STUB_UID=str(case.uid),
                                  STUB_SUDO_N="0" if case.sudo == "works" else "1",
                                  STUB_APT=case.apt)
                self.assertEqual(run.returncode, case.status, run.stderr)
                self.assertEqual(run.stdout, case.out)
                self.assertEqual(run.stderr, case.err.format(files=self.env["STUB_FILES"]))
                self.assertEqual(self.calls(), case.calls)

    def test_bad_lists_and_arguments(self):
        self.stub("id")
        self.stub("apt-get")
        # (what, the lists, ensure_packages' arguments, the one line on stderr)
        cases = [
            ("unknown probe kind", (MAIN + ["pkg-odd rpm:odd"], TESTS), "tests",
             "error: tools/setup.sh: unknown probe kind 'rpm' in 'rpm:odd'"),
            ("unknown probe kind in the tests' list only", (MAIN, ["pkg-odd deb:x"]), "tests",
             "error: tools/setup.sh: unknown probe kind 'deb' in 'deb:x'"),
            ("no argument", (MAIN, TESTS), "", "error: ensure_packages takes main or tests, "
             "not ''"),
            ("two arguments", (MAIN, TESTS), "main tests", "error: ensure_packages takes main or "
             "tests, not 'main tests'"),
            ("another list", (MAIN, TESTS), "all", "error: ensure_packages takes main or tests, "
             "not 'all'"),
        ]
        for what, (main, tests), which, line in cases:
            with self.subTest(what):
                if os.path.exists(self.env["CALLS"]):
                    os.unlink(self.env["CALLS"])
                run = self.ensure(which, main=main, tests=tests, STUB_UID="0")
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertEqual(run.stderr, line + "\n")
                self.assertEqual(run.stdout, "")
                self.assertEqual(self.calls(), ())


class TheLists(unittest.TestCase):
    def test_each_entry_a_package_and_a_known_probe(self):
        script = (f"source {shlex.quote(SETUP)}\n"
                  'printf "main %s\\n" "${main_packages[@]}"\n'
                  'printf "tests %s\\n" "${test_packages[@]}"\n')
        run = subprocess.run(["/bin/bash", "-c", script], capture_output=True, text=True,
                             env={"PATH": "/usr/bin:/bin"}, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr, "")
        entries = run.stdout.splitlines()
        self.assertTrue(any(e.startswith("main ") for e in entries), entries)
        self.assertTrue(any(e.startswith("tests ") for e in entries), entries)
        packages = set()
        for entry in entries:
            with self.subTest(entry):
                m = re.fullmatch(r"(main|tests) ([a-z0-9][a-z0-9+.-]+) +(cmd|file|py|fuzzer):(\S+)",
                                 entry)
                self.assertIsNotNone(m, "want: PACKAGE KIND:WHAT")
                self.assertNotIn(m.group(2), packages, "listed twice")
                packages.add(m.group(2))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
