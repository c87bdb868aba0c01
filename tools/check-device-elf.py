#!/usr/bin/env python3
"""Checks that a shared library for 32-bit ARM Android loads on every device release.

Usage: check-device-elf.py [--min-api N] [--allow SONAME]... [--export NAME]...
                           [--no-default-exports] LIBRARY.so...
       check-device-elf.py --explain [RULE]

Reads the file as the Android dynamic linkers do (the ELF header, the program headers, the
dynamic segment and the tables it points to), and the section headers on their own as the newer
linkers do, and prints one line per rule: whether the file keeps it, and what the releases that
the rule binds do with a file breaking it. The exit statuses are EXIT_STATUSES below (--help
lists them).

--min-api is the oldest API level the file is meant for (default 9, Android 2.3, the oldest
release an ARMv6 phone runs): the public libraries are those public at that level, and a rule
that binds only older releases is "not applicable". --allow names a library of the app's own
that may be needed besides the public ones (default: the host runtime, libs3e_android.so; giving
--allow replaces the default). --export names a symbol that the host looks up besides
RegisterExt and the marker; --no-default-exports drops those two, for a library that is not an
extension itself. --explain prints the rules, with the linker facts and bionic sources
they rest on.

Needs pyelftools (Debian: python3-pyelftools), for the names of ELF values.
"""

import argparse
import collections
import os
import re
import stat
import struct
import sys

VERSION = "1.0.0"
PROG = "check-device-elf.py"
UNWRITABLE = 3
EXIT_STATUSES = ("exit status: 0 every file keeps every rule, 1 a rule is broken, 2 a file cannot "
                 "be read as an ELF library or the arguments are wrong (or pyelftools is "
                 f"missing), {UNWRITABLE} standard output cannot be written (nothing said when its "
                 "reader has gone, as with | head)")


class Unwritable(Exception):
    """Standard output cannot be written: the run ends with a status of its own, and the file
    being checked is not to blame."""

    def __init__(self, error):
        super().__init__(error.strerror or str(error))
        self.reader_gone = isinstance(error, BrokenPipeError)


class Output:
    """Standard output, whose failed write ends the run (raises Unwritable)."""

    def __init__(self, stream):
        self.stream = stream

    def write(self, text):
        self.call("write", text)

    def flush(self):
        self.call("flush")

    def call(self, method, *args):
        try:
            getattr(self.stream, method)(*args)
        except OSError as error:
            raise Unwritable(error) from None


class Diagnostics(Output):
    """Standard error: a line that cannot be written (or a closed stderr) is lost, and the run
    keeps its own status."""

    def call(self, method, *args):
        if self.stream is not None:
            try:
                getattr(self.stream, method)(*args)
            except OSError:
                pass


