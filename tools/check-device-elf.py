#!/usr/bin/env python3
"""Checks that a shared library for 32-bit ARM Android loads on every device release.

Usage: check-device-elf.py [--allow SONAME]... LIBRARY.so...

Prints one line per rule: whether the file keeps it, and the Android releases whose dynamic
linker refuses a file that breaks it. Exits 0 when every file keeps every rule, 1 when any
rule is broken, 2 when a file cannot be read. --allow names a library of the app's own that
may be needed besides the platform's public ones (default: the host runtime,
libs3e_android.so; giving --allow replaces the default).

Needs pyelftools (Debian: python3-pyelftools).
"""

import argparse
import io
import re
import struct
import sys

try:
    from elftools.common.exceptions import ELFError
    from elftools.elf.dynamic import DynamicSegment
    from elftools.elf.elffile import ELFFile
except ImportError:
    sys.exit("check-device-elf: needs pyelftools (Debian: apt-get install python3-pyelftools; "
             "run with /usr/bin/python3 when another python3 comes first on PATH)")

# Libraries an app may link against on API 24+ (the NDK's public platform libraries).
PUBLIC_LIBRARIES = {
    "libaaudio.so", "libamidi.so", "libandroid.so", "libbinder_ndk.so", "libc.so",
    "libcamera2ndk.so", "libdl.so", "libEGL.so", "libGLESv1_CM.so", "libGLESv2.so",
    "libGLESv3.so", "libjnigraphics.so", "liblog.so", "libm.so", "libmediandk.so",
    "libnativewindow.so", "libneuralnetworks.so", "libOpenMAXAL.so", "libOpenSLES.so",
    "libstdc++.so", "libsync.so", "libvulkan.so", "libz.so",
}

# Undefined symbols that only glibc (or its start files) provides: a file that needs one was
# linked against glibc, and no Bionic resolves it.
GLIBC_ONLY = re.compile(
    r"^(__\w+_chk|__errno_location|stdin|stdout|stderr|__isoc99_\w+|__libc_\w+|"
    r"__ctype_(b|tolower|toupper)_loc|_IO_\w+|__assert_fail|__[fl]?xstat\w*|"
    r"__gmon_start__|_ITM_\w+|gnu_get_libc_\w+)$")

PF_X, PF_W = 1, 2
DF_TEXTREL = 0x4


class Library:
    """What the rules read of one file, taken from the program headers (what a loader reads)."""

    def __init__(self, data):
        self.elf = ELFFile(io.BytesIO(self.without_bad_section_headers(data)))
        self.header = dict(self.elf.header)
        self.header.update(self.section_fields)
        self.segments = list(self.elf.iter_segments())
        self.tags = {}
        self.needed = []
        self.symbols = []
        for seg in self.segments:
            if isinstance(seg, DynamicSegment):
                for tag in seg.iter_tags():
                    self.tags.setdefault(tag.entry.d_tag, []).append(tag)
                    if tag.entry.d_tag == "DT_NEEDED":
                        self.needed.append(tag.needed)
                self.symbols = list(seg.iter_symbols())

    def without_bad_section_headers(self, data):
        """Keeps the file's own section header fields for the rules, and hands the ELF reader a
        copy without them when they are unusable: a loader reads only the program headers."""
        if data[:4] != b"\x7fELF" or data[4] not in (1, 2) or data[5] not in (1, 2):
            raise ValueError("not an ELF file")
        wide, order = data[4] == 2, "<" if data[5] == 1 else ">"
        shoff_at, shent_at = (40, 58) if wide else (32, 46)
        shoff = struct.unpack_from(order + ("Q" if wide else "I"), data, shoff_at)[0]
        shentsize, shnum, shstrndx = struct.unpack_from(order + "HHH", data, shent_at)
        self.section_fields = {"e_shoff": shoff, "e_shentsize": shentsize, "e_shnum": shnum}
        if shentsize == (64 if wide else 40) and shoff and shnum and shstrndx < shnum:
            return data
        patched = bytearray(data)
        struct.pack_into(order + ("Q" if wide else "I"), patched, shoff_at, 0)
        struct.pack_into(order + "HHH", patched, shent_at, shentsize, 0, 0)
        return bytes(patched)

    def has(self, tag):
        return tag in self.tags

    def loads(self):
        return [s for s in self.segments if s["p_type"] == "PT_LOAD"]


def rule_elf32_arm(lib, _):
    h = lib.header
    ok = h["e_ident"]["EI_CLASS"] == "ELFCLASS32" and h["e_machine"] == "EM_ARM" \
        and h["e_type"] == "ET_DYN"
    return ok, f"{h['e_ident']['EI_CLASS']} {h['e_machine']} {h['e_type']}"


def rule_sysv_hash(lib, _):
    found = [t for t in ("DT_HASH", "DT_GNU_HASH") if lib.has(t)]
    return lib.has("DT_HASH"), " and ".join(t[3:] for t in found) or "no hash table"


def rule_no_versions(lib, _):
    found = [t for t in ("DT_VERSYM", "DT_VERNEED", "DT_VERDEF") if lib.has(t)]
    return not found, ", ".join(found) or "none"


def rule_soname(lib, _):
    if not lib.has("DT_SONAME"):
        return False, "none"
    return True, lib.tags["DT_SONAME"][0].soname