def finish(status):
    """Exits with `status`. Everything has been written or has failed by now; a failed write
    leaves its text buffered, and the flush at exit must not fail on it again (status 120)."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 1)
    os.dup2(devnull, 2)
    sys.exit(status)


try:
    from elftools.elf.enums import ENUM_D_TAG, ENUM_RELOC_TYPE_ARM
except ImportError as _missing:
    if __name__ != "__main__":
        raise
    print(f"{PROG}: needs the Python module {_missing.name or 'elftools'} (pyelftools; "
          "Debian: apt-get install python3-pyelftools, and run with /usr/bin/python3 when another "
          "python3 comes first on PATH)", file=Diagnostics(sys.stderr))
    finish(2)


# Names of ELF values, from pyelftools (with the two ARM types it names otherwise or not).
DT = {name: value for name, value in ENUM_D_TAG.items() if isinstance(value, int)}
RELOC_NAMES = {**{v: k for k, v in ENUM_RELOC_TYPE_ARM.items() if isinstance(v, int)},
               13: "R_ARM_TLS_DESC", 160: "R_ARM_IRELATIVE"}

# ELF values the rules read (ELF32, ARM).
PT_LOAD, PT_DYNAMIC, PT_TLS, PT_PHDR = 1, 2, 7, 6
PT_GNU_STACK, PT_GNU_RELRO = 0x6474E551, 0x6474E552
PF_X, PF_W = 1, 2
DF_TEXTREL = 0x4
SHT_STRTAB, SHT_DYNAMIC = 3, 6
STB_LOCAL, STB_GLOBAL, STB_WEAK, STB_GNU_UNIQUE = 0, 1, 2, 10
STT_TLS, STT_GNU_IFUNC = 6, 10
R_ARM_NONE, R_ARM_ABS32, R_ARM_REL32, R_ARM_COPY = 0, 2, 3, 20
R_ARM_GLOB_DAT, R_ARM_JUMP_SLOT, R_ARM_RELATIVE, R_ARM_IRELATIVE = 21, 22, 23, 160
R_ARM_TLS_TPOFF32 = 19
# The types every linker from 2.3 applies; IRELATIVE joins in 6.0, the TLS types in 10.
APPLIED_RELOCS = {R_ARM_NONE, R_ARM_ABS32, R_ARM_REL32, R_ARM_COPY, R_ARM_GLOB_DAT,
                  R_ARM_JUMP_SLOT, R_ARM_RELATIVE}
TLS_RELOCS = {13, 17, 18, R_ARM_TLS_TPOFF32}
WEAK_RELOCS = {R_ARM_JUMP_SLOT, R_ARM_GLOB_DAT, R_ARM_ABS32, R_ARM_RELATIVE}

PAGE = 4096
HOST_RUNTIME = "libs3e_android.so"
DEFAULT_EXPORTS = ["RegisterExt", "libplaceholderplaceholderplaceholderplaceholderplaceholder"]
# No single table of a library comes near this; a larger count is a damaged field.
MAX_READ = 16 << 20
MAX_NAME = 4096

# Releases by the API levels they span; rule spans name releases.
RELEASES = [("2.3", 9, 10), ("4.0", 14, 15), ("4.1", 16, 16), ("4.2", 17, 17), ("4.3", 18, 18),
            ("4.4", 19, 20), ("5.0", 21, 21), ("5.1", 22, 22), ("6.0", 23, 23), ("7.0", 24, 24),
            ("7.1", 25, 25), ("8.0", 26, 26), ("8.1", 27, 27), ("9", 28, 28), ("10", 29, 29),
            ("11", 30, 30)]
FIRST_API = {name: first for name, first, _ in RELEASES}
LAST_API = {name: last for name, _, last in RELEASES}
ORDER = {name: i for i, (name, _, _) in enumerate(RELEASES)}

# Public platform libraries an app library may need, by the first API level they are public at.
PUBLIC_LIBRARIES = {
    "libc.so": 3, "libm.so": 3, "libdl.so": 3, "liblog.so": 3, "libz.so": 3, "libstdc++.so": 3,
    "libGLESv1_CM.so": 4, "libGLESv2.so": 5, "libjnigraphics.so": 8, "libEGL.so": 9,
    "libOpenSLES.so": 9, "libandroid.so": 9, "libOpenMAXAL.so": 14, "libGLESv3.so": 18,
    "libmediandk.so": 21, "libcamera2ndk.so": 24, "libvulkan.so": 24, "libaaudio.so": 26,
    "libnativewindow.so": 26, "libsync.so": 26, "libneuralnetworks.so": 27,
    "libamidi.so": 29, "libbinder_ndk.so": 29,
}

# Undefined symbols that only glibc (or its start files) provides: a file that needs one was
# linked against glibc, and no Bionic resolves it.
GLIBC_ONLY = re.compile(
    r"^(__\w+_chk|__errno_location|stdin|stdout|stderr|__isoc99_\w+|__libc_\w+|"
    r"__ctype_(b|tolower|toupper)_loc|_IO_\w+|__assert_fail|__[fl]?xstat\w*|"
    r"__gmon_start__|_ITM_\w+|gnu_get_libc_\w+)$")


class Unreadable(Exception):
    """The file cannot be read as an ELF library; the message names the bad field."""


class NotChecked(Exception):
    """A rule cannot be checked because what it reads is missing (another rule says so)."""


def elf_hash(name):
    """The SysV hash of DT_HASH."""
    h = 0
    for c in name:
        h = ((h << 4) + c) & 0xFFFFFFFF
        g = h & 0xF0000000
        h ^= g >> 24
        h &= ~g
    return h


class Source:
    """Bounded, range-checked reads of one regular file."""

    def __init__(self, path):
        try:
            fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_NOCTTY", 0))
        except OSError as err:
            raise Unreadable(err.strerror or str(err)) from None
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode):
            os.close(fd)
            raise Unreadable("not a regular file")
        self.file = os.fdopen(fd, "rb")
        self.size = info.st_size

    def close(self):
        self.file.close()

    def read(self, offset, size, what):
        if offset < 0 or size < 0 or offset + size > self.size:
            raise Unreadable(f"{what} (file bytes {offset:#x}+{size:#x}) runs past the end of "
                             f"the file ({self.size:#x} bytes)")
        if size > MAX_READ:
            raise Unreadable(f"{what} of {size:#x} bytes is larger than any library's")
        self.file.seek(offset)
        data = self.file.read(size)
        if len(data) != size:
            raise Unreadable(f"{what}: the file changed while it was read")
        return data


class Library:
    """What the rules read of one file: what a loader reads, and the section headers apart."""

    def __init__(self, path, src):
        self.path, self.src = path, src
        if src.read(0, min(4, src.size), "the ELF magic") != b"\x7fELF":
            raise Unreadable("no ELF header (the file does not start with the ELF magic)")
        if src.size < 52:
            raise Unreadable(f"the file is {src.size} bytes, shorter than an ELF header")
        ident = src.read(0, 16, "the ELF identification")
        self.ei_class, self.ei_data = ident[4], ident[5]
        self.foreign = None
        if self.ei_class != 1 or self.ei_data != 1:
            # Not a 32-bit little-endian file: its fields mean nothing to an ARM loader.
            self.foreign = (("ELFCLASS32" if self.ei_class == 1 else
                             "ELFCLASS64" if self.ei_class == 2 else f"EI_CLASS {self.ei_class}")
                            + (", little-endian" if self.ei_data == 1 else
                               ", big-endian" if self.ei_data == 2 else
                               f", EI_DATA {self.ei_data}"))
            return
        (_, self.e_type, self.e_machine, self.e_version, _, self.e_phoff, self.e_shoff, _,
         _, e_phentsize, self.e_phnum, self.e_shentsize, self.e_shnum, self.e_shstrndx) = \
            struct.unpack("<16sHHIIIIIHHHHHH", src.read(0, 52, "the ELF header"))
        self.ei_version = ident[6]
        if e_phentsize != 32:
            raise Unreadable(f"e_phentsize {e_phentsize}, not the 32 bytes of an ELF32 header")
        if self.e_phnum == 0:
            raise Unreadable("e_phnum 0: no program headers")
        raw = src.read(self.e_phoff, self.e_phnum * 32, f"the {self.e_phnum} program headers")
        self.phdrs = [dict(zip(("p_type", "p_offset", "p_vaddr", "p_paddr", "p_filesz",
                                "p_memsz", "p_flags", "p_align"), entry))
                      for entry in struct.iter_unpack("<8I", raw)]
        self.loads = [p for p in self.phdrs if p["p_type"] == PT_LOAD]
        self.dynamic = next((p for p in self.phdrs if p["p_type"] == PT_DYNAMIC), None)
        self.tags = {}
        self.relocs = []
        self._symbols = {}
        self.symbol_count = None
        self.hash = None
        self.gnu_buckets = 0
        if self.dynamic:
            self.read_dynamic()

    # The loader's memory image: addresses map to file bytes through the LOAD segments.
    def at(self, addr, size, what):
        for p in self.loads:
            if p["p_vaddr"] <= addr and addr + size <= p["p_vaddr"] + p["p_filesz"]:
                return self.src.read(p["p_offset"] + addr - p["p_vaddr"], size, what)
        raise Unreadable(f"{what} (address {addr:#x}+{size:#x}) lies outside the file contents "
                         "of every LOAD segment")

    def words(self, addr, count, what):
        return list(struct.unpack(f"<{count}I", self.at(addr, count * 4, what)))

    def read_dynamic(self):
        size = self.dynamic["p_filesz"] // 8 * 8
        raw = self.at(self.dynamic["p_vaddr"], size, "the dynamic segment")
        for tag, value in struct.iter_unpack("<iI", raw):
            if tag == 0:
                break
            self.tags.setdefault(tag, []).append(value)
        else:
            raise Unreadable(f"the dynamic segment has no DT_NULL within its {size} bytes")
        if self.has("DT_HASH"):
            nbucket, nchain = self.words(self.tag("DT_HASH"), 2, "the DT_HASH header")
            self.hash = (self.words(self.tag("DT_HASH") + 8, nbucket, "the DT_HASH buckets"),
                         self.words(self.tag("DT_HASH") + 8 + 4 * nbucket, nchain,
                                    "the DT_HASH chains"))
            self.symbol_count = nchain
        if self.has("DT_GNU_HASH"):
            gnu_count = self.gnu_hash_count()
            if self.symbol_count is None:
                self.symbol_count = gnu_count
        for table, size_tag in (("DT_REL", "DT_RELSZ"), ("DT_JMPREL", "DT_PLTRELSZ")):
            if self.has(table):
                count = self.tag(size_tag, 0) // 8
                raw = self.at(self.tag(table), count * 8, f"the {table} relocations")
                self.relocs += [(table, info >> 8, info & 0xFF)
                                for _, info in struct.iter_unpack("<II", raw)]

    def gnu_hash_count(self):
        base = self.tag("DT_GNU_HASH")
        nbuckets, symoffset, bloom, _ = self.words(base, 4, "the DT_GNU_HASH header")
        self.gnu_buckets = nbuckets
        if not nbuckets:
            return None
        buckets = self.words(base + 16 + 4 * bloom, nbuckets, "the DT_GNU_HASH buckets")
        last = max(buckets, default=0)
        if last < symoffset:
            return symoffset
        # The last bucket's chain ends with the highest symbol: the entry with bit 0 set.
        at = base + 16 + 4 * bloom + 4 * nbuckets + 4 * (last - symoffset)
        while True:
            chunk = self.words(at, max(1, min(1024, self.room(at) // 4)), "the DT_GNU_HASH chain")
            ends = [i for i, word in enumerate(chunk) if word & 1]
            if ends:
                return last + ends[0] + 1
            last, at = last + len(chunk), at + 4 * len(chunk)

    def has(self, name):
        return DT[name] in self.tags

    def tag(self, name, default=None):
        return self.tags.get(DT[name], [default])[0]

    def string(self, offset, what):
        if not self.has("DT_STRTAB"):
            raise NotChecked("no DT_STRTAB")
        strsz = self.tag("DT_STRSZ")
        if strsz is not None and offset >= strsz:
            raise Unreadable(f"{what}: string offset {offset:#x} past DT_STRSZ {strsz:#x}")
        addr, text = self.tag("DT_STRTAB") + offset, b""
        while b"\0" not in text:
            if len(text) >= MAX_NAME:
                raise Unreadable(f"{what}: no end within {MAX_NAME} bytes of the string table")
            chunk = min(64, self.room(addr + len(text)))
            if not chunk:
                raise Unreadable(f"{what}: the string at {addr:#x} runs out of the image")
            text += self.at(addr + len(text), chunk, what)
        return text[:text.index(b"\0")].decode("utf-8", "backslashreplace")

    def room(self, addr):
        """How many file-backed bytes of the image follow `addr` in its LOAD."""
        return max([p["p_vaddr"] + p["p_filesz"] - addr for p in self.loads
                    if p["p_vaddr"] <= addr < p["p_vaddr"] + p["p_filesz"]], default=0)

    def strings(self, name):
        return [self.string(v, name) for v in self.tags.get(DT[name], [])]

    def symbol(self, index):
        """(name, value, bind, type, shndx) of dynamic symbol `index`; None past the table."""
        if not self.has("DT_SYMTAB"):
            raise NotChecked("no DT_SYMTAB")
        if self.symbol_count is None:
            raise NotChecked("no hash table to count the symbols by")
        if index >= self.symbol_count:
            return None
        if index not in self._symbols:
            name, value, _, info, _, shndx = struct.unpack(
                "<IIIBBH", self.at(self.tag("DT_SYMTAB") + 16 * index, 16, f"symbol {index}"))
            self._symbols[index] = (self.string(name, f"the name of symbol {index}"), value,
                                    info >> 4, info & 0xF, shndx)
        return self._symbols[index]

    def symbols(self):
        self.symbol(0)  # says why not, when the table cannot be read
        return [self.symbol(i) for i in range(1, self.symbol_count)]

    def relocations(self, *types):
        return [r for r in self.relocs if r[2] in types]

    def section_headers(self):
        """The section header table, or the reason it cannot be used."""
        if not self.e_shoff or not self.e_shnum:
            raise NotChecked("no section headers")
        if self.e_shentsize != 40 or self.e_shoff + self.e_shnum * 40 > self.src.size:
            raise NotChecked("the section header table is not usable")
        raw = self.src.read(self.e_shoff, self.e_shnum * 40, "the section headers")
        return [dict(zip(("sh_name", "sh_type", "sh_flags", "sh_addr", "sh_offset", "sh_size",
                          "sh_link", "sh_info", "sh_addralign", "sh_entsize"), entry))
                for entry in struct.iter_unpack("<10I", raw)]

    def symbols_named(self, symbols):
        return ", ".join(sorted({s[0] or "(unnamed)" for s in symbols}))


def reloc_name(kind):
    return RELOC_NAMES[kind][len("R_ARM_"):] if kind in RELOC_NAMES else f"type {kind}"


def describe(relocs):
    counts = {}
    for _, _, kind in relocs:
        counts[kind] = counts.get(kind, 0) + 1
    return ", ".join(f"{n} {reloc_name(k)}" for k, n in sorted(counts.items()))


def pages(p):
    return p["p_vaddr"] // PAGE, (p["p_vaddr"] + p["p_memsz"] + PAGE - 1) // PAGE


def covering_load(lib, addr, size):
    return next((p for p in lib.loads
                 if p["p_vaddr"] <= addr and addr + size <= p["p_vaddr"] + p["p_memsz"]), None)


def need_dynamic(lib):
    if not lib.dynamic:
        raise NotChecked("no PT_DYNAMIC")


# The rules. Each returns (kept, detail) or raises NotChecked.

def rule_elf_header(lib, _):
    if lib.foreign:
        return False, lib.foreign
    bad = [text for ok, text in (
        (lib.e_machine == 40, f"e_machine {lib.e_machine}, not EM_ARM"),
        (lib.e_type == 3, f"e_type {lib.e_type}" + (" (ET_EXEC)" if lib.e_type == 2 else "")
         + ", not ET_DYN"),
        (lib.e_version == 1 and lib.ei_version == 1,
         f"version {lib.ei_version}/{lib.e_version}, not EV_CURRENT")) if not ok]
    return not bad, ", ".join(bad) or "ELF32, little-endian, EV_CURRENT, EM_ARM, ET_DYN"


def rule_program_headers(lib, _):
    bad = []
    if lib.e_phoff + lib.e_phnum * 32 > PAGE:
        bad.append(f"they end at byte {lib.e_phoff + lib.e_phnum * 32:#x}, past the first 4096")
    if lib.e_phnum > 2048:
        bad.append(f"e_phnum {lib.e_phnum} over 2048")
    end = lib.e_phoff + lib.e_phnum * 32
    phdr = next((p for p in lib.phdrs if p["p_type"] == PT_PHDR), None)
    if phdr:
        loaded = any(p["p_vaddr"] <= phdr["p_vaddr"] and phdr["p_vaddr"] + lib.e_phnum * 32 <=
                     p["p_vaddr"] + p["p_filesz"] for p in lib.loads)
    else:
        first = next((p for p in lib.loads if p["p_offset"] == 0), None)
        loaded = first is not None and end <= first["p_filesz"]
    if not loaded:
        bad.append(f"PT_PHDR at {phdr['p_vaddr']:#x} not inside a LOAD's file contents" if phdr
                   else "not inside a LOAD (no PT_PHDR, no LOAD from offset 0 covering them)")
    return not bad, "; ".join(bad) or f"{lib.e_phnum} in bytes {lib.e_phoff:#x}-{end:#x}"


def rule_first_load(lib, _):
    if not lib.loads:
        return False, "no LOAD segment"
    low = min(lib.loads, key=lambda p: p["p_vaddr"])
    ok = low["p_offset"] == 0 and low["p_vaddr"] == 0
    return ok, f"lowest LOAD maps offset {low['p_offset']:#x} at {low['p_vaddr']:#x}"


def rule_loads_sorted(lib, _):
    addrs = [p["p_vaddr"] for p in lib.loads]
    return addrs == sorted(addrs), ", ".join(f"{a:#x}" for a in addrs)


def rule_load_congruent(lib, _):
    bad = [p for p in lib.loads if p["p_vaddr"] % PAGE != p["p_offset"] % PAGE]
    return not bad, ", ".join(f"offset {p['p_offset']:#x} at {p['p_vaddr']:#x}"
                              for p in bad) or "offset and address agree within the page"


def rule_load_filesz(lib, _):
    bad = [p for p in lib.loads if p["p_filesz"] == 0]
    return not bad, ", ".join(f"LOAD at {p['p_vaddr']:#x} has p_filesz 0"
                              for p in bad) or "every LOAD has file contents"


def rule_load_pages(lib, _):
    spans = sorted(pages(p) for p in lib.loads)
    shared = [f"page {b[0]:#x}" for a, b in zip(spans, spans[1:]) if a[1] > b[0]]
    return not shared, ", ".join(shared) or "no page shared"


def rule_writable_between(lib, _):
    ro = [p["p_vaddr"] for p in lib.loads if not p["p_flags"] & PF_W]
    bad = [p for p in lib.loads if p["p_flags"] & PF_W and ro and min(ro) < p["p_vaddr"] < max(ro)]
    return not bad, ", ".join(f"writable LOAD at {p['p_vaddr']:#x} between read-only ones"
                              for p in bad) or "none"


def rule_relro_page(lib, _):
    relro = next((p for p in lib.phdrs if p["p_type"] == PT_GNU_RELRO), None)
    if not relro:
        return True, "no GNU_RELRO"
    end = relro["p_vaddr"] + relro["p_memsz"]
    if not covering_load(lib, relro["p_vaddr"], relro["p_memsz"]):
        return False, f"GNU_RELRO {relro['p_vaddr']:#x}-{end:#x} outside every LOAD"
    page_end = (end + PAGE - 1) // PAGE * PAGE
    after = [p for p in lib.loads if p["p_flags"] & PF_W
             and p["p_vaddr"] < page_end and p["p_vaddr"] + p["p_memsz"] > end]
    if end == page_end:
        after = []
    return not after, (f"ends at {end:#x} with writable data after it on that page" if after
                       else f"ends at {end:#x}")


def rule_pt_dynamic(lib, _):
    return lib.dynamic is not None, "present" if lib.dynamic else "no PT_DYNAMIC"


def rule_dynamic_writable(lib, _):
    need_dynamic(lib)
    load = covering_load(lib, lib.dynamic["p_vaddr"], lib.dynamic["p_memsz"])
    ok = load is not None and load["p_flags"] & PF_W
    return bool(ok), "in a writable LOAD" if ok else "not in a writable LOAD"


def rule_essential_tables(lib, _):
    need_dynamic(lib)
    missing = [t for t in ("DT_STRTAB", "DT_SYMTAB") if not lib.has(t)]
    return not missing, ", ".join(missing) + " missing" if missing else "DT_STRTAB, DT_SYMTAB"


def rule_no_rela(lib, _):
    need_dynamic(lib)
    bad = [t for t in ("DT_RELA", "DT_RELASZ") if lib.has(t)]
    if lib.has("DT_PLTREL") and lib.tag("DT_PLTREL") != DT["DT_REL"]:
        bad.append(f"DT_PLTREL {lib.tag('DT_PLTREL')}, not DT_REL")
    return not bad, ", ".join(bad) or "REL only"


def rule_sysv_hash(lib, _):
    need_dynamic(lib)
    if not lib.hash:
        return False, "no DT_HASH" + (" (DT_GNU_HASH only)" if lib.has("DT_GNU_HASH") else "")
    return len(lib.hash[0]) > 0, f"DT_HASH, {len(lib.hash[0])} buckets"


def hash_lookup(lib, name):
    """The old linkers' lookup: the SysV hash, its bucket, the chain; (symbol, problem)."""
    buckets, chains = lib.hash
    index, seen = buckets[elf_hash(name.encode()) % len(buckets)], set()
    while index:
        if index >= len(chains) or index in seen:
            return None, "its chain " + ("loops" if index in seen else "leaves the table")
        seen.add(index)
        sym = lib.symbol(index)
        if sym and sym[0] == name and sym[2] in (STB_GLOBAL, STB_WEAK) and sym[4]:
            return sym, None
        index = chains[index]
    return None, "not found through DT_HASH"


def rule_hash_table(lib, _):
    need_dynamic(lib)
    tables = ([f"DT_HASH of {len(lib.hash[0])} buckets"] if lib.hash else []) + \
        ([f"DT_GNU_HASH of {lib.gnu_buckets} buckets"] if lib.has("DT_GNU_HASH") else [])
    ok = bool(lib.hash and lib.hash[0]) or lib.gnu_buckets > 0
    return ok, ", ".join(tables) or "no hash table"


def rule_hash_lookup(lib, options):
    need_dynamic(lib)
    if not lib.hash or not lib.hash[0]:
        raise NotChecked("no usable DT_HASH")
    bad = []
    for name in options.exports:
        sym, problem = hash_lookup(lib, name)
        if sym and sym[2] != STB_GLOBAL:
            problem = "WEAK, not GLOBAL"
        elif sym and not any(p["p_flags"] & PF_X and
                             p["p_vaddr"] <= sym[1] < p["p_vaddr"] + p["p_memsz"]
                             for p in lib.loads):
            problem = f"at {sym[1]:#x}, outside every executable LOAD"
        if problem:
            bad.append(f"{name}: {problem}")
    found = ", ".join(options.exports) + " found" if options.exports else "no export looked up"
    return not bad, "; ".join(bad) or found


def rule_reloc_types(lib, _):
    need_dynamic(lib)
    known = APPLIED_RELOCS | TLS_RELOCS | {R_ARM_IRELATIVE}
    bad = [r for r in lib.relocs if r[2] not in known]
    return not bad, describe(bad) or describe(lib.relocs) or "no relocations"