def rule_plain_needed(lib, _):
    bad = [n for n in lib.needed if "/" in n]
    return not bad, ", ".join(bad) or "plain names"


def rule_public_needed(lib, allowed):
    bad = [n for n in lib.needed if n not in PUBLIC_LIBRARIES and n not in allowed]
    return not bad, ", ".join(bad) or (", ".join(lib.needed) or "nothing needed")


def rule_no_textrel(lib, _):
    flags = lib.tags["DT_FLAGS"][0].entry.d_val if lib.has("DT_FLAGS") else 0
    bad = lib.has("DT_TEXTREL") or flags & DF_TEXTREL
    return not bad, "text relocations" if bad else "none"


def rule_section_headers(lib, _):
    h = lib.header
    want = 40 if h["e_ident"]["EI_CLASS"] == "ELFCLASS32" else 64
    ok = h["e_shnum"] > 0 and h["e_shoff"] > 0 and h["e_shentsize"] == want
    return ok, f"{h['e_shnum']} headers of {h['e_shentsize']} bytes"


def rule_no_wx(lib, _):
    bad = [s for s in lib.loads() if s["p_flags"] & PF_W and s["p_flags"] & PF_X]
    return not bad, f"{len(bad)} writable+executable" if bad else "none"


def rule_no_search_path(lib, _):
    found = [f"{t[3:]} {getattr(lib.tags[t][0], t[3:].lower(), '')}"
             for t in ("DT_RPATH", "DT_RUNPATH") if lib.has(t)]
    return not found, ", ".join(found) or "none"


def rule_no_tls(lib, _):
    seg = any(s["p_type"] == "PT_TLS" for s in lib.segments)
    syms = [s.name for s in lib.symbols if s["st_info"]["type"] == "STT_TLS"]
    return not (seg or syms), "TLS segment" if seg else (", ".join(syms) or "none")


def rule_nx_stack(lib, _):
    stack = [s for s in lib.segments if s["p_type"] == "PT_GNU_STACK"]
    if not stack:
        return False, "no GNU_STACK: executable stack"
    return not stack[0]["p_flags"] & PF_X, \
        "executable" if stack[0]["p_flags"] & PF_X else "not executable"


def rule_bionic_symbols(lib, _):
    bad = sorted({s.name for s in lib.symbols
                  if s["st_shndx"] == "SHN_UNDEF" and s.name and GLIBC_ONLY.match(s.name)})
    return not bad, ", ".join(bad) or "none glibc-only"


# (name, what it requires, the releases that refuse a file breaking it, check)
RULES = [
    ("elf32-arm", "32-bit ARM shared object", "all", rule_elf32_arm),
    ("sysv-hash", "SysV hash table (DT_HASH)", "2.3-5.1 (API 9-22)", rule_sysv_hash),
    ("no-versions", "no symbol version sections", "2.3-5.1 (API 9-22); glibc's: all",
     rule_no_versions),
    ("soname", "DT_SONAME present", "6.0+ (API 23)", rule_soname),
    ("plain-needed", "every DT_NEEDED a plain soname", "6.0+ (API 23)", rule_plain_needed),
    ("no-textrel", "no text relocations", "6.0+ (API 23), warned from 4.4", rule_no_textrel),
    ("section-headers", "section headers with a valid e_shentsize", "7.0+ (API 24/26)",
     rule_section_headers),
    ("public-needed", "only public platform or app libraries needed", "7.0+ (API 24)",
     rule_public_needed),
    ("no-wx", "no LOAD segment both writable and executable", "8.0+ (API 26)", rule_no_wx),
    ("no-search-path", "no DT_RPATH or DT_RUNPATH", "all (a build machine's path)",
     rule_no_search_path),
    ("no-tls", "no ELF TLS", "2.3-9 (API 9-28)", rule_no_tls),
    ("nx-stack", "non-executable stack", "none (hardening)", rule_nx_stack),
    ("bionic-only", "no glibc-only symbol needed", "all", rule_bionic_symbols),
]


def check(path, allowed, out):
    try:
        with open(path, "rb") as stream:
            lib = Library(stream.read())
            results = [(name, what, releases, *fn(lib, allowed))
                       for name, what, releases, fn in RULES]
    except (OSError, ELFError, ValueError, struct.error) as err:
        print(f"{path}: cannot read: {err}", file=sys.stderr)
        return None
    print(f"{path}:", file=out)
    for name, what, releases, ok, detail in results:
        print(f"  {'ok  ' if ok else 'FAIL'}  {name:<16} {what:<46} "
              f"refused on: {releases:<34} [{detail}]", file=out)
    broken = [r[0] for r in results if not r[3]]
    print(f"  {'every rule kept' if not broken else 'broken: ' + ', '.join(broken)}", file=out)
    return broken


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="check-device-elf",
        description="Check 32-bit ARM Android shared libraries against the device linker's rules.")
    parser.add_argument("--allow", action="append", metavar="SONAME",
                        help="an app library that may be needed (default: libs3e_android.so)")
    parser.add_argument("libraries", nargs="+", metavar="LIBRARY.so")
    args = parser.parse_args(argv)
    allowed = set(args.allow or ["libs3e_android.so"])
    status = 0
    for path in args.libraries:
        broken = check(path, allowed, sys.stdout)
        if broken is None:
            status = 2
        elif broken and status == 0:
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