def reloc_rule(*kinds):
    def rule(lib, _):
        need_dynamic(lib)
        bad = lib.relocations(*kinds)
        return not bad, describe(bad) or "none"
    return rule


def rule_relative_symbol(lib, _):
    need_dynamic(lib)
    bad = [r for r in lib.relocations(R_ARM_RELATIVE) if r[1]]
    return not bad, f"{len(bad)} RELATIVE with a symbol" if bad else "symbol 0 throughout"


def rule_weak_reloc(lib, _):
    need_dynamic(lib)
    bad = []
    for _, index, kind in lib.relocs:
        sym = lib.symbol(index) if index else None
        if sym and sym[2] == STB_WEAK and not sym[4] and kind not in WEAK_RELOCS:
            bad.append(f"{sym[0]} by {reloc_name(kind)}")
    return not bad, ", ".join(sorted(set(bad))) or "none unresolvable"


def rule_reloc_symbol(lib, _):
    need_dynamic(lib)
    bad = []
    for _, index, kind in lib.relocs:
        if not index:
            continue
        sym = lib.symbol(index)
        if sym is None:
            bad.append(f"symbol {index} past the {lib.symbol_count} in the table")
        elif sym[2] in (STB_LOCAL, STB_GNU_UNIQUE):
            bad.append(f"{sym[0] or index} is {'LOCAL' if sym[2] == STB_LOCAL else 'UNIQUE'}")
    return not bad, ", ".join(sorted(set(bad))) or "every named symbol GLOBAL or WEAK"


def rule_no_ifunc(lib, _):
    need_dynamic(lib)
    relocs = lib.relocations(R_ARM_IRELATIVE)
    syms = [s for s in lib.symbols() if s and s[3] == STT_GNU_IFUNC and s[4]]
    bad = ([describe(relocs)] if relocs else []) + \
        ([f"IFUNC {lib.symbols_named(syms)}"] if syms else [])
    return not bad, ", ".join(bad) or "none"


def rule_no_tls(lib, options):
    need_dynamic(lib)
    if options.min_api >= FIRST_API["10"]:
        # From 10 only initial-exec TLS is refused in a library loaded by dlopen.
        relocs = lib.relocations(R_ARM_TLS_TPOFF32)
        return not relocs, describe(relocs) + " (initial-exec)" if relocs else "no initial-exec"
    seg = any(p["p_type"] == PT_TLS for p in lib.phdrs)
    relocs = lib.relocations(*TLS_RELOCS)
    syms = [s for s in lib.symbols() if s and s[3] == STT_TLS]
    bad = (["TLS segment"] if seg else []) + ([describe(relocs)] if relocs else []) + \
        ([f"TLS symbols {lib.symbols_named(syms)}"] if syms else [])
    return not bad, ", ".join(bad) or "none"


def rule_textrel(lib, _):
    need_dynamic(lib)
    tag, flag = lib.has("DT_TEXTREL"), bool(lib.tag("DT_FLAGS", 0) & DF_TEXTREL)
    if tag or flag:
        return False, ("DT_TEXTREL and DF_TEXTREL" if tag and flag else "DT_TEXTREL" if tag
                       else "DF_TEXTREL alone (4.2-4.4 leave the text read-only: a crash)")
    return True, "none"


def rule_no_version_needs(lib, _):
    need_dynamic(lib)
    return not lib.has("DT_VERNEED"), "DT_VERNEED" if lib.has("DT_VERNEED") else "none"


def rule_no_version_defs(lib, _):
    need_dynamic(lib)
    return not lib.has("DT_VERDEF"), "DT_VERDEF" if lib.has("DT_VERDEF") else "none"


def rule_soname(lib, _):
    need_dynamic(lib)
    names = lib.strings("DT_SONAME")
    return bool(names), names[0] if names else "none"


def rule_plain_needed(lib, _):
    need_dynamic(lib)
    bad = [n for n in lib.strings("DT_NEEDED") if "/" in n]
    return not bad, ", ".join(bad) or "plain names"


def rule_public_needed(lib, options):
    need_dynamic(lib)
    needed = lib.strings("DT_NEEDED")
    bad = [n for n in needed if n not in options.allow
           and PUBLIC_LIBRARIES.get(n, 10**6) > options.min_api]
    return not bad, ", ".join(f"{n} (public from API {PUBLIC_LIBRARIES[n]})"
                              if n in PUBLIC_LIBRARIES else n for n in bad) \
        or ", ".join(needed) or "nothing needed"


def rule_host_runtime_needed(lib, _):
    need_dynamic(lib)
    imports = [s for s in lib.symbols() if s and not s[4] and s[2] == STB_GLOBAL
               and s[0].startswith("s3e")]
    ok = not imports or HOST_RUNTIME in lib.strings("DT_NEEDED")
    return ok, (f"{len(imports)} host runtime imports" if ok else
                f"imports {lib.symbols_named(imports)} without needing {HOST_RUNTIME}")


def rule_bionic_only(lib, _):
    need_dynamic(lib)
    bad = [s for s in lib.symbols() if s and not s[4] and s[2] == STB_GLOBAL
           and GLIBC_ONLY.match(s[0])]
    return not bad, lib.symbols_named(bad) if bad else "none glibc-only"


def rule_no_preinit(lib, _):
    need_dynamic(lib)
    bad = lib.has("DT_PREINIT_ARRAY")
    return not bad, "DT_PREINIT_ARRAY" if bad else "none"


def rule_no_wx(lib, _):
    bad = [p for p in lib.loads if p["p_flags"] & PF_W and p["p_flags"] & PF_X]
    return not bad, f"{len(bad)} writable and executable" if bad else "none"


def rule_no_search_path(lib, _):
    need_dynamic(lib)
    found = [f"{t[3:]} {v}" for t in ("DT_RPATH", "DT_RUNPATH") for v in lib.strings(t)]
    return not found, ", ".join(found) or "none"


def rule_nx_stack(lib, _):
    stack = next((p for p in lib.phdrs if p["p_type"] == PT_GNU_STACK), None)
    if not stack:
        return False, "no GNU_STACK (an executable stack by default)"
    return not stack["p_flags"] & PF_X, "executable" if stack["p_flags"] & PF_X else \
        "not executable"


def rule_name_length(lib, _):
    need_dynamic(lib)
    names = [os.path.basename(lib.path)] + lib.strings("DT_SONAME")
    bad = [n for n in names if len(n) >= 128]
    return not bad, ", ".join(f"{len(n)} characters" for n in bad) or \
        f"longest {max(len(n) for n in names)} characters"


def rule_prelink_tail(lib, _):
    tail = lib.src.read(lib.src.size - 4, 4, "the file's last bytes") if lib.src.size >= 4 else b""
    return tail != b"PRE ", 'ends in "PRE "' if tail == b"PRE " else "no prelink tail"


def rule_section_headers(lib, _):
    missing = [f for f, v in (("e_shoff", lib.e_shoff), ("e_shnum", lib.e_shnum)) if not v]
    return not missing, " and ".join(f"{f} 0" for f in missing) + ": no section headers" \
        if missing else f"{lib.e_shnum} at {lib.e_shoff:#x}"


def rule_section_table(lib, _):
    if not lib.e_shoff or not lib.e_shnum:
        raise NotChecked("no section headers")
    bad = []
    if lib.e_shentsize != 40:
        bad.append(f"e_shentsize {lib.e_shentsize}, not 40")
    end = lib.e_shoff + lib.e_shnum * lib.e_shentsize
    if end > lib.src.size:
        bad.append(f"{lib.e_shnum} headers end at {end:#x}, past the file's {lib.src.size:#x} "
                   "bytes")
    if bad:
        return False, "; ".join(bad)
    shdrs = lib.section_headers()
    if not 0 < lib.e_shstrndx < lib.e_shnum:
        return False, f"e_shstrndx {lib.e_shstrndx} of {lib.e_shnum}"
    if shdrs[lib.e_shstrndx]["sh_type"] != SHT_STRTAB:
        return False, f"e_shstrndx {lib.e_shstrndx} is not a string table"
    return True, f"{lib.e_shnum} headers, names in {lib.e_shstrndx}"


def rule_dynamic_header(lib, _):
    need_dynamic(lib)
    shdrs = lib.section_headers()
    dyn = next((s for s in shdrs if s["sh_type"] == SHT_DYNAMIC), None)
    if dyn is None:
        return False, "no SHT_DYNAMIC section header"
    bad = [f"{field} {dyn[field]:#x}, PT_DYNAMIC's {lib.dynamic[p]:#x}"
           for field, p in (("sh_offset", "p_offset"), ("sh_size", "p_filesz"))
           if dyn[field] != lib.dynamic[p]]
    if dyn["sh_link"] >= len(shdrs) or shdrs[dyn["sh_link"]]["sh_type"] != SHT_STRTAB:
        bad.append(f"sh_link {dyn['sh_link']} is not a string table")
    return not bad, "; ".join(bad) or "matches PT_DYNAMIC"


REFUSED, MISLOADED, WARNED = "refused", "mis-loaded", "warned"
ALL = ("2.3", None)


class Span(collections.namedtuple("Span", "first last effect note target",
                                  defaults=(None, None))):
    """Releases first to last (None: and on) do `effect` with a file breaking the rule; with a
    target, only for apps whose targetSdkVersion is at least that API level."""

    def targeting(self):
        return f" for apps targeting API {self.target}+" if self.target else ""


class Rule:
    def __init__(self, name, checks, spans, facts, sources, check, hygiene=None):
        self.name, self.checks, self.facts = name, checks, facts
        self.spans = [Span(*span) for span in spans]
        self.sources, self.check, self.hygiene = sources, check, hygiene

    def applies(self, min_api):
        return self.hygiene is not None or any(
            span.last is None or LAST_API[span.last] >= min_api for span in self.spans)

    @staticmethod
    def releases(first, last):
        if last is None:
            return f"{first}+ (API {FIRST_API[first]}+)" if first != "2.3" else "all"
        if first == last:
            return f"{first} (API {FIRST_API[first]})"
        return f"{first}-{last} (API {FIRST_API[first]}-{LAST_API[last]})"

    def summary(self):
        if self.hygiene is not None:
            return "hygiene"
        merged = []
        for span in self.spans:
            prev = merged[-1] if merged else None
            if prev and (prev.effect, prev.target) == (span.effect, span.target) and prev.last \
                    and ORDER[prev.last] + 1 == ORDER[span.first]:
                merged[-1] = prev._replace(last=span.last)
            else:
                merged.append(span)
        return "; ".join(f"{s.effect} {self.releases(s.first, s.last)}{s.targeting()}"
                         for s in merged)

    def explain(self):
        lines = [f"{self.name}: {self.checks}"]
        for s in self.spans:
            lines.append(f"  {self.releases(s.first, s.last)}: {s.effect}{s.targeting()}"
                         + (f" ({s.note})" if s.note else ""))
        if self.hygiene is not None:
            lines.append(f"  no release: hygiene only ({self.hygiene})")
        lines.append(f"  facts: {', '.join(self.facts)}")
        lines.append(f"  bionic: {self.sources}")
        return "\n".join(lines)


# The one rule table: (name, what it checks, [(first release, last release or None, what the
# releases do, note)], the linker facts it rests on, bionic sources, check).
RULES = [
    Rule("elf-header", "ELF32, little-endian, EV_CURRENT, EM_ARM, ET_DYN",
         [("2.3", "4.0", MISLOADED, "only the magic is checked"),
          ("4.1", None, REFUSED, "EM_ARM from 4.1, ET_DYN from 4.2, class, byte order and "
           "version from 4.3")],
         ["P1"], "4.1 linker.c; 4.2 linker.cpp; 4.3 linker_phdr.cpp", rule_elf_header),
    Rule("program-headers", "program headers in the first 4096 bytes, 1-2048 of them, loaded "
         "(PT_PHDR or a LOAD from offset 0 covering them)",
         [("2.3", "4.1", REFUSED, "only the first 4096 bytes are read"),
          ("4.2", None, REFUSED, "\"can't find loaded phdr\"")],
         ["P2"], "2.3 linker.c; 4.4 linker_phdr.cpp", rule_program_headers),
    Rule("first-load", "the lowest LOAD maps file offset 0 at address 0",
         [("2.3", "4.1", REFUSED, None),
          ("4.2", "5.1", MISLOADED, "segments placed relative to the lowest page")],
         ["P2", "P3"], "2.3 linker.c load_segments; 4.4, 5.0 linker_phdr.cpp", rule_first_load),
    Rule("loads-sorted", "LOAD segments sorted by address",
         [("4.2", "4.3", MISLOADED, "the load bias comes from the first LOAD in table order")],
         ["P4"], "4.3 linker_phdr.cpp", rule_loads_sorted),
    Rule("load-congruent", "each LOAD's address and offset agree within the page",
         [("2.3", None, MISLOADED, "assumed, never checked: the segment is misplaced")],
         ["P5"], "4.2 linker_phdr.c; main linker_phdr.cpp", rule_load_congruent),
    Rule("load-filesz", "no LOAD with p_filesz 0",
         [("2.3", "4.3", REFUSED, "\"couldn't map segment\"")],
         ["P6"], "4.3 linker_phdr.cpp", rule_load_filesz),
    Rule("load-pages", "no page shared by two LOADs",
         [("2.3", "4.1", REFUSED, "the size check fails")],
         ["P7"], "2.3 linker.c", rule_load_pages),
    Rule("writable-between", "no writable LOAD between two read-only ones",
         [("2.3", "4.1", MISLOADED, "the range between read-only LOADs is made read+execute "
           "after relocating")],
         ["P8"], "2.3 linker.c", rule_writable_between),
    Rule("relro-page", "GNU_RELRO inside the image, ending with no writable data after it on "
         "its last page",
         [("4.1", None, MISLOADED, "made read-only in whole pages after relocating; 4.1 refuses "
           "a RELRO outside the image")],
         ["P9"], "4.1 linker.c; 4.2 linker_phdr.c", rule_relro_page),
    Rule("pt-dynamic", "a PT_DYNAMIC segment", [ALL + (REFUSED, None)],
         ["P10"], "all tags", rule_pt_dynamic),
    Rule("dynamic-writable", "the dynamic section in a writable LOAD",
         [("2.3", "4.1", MISLOADED, "the linker writes into DT_NEEDED entries: a crash")],
         ["D8"], "2.3 linker.c; 4.1 linker.c", rule_dynamic_writable),
    Rule("essential-tables", "DT_STRTAB and DT_SYMTAB", [ALL + (REFUSED, "\"missing essential "
                                                                "tables\"")],
         ["D4"], "2.3 linker.c; main linker.cpp", rule_essential_tables),
    Rule("no-rela", "no DT_RELA, DT_PLTREL is DT_REL", [ALL + (REFUSED, "\"unsupported "
                                                               "DT_RELA\"")],
         ["D2"], "2.3 linker.c; main linker.cpp", rule_no_rela),
    Rule("sysv-hash", "a SysV hash table (DT_HASH) with buckets",
         [("2.3", "4.2", MISLOADED, "used unchecked: no table or no bucket divides by zero"),
          ("4.3", "5.1", REFUSED, "\"empty/missing DT_HASH\"; DT_GNU_HASH is used only from 6.0")],
         ["D3"], "2.3 linker.c link_image; 4.4 linker.cpp; NDK notes", rule_sysv_hash),
    Rule("hash-table", "a SysV or GNU hash table with buckets",
         [("6.0", None, REFUSED, "\"empty/missing DT_HASH/DT_GNU_HASH\"; before 6.0 only "
           "DT_HASH counts (sysv-hash)")],
         ["D3"], "6.0 linker.cpp; main linker.cpp", rule_hash_table),
    Rule("hash-lookup", "each export found through DT_HASH as a GLOBAL definition in an "
         "executable LOAD",
         [("2.3", "4.4", REFUSED, "dlsym wants STB_GLOBAL: \"symbol not global\""),
          ("5.0", "5.1", REFUSED, "DT_HASH is the only table read")],
         ["D3", "R8", "S2"], "2.3 linker.c _elf_lookup, dlfcn.c; 5.0 dlfcn.cpp",
         rule_hash_lookup),
    Rule("reloc-types", "only relocation types some release applies",
         [ALL + (REFUSED, "\"unknown reloc type\": 2.3-5.1 apply NONE, ABS32, REL32, COPY, "
                 "GLOB_DAT, JUMP_SLOT, RELATIVE; IRELATIVE and TLS types are their own rules")],
         ["R1"], "2.3 linker.c reloc_library; main linker_relocate.cpp", rule_reloc_types),
    Rule("no-rel32", "no R_ARM_REL32",
         [("2.3", "10", MISLOADED, "computed without the load bias"),
          ("11", None, REFUSED, None)],
         ["R2"], "2.3 linker.c; commit \"linker: stop relocating R_ARM_REL32\"",
         reloc_rule(R_ARM_REL32)),
    Rule("no-copy-reloc", "no R_ARM_COPY",
         [("4.2", None, REFUSED, "\"only supported for ET_EXEC\"")],
         ["R3"], "4.4 linker.cpp; 5.0 linker.cpp", reloc_rule(R_ARM_COPY)),
    Rule("relative-symbol", "every R_ARM_RELATIVE with symbol 0",
         [("2.3", "5.1", REFUSED, "\"odd RELATIVE form\"")],
         ["R6"], "2.3 linker.c; 5.1 linker.cpp", rule_relative_symbol),
    Rule("weak-reloc", "undefined weak symbols only through JUMP_SLOT, GLOB_DAT, ABS32, "
         "RELATIVE",
         [("2.3", "10", REFUSED, "\"unknown weak reloc type\"")],
         ["R7"], "2.3 linker.c; 6.0 linker.cpp", rule_weak_reloc),
    Rule("reloc-symbol", "every relocation's symbol in the table and GLOBAL or WEAK",
         [ALL + (REFUSED, "\"cannot locate symbol\"")],
         ["R8"], "2.3 linker.c _elf_lookup; main linker_relocate.h", rule_reloc_symbol),
    Rule("no-ifunc", "no STT_GNU_IFUNC symbol, no R_ARM_IRELATIVE",
         [("2.3", "5.0", MISLOADED, "an IFUNC is a plain symbol: callers get the resolver"),
          ("2.3", "5.1", REFUSED, "IRELATIVE is an unknown type")],
         ["R4", "S1"], "5.1 linker.cpp resolve_symbol_address; 6.0 linker_relocs.h",
         rule_no_ifunc),
    Rule("no-tls", "no ELF TLS (PT_TLS, STT_TLS, TLS relocations); from 10 on, no initial-exec TLS",
         [("2.3", "9", REFUSED, "TLS relocation types are unknown"),
          ("10", None, REFUSED, "only initial-exec TLS (TLS_TPOFF32): in a dlopened library")],
         ["P14", "R5"], "10 linker_relocs.h", rule_no_tls),
    Rule("no-textrel", "no text relocations (DT_TEXTREL or DF_TEXTREL)",
         [("4.2", "4.4", MISLOADED, "DF_TEXTREL alone is not read: the text stays read-only"),
          ("4.4", "5.1", WARNED, None),
          ("6.0", None, REFUSED, None, 23)],
         ["R9"], "4.2, 4.4 linker.cpp; NDK notes", rule_textrel),
    Rule("no-version-needs", "no symbol version needs (DT_VERNEED)",
         [("5.1", "5.1", WARNED, None),
          ("6.0", None, REFUSED, "a version the named library does not define (no Bionic "
           "defines glibc's)")],
         ["D6"], "5.1, 6.0 linker.cpp", rule_no_version_needs),
    Rule("no-version-defs", "no symbol version definitions (DT_VERDEF)", [],
         ["D6"], "5.1, 6.0 linker.cpp", rule_no_version_defs,
         hygiene="ignored before 6.0, so a hidden version is as visible as the default one"),
    Rule("soname", "DT_SONAME present",
         [("6.0", None, REFUSED, None, 23)],
         ["D7"], "NDK notes", rule_soname),
    Rule("plain-needed", "every DT_NEEDED a plain file name",
         [("6.0", None, REFUSED, "matched by exact name; before, by base name", 23)],
         ["D7"], "NDK notes", rule_plain_needed),
    Rule("public-needed", "only libraries public at --min-api, or --allow'ed, needed",
         [ALL + (REFUSED, "a library before its first API level is not there; from 7.0 "
                 "(API 24) one outside the public list is not visible")],
         ["public libraries by API level"], "NDK notes", rule_public_needed),
    Rule("host-runtime-needed", "host runtime imports (s3e...) come with DT_NEEDED "
         + HOST_RUNTIME,
         [("2.3", "5.1", REFUSED, "imports are looked up in the library's own DT_NEEDED tree "
           "and the executable only")],
         ["S3"], "2.3 linker.c; 4.4 linker.cpp; NDK notes", rule_host_runtime_needed),
    Rule("bionic-only", "no glibc-only symbol needed (weak ones resolve to 0)",
         [ALL + (REFUSED, "\"cannot locate symbol\"")],
         ["R7", "R8"], "2.3 linker.c _elf_lookup; main linker_relocate.h", rule_bionic_only),
    Rule("no-preinit", "no DT_PREINIT_ARRAY",
         [ALL + (WARNED, "skipped with a message in a shared library")],
         ["D1"], "2.3 call_constructors; main linker_soinfo.cpp", rule_no_preinit),
    Rule("no-wx", "no LOAD both writable and executable",
         [("8.0", None, REFUSED, None, 26)],
         ["P11"], "NDK notes", rule_no_wx),
    Rule("no-search-path", "no DT_RPATH or DT_RUNPATH", [],
         ["D9"], "NDK notes", rule_no_search_path,
         hygiene="DT_RPATH ignored, DT_RUNPATH honoured from 7.0: a build machine's path"),
    Rule("nx-stack", "a non-executable PT_GNU_STACK", [],
         ["P10"], "all tags", rule_nx_stack, hygiene="read by no release"),
    Rule("name-length", "base name and soname under 128 characters",
         [ALL + (REFUSED, "SOINFO_NAME_LEN")],
         ["P13"], "linker.h SOINFO_NAME_LEN; 2.3 linker.c", rule_name_length),
    Rule("prelink-tail", "the file does not end in \"PRE \"",
         [("2.3", "4.1", MISLOADED, "taken as prelinked"), ("4.2", "4.2", REFUSED, None)],
         ["P12"], "2.3 linker.c; 4.2 linker.cpp is_prelinked", rule_prelink_tail),
    Rule("section-headers", "section headers (e_shoff and e_shnum set)",
         [("7.0", None, REFUSED, None, 24)],
         ["P1"], "NDK notes; 7.0 linker_phdr.cpp ReadSectionHeaders", rule_section_headers),
    Rule("section-table", "the section header table inside the file, e_shentsize 40, "
         "e_shstrndx a string table",
         [("7.0", None, REFUSED, "e_shentsize and e_shstrndx from API 26 targets", 24)],
         ["P1"], "NDK notes; linker_phdr.cpp ReadElfHeader, ReadSectionHeaders",
         rule_section_table),
    Rule("dynamic-header", "a .dynamic section header of SHT_DYNAMIC with PT_DYNAMIC's offset "
         "and size, linked to a string table",
         [("8.0", None, REFUSED, None, 26)],
         ["P1"], "NDK notes; linker_phdr.cpp ReadDynamicSection", rule_dynamic_header),
]
RULE_NAMES = {rule.name: rule for rule in RULES}


def check_library(path, options, out):
    """Checks one file; returns its status (0, 1, 2)."""
    src = Source(path)
    try:
        lib = Library(path, src)
        results = []
        for rule in RULES:
            if not rule.applies(options.min_api):
                results.append((rule, "n/a", "not applicable: binds only releases before API "
                                f"{options.min_api}"))
            elif lib.foreign and rule.name != "elf-header":
                results.append((rule, "--", "not checked: not a 32-bit little-endian file"))
            else:
                try:
                    ok, detail = rule.check(lib, options)
                    results.append((rule, "ok" if ok else "FAIL", detail))
                except NotChecked as why:
                    results.append((rule, "--", f"not checked: {why}"))
    finally:
        src.close()
    print(f"{path}:", file=out)
    for rule, state, detail in results:
        print(f"  {state:<4}  {rule.name:<20} [{detail}]  {rule.summary()}", file=out)
    broken = [rule.name for rule, state, _ in results if state == "FAIL"]
    unchecked = [rule.name for rule, state, _ in results if state == "--"]
    if broken:
        print(f"  broken: {', '.join(broken)}", file=out)
    elif unchecked:
        print(f"  not checked: {', '.join(unchecked)}", file=out)
    else:
        print("  every rule kept", file=out)
    return 1 if broken or unchecked else 0


def markdown():
    lines = ["| rule | what it checks | releases |", "|---|---|---|"]
    lines += [f"| `{r.name}` | {r.checks} | {r.summary()} |" for r in RULES]
    return "\n".join(lines)


class UsageError(Exception):
    """The arguments are wrong: one line, status 2."""


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise UsageError(message)


def api_level(text):
    """An API level that the release table spans."""
    (first_name, first, _), (last_name, _, last) = RELEASES[0], RELEASES[-1]
    if not re.fullmatch(r"[0-9]{1,6}", text) or not first <= int(text) <= last:
        raise argparse.ArgumentTypeError(
            f"{text!r} is not an API level of the releases checked, {first} ({first_name}) to "
            f"{last} ({last_name})")
    return int(text)


def name(text):
    """A name given to an option: an empty one would stand for nothing (a library named "", a
    symbol named ""), so it is refused rather than matched or checked."""
    if not text:
        raise argparse.ArgumentTypeError("an empty name")
    return text


# --explain without a RULE (not a string, so no name given can be taken for it).
EVERY_RULE = object()


def run(argv, out, err):
    parser = Parser(prog=PROG, add_help=False, epilog=EXIT_STATUSES,
                    description="Check 32-bit ARM Android shared libraries against what each "
                    "Android dynamic linker release does with them.")
    parser.add_argument("-h", "--help", action="store_true", help="show this help and exit")
    parser.add_argument("--version", action="store_true", help="show the version and exit")
    parser.add_argument("--allow", action="append", type=name, metavar="SONAME",
                        help=f"an app library that may be needed (default: {HOST_RUNTIME})")
    parser.add_argument("--export", action="append", default=[], type=name, metavar="NAME",
                        help="a symbol the host looks up, besides " + " and ".join(
                            DEFAULT_EXPORTS))
    parser.add_argument("--no-default-exports", action="store_true",
                        help="for a library that is not itself an extension (one the extension "
                        "needs): look up only the --export names")
    parser.add_argument("--min-api", type=api_level, default=9, metavar="N",
                        help="the oldest API level the file is meant for (default 9)")
    parser.add_argument("--explain", nargs="?", const=EVERY_RULE, type=name, metavar="RULE",
                        help="print the rules (or one) with the releases, facts and sources")
    parser.add_argument("--markdown", action="store_true",
                        help="with --explain: the rule list as a Markdown table")
    parser.add_argument("libraries", nargs="*", metavar="LIBRARY.so")
    args = parser.parse_args(argv)
    if args.help:
        print(parser.format_help(), end="", file=out)
        return 0
    if args.version:
        print(f"{PROG} {VERSION}", file=out)
        return 0
    if args.explain is not None or args.markdown:
        if args.libraries:
            raise UsageError(f"--explain and --markdown check no file ({args.libraries[0]} "
                             "given): run without them to check it")
        if args.markdown and args.explain not in (None, EVERY_RULE):
            raise UsageError(f"--markdown prints every rule ({args.explain} given): run "
                             "--explain --markdown without a RULE")
        if args.markdown:
            print(markdown(), file=out)
        elif args.explain is not EVERY_RULE:
            if args.explain not in RULE_NAMES:
                raise UsageError(f"no rule named {args.explain!r} (rules: "
                                 f"{', '.join(RULE_NAMES)})")
            print(RULE_NAMES[args.explain].explain(), file=out)
        else:
            print("\n".join(rule.explain() for rule in RULES), file=out)
        return 0
    if not args.libraries:
        raise UsageError("no LIBRARY.so given")
    args.allow = set(args.allow or [HOST_RUNTIME])
    args.exports = ([] if args.no_default_exports else DEFAULT_EXPORTS) + args.export
    status = 0
    for path in args.libraries:
        try:
            result = check_library(path, args, out)
            # Each report out before the next file's line on stderr, and a failed write found
            # before another file is read.
            out.flush()
        except Unreadable as why:
            print(f"{path}: cannot read as an ELF library: {why}", file=err)
            result = 2
        except Unwritable:
            raise
        except Exception as bug:  # pylint: disable=broad-except
            # Whatever the file holds, one line and the next file.
            print(f"{path}: cannot check: internal error ({type(bug).__name__}: {bug})",
                  file=err)
            result = 2
        status = max(status, result)
    return status


def main(argv=None, out=None, err=None):
    """The checker's run on the arguments (default: the command line); returns its status."""
    err = Diagnostics(err or sys.stderr)
    out = out or sys.stdout
    if out is None:
        # Python's stdout when the checker starts with it closed: the report would vanish.
        print(f"{PROG}: cannot write standard output: it is closed", file=err)
        return UNWRITABLE
    out = Output(out)
    try:
        status = run(argv, out, err)
        out.flush()
        return status
    except UsageError as why:
        print(f"{PROG}: {why}", file=err)
        return 2
    except Unwritable as why:
        # A reader that stopped early (as "| head" does) wants nothing more said.
        if not why.reader_gone:
            print(f"{PROG}: cannot write standard output: {why}", file=err)
        return UNWRITABLE
    finally:
        err.flush()


if __name__ == "__main__":
    finish(main())
