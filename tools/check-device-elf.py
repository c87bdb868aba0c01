#!/usr/bin/env python3
"""Checks that a shared library for 32-bit ARM Android loads on every device release.

Usage: check-device-elf.py [--min-api N] [--allow SONAME]... [--export NAME]...
                           [--no-default-exports] LIBRARY.so...
       check-device-elf.py --explain [RULE] | --explain --markdown
       check-device-elf.py --version | --help

Reads the file as the Android dynamic linkers do (the ELF header, the program headers, the
dynamic segment and the tables it points to), and the section headers on their own as the newer
linkers do, and prints one line per rule: whether the file keeps it, and what the releases that
the rule binds do with a file breaking it. docs/linker-facts.md holds the linker facts the rules
rest on; docs/device-checker.md is the reference.

--min-api is the oldest API level the file is meant for (default 9, Android 2.3, the oldest
release an ARMv6 phone runs): the public libraries and the names they define are those of that
level, and a rule that binds only older releases is "not applicable". --allow names a library of
the app's own that may be needed besides the public ones and the host runtime,
libs3e_android.so, which is always allowed. --export names a symbol that the host
looks up besides RegisterExt and the marker; --no-default-exports drops those two, for a library
that is not an extension itself.

Needs pyelftools (Debian: python3-pyelftools) and device-names.txt beside this file.
"""

import argparse
import collections
import os
import re
import signal
import stat
import sys

VERSION = "1.0.0"
PROG = "check-device-elf.py"
KEPT, BROKEN, USAGE, UNREADABLE, CANNOT_RUN, UNWRITABLE = 0, 1, 2, 3, 4, 10
# What main returns when the reader of standard output has gone: the program then ends by
# SIGPIPE, as every tool of the project does (a caller in this process gets the value).
READER_GONE = -signal.SIGPIPE
EXIT_STATUSES = {
    KEPT: "every file keeps every rule",
    BROKEN: "a rule is broken, or cannot be checked",
    USAGE: "usage: an argument is wrong",
    UNREADABLE: "a file cannot be read as an ELF library",
    CANNOT_RUN: "pyelftools or the checker's name table (device-names.txt) is missing or "
                "damaged",
    UNWRITABLE: "output cannot be written",
}
NAMES_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "device-names.txt")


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
        # Whatever the stream's encoding, a character it lacks is escaped, not an error.
        encoding = getattr(self.stream, "encoding", None)
        if encoding:
            text = text.encode(encoding, "backslashreplace").decode(encoding, "replace")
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
    if status == READER_GONE:
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGPIPE)
    sys.exit(status)


try:
    from elftools.elf.constants import P_FLAGS, SHN_INDICES
    from elftools.construct import ConstructError
    from elftools.elf.enums import (ENUM_D_TAG, ENUM_DT_FLAGS, ENUM_EI_CLASS, ENUM_EI_DATA,
                                    ENUM_RELOC_TYPE_ARM)
    from elftools.elf.structs import ELFStructs
except ImportError as _missing:
    if __name__ != "__main__":
        raise
    # Debian's python3-pyelftools serves the system's Python; another python3 may come first on
    # PATH. Run again under the system's when it is another interpreter (it is tried once).
    _system = "/usr/bin/python3"
    if os.path.exists(_system) and os.path.realpath(sys.executable) != os.path.realpath(_system):
        try:
            os.execv(_system, [_system, os.path.abspath(__file__)] + sys.argv[1:])
        except OSError:
            pass
    print(f"{PROG}: needs the Python module {_missing.name or 'elftools'} (pyelftools; "
          "Debian: apt-get install python3-pyelftools, and run with /usr/bin/python3 when another "
          "python3 comes first on PATH)", file=Diagnostics(sys.stderr))
    finish(CANNOT_RUN)


# The ELF32 little-endian ARM layouts, from pyelftools: each record parses to named fields, and
# the values it knows to their names.
ELF = ELFStructs(little_endian=True, elfclass=32)
ELF.create_basic_structs()
ELF.create_advanced_structs("ET_DYN", "EM_ARM", "ELFOSABI_SYSV")
EHDR, PHDR, SHDR, DYN, SYM, REL = (ELF.Elf_Ehdr, ELF.Elf_Phdr, ELF.Elf_Shdr, ELF.Elf_Dyn,
                                   ELF.Elf_Sym, ELF.Elf_Rel)
WORD = ELF.Elf_word("word")
PF_X, PF_W = P_FLAGS.PF_X, P_FLAGS.PF_W
SHN_UNDEF = "SHN_UNDEF"
DF_TEXTREL = ENUM_DT_FLAGS["DF_TEXTREL"]
# GNU's names for the OS-specific binding and type, which pyelftools leaves as the range start.
STB_GNU_UNIQUE, STT_GNU_IFUNC = "STB_LOOS", "STT_LOOS"
assert SHN_INDICES.SHN_UNDEF == 0

# ARM relocation types by name. pyelftools gives 140 for IRELATIVE, which the ARM ELF ABI and
# bionic number 160, and names 13 (TLS_DESC) after its old meaning.
RELOC = {name: value for name, value in ENUM_RELOC_TYPE_ARM.items() if isinstance(value, int)}
RELOC.update(R_ARM_IRELATIVE=160, R_ARM_TLS_DESC=13)
RELOC_NAMES = {value: name for name, value in RELOC.items()}
RELOC_NAMES[13] = "R_ARM_TLS_DESC"
# The types every linker from 2.3 applies; IRELATIVE joins in 6.0, the TLS types in 10.
APPLIED_RELOCS = {RELOC[n] for n in ("R_ARM_NONE", "R_ARM_ABS32", "R_ARM_REL32", "R_ARM_COPY",
                                     "R_ARM_GLOB_DAT", "R_ARM_JUMP_SLOT", "R_ARM_RELATIVE")}
TLS_RELOCS = {RELOC[n] for n in ("R_ARM_TLS_DESC", "R_ARM_TLS_DTPMOD32", "R_ARM_TLS_DTPOFF32",
                                 "R_ARM_TLS_TPOFF32")}
WEAK_RELOCS = {RELOC[n] for n in ("R_ARM_JUMP_SLOT", "R_ARM_GLOB_DAT", "R_ARM_ABS32",
                                  "R_ARM_RELATIVE")}

PAGE = 4096
# 2.3-4.1 read this much of the file before anything else, and look no further for headers.
FIRST_READ = 4096
# The most program headers 4.2+ take: a table of at most 64 KiB.
MAX_PHNUM = 65536 // PHDR.sizeof()
# Header words of the two hash tables: nbucket, nchain; nbuckets, symoffset, bloom size, shift.
SYSV_HASH_HEADER, GNU_HASH_HEADER = 2, 4
# A linker keeps a library's name in a buffer of this many characters, its NUL included.
SOINFO_NAME_LEN = 128
# The last bytes of a file the old prelinker marked.
PRELINK_TAIL = b"PRE "
HOST_RUNTIME = "libs3e_android.so"
DEFAULT_EXPORTS = ["RegisterExt", "libplaceholderplaceholderplaceholderplaceholderplaceholder"]
# No single table of a library comes near this; a larger count is a damaged field.
MAX_READ = 16 << 20
MAX_NAME = 4096

# How a control character is shown inside a name.
ESCAPES = {"\n": "\\n", "\r": "\\r", "\t": "\\t"}


def shown(text):
    """A name from a file or the command line as it is printed: bytes that are not UTF-8 as
    \\xNN (the same whether they came through a file name or a symbol table), and control
    characters escaped, so that no name splits a line or breaks the terminal."""
    if isinstance(text, bytes):
        raw = text
    else:
        raw = text.encode("utf-8", "surrogateescape")
    text = raw.decode("utf-8", "backslashreplace")
    return "".join(c if c.isprintable() else ESCAPES.get(c, f"\\x{ord(c):02x}" if ord(c) < 0x100
                                                         else f"\\u{ord(c):04x}")
                   for c in text)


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


# What a general-dynamic TLS access calls: the file's TLS, which no-tls judges.
TLS_RUNTIME = {"__tls_get_addr"}


class CannotRun(Exception):
    """The checker lacks a part of its own (status CANNOT_RUN)."""


# What a name table line holds, and the libraries a whole table names.
TABLE_LIBRARY = re.compile(r"lib[A-Za-z0-9_+.-]*\.so")
TABLE_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_.$]*\*?")
TABLE_LIBRARIES = ("libc.so", "libm.so", "libdl.so", HOST_RUNTIME)


class NameTable:
    """Which library defines which name, from device-names.txt: "LIBRARY API NAME..." lines, a
    name ending in * standing for a prefix."""

    def __init__(self, path):
        self.names, self.prefixes = {}, []
        try:
            # A FIFO or a device in its place would hang the run or read without end.
            fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_NOCTTY", 0))
            with os.fdopen(fd, "rb") as f:
                if not stat.S_ISREG(os.fstat(fd).st_mode):
                    raise CannotRun(f"cannot read its name table {path}: not a regular file")
                lines = f.read(MAX_READ).decode("utf-8").splitlines()
        except (OSError, UnicodeError) as err:
            raise CannotRun(f"cannot read its name table {path}: "
                            f"{getattr(err, 'strerror', None) or err}") from None
        last_api = RELEASES[-1][2]
        for number, line in enumerate(lines, 1):
            fields = line.split()
            if not fields or fields[0].startswith("#"):
                continue
            if len(fields) < 3 or not TABLE_LIBRARY.fullmatch(fields[0]) or \
                    not re.fullmatch(r"[0-9]{1,2}", fields[1]) or int(fields[1]) > last_api or \
                    not all(TABLE_NAME.fullmatch(n) for n in fields[2:]):
                raise CannotRun(f"{path}:{number}: not \"LIBRARY API NAME...\"")
            for name in fields[2:]:
                if name.endswith("*"):
                    self.prefixes.append((name[:-1], fields[0], int(fields[1])))
                else:
                    self.names.setdefault(name, (fields[0], int(fields[1])))
        self.libraries = {lib for lib, _ in self.names.values()} | \
            {lib for _, lib, _ in self.prefixes}
        missing = [lib for lib in TABLE_LIBRARIES if lib not in self.libraries]
        if missing:
            raise CannotRun(f"its name table {path} names nothing of {', '.join(missing)}")

    def owner(self, name):
        """(library, first API level) of a name, or None."""
        if name in self.names:
            return self.names[name]
        return next(((lib, api) for prefix, lib, api in self.prefixes
                     if name.startswith(prefix)), None)


_NAME_TABLE = None


def name_table():
    global _NAME_TABLE  # pylint: disable=global-statement
    if _NAME_TABLE is None:
        _NAME_TABLE = NameTable(NAMES_FILE)
    return _NAME_TABLE


class Unreadable(Exception):
    """The file cannot be read as an ELF library; the message names the bad field."""


class NotChecked(Exception):
    """A rule cannot be checked because what it reads is missing (another rule says so)."""


# One dynamic symbol, one relocation, and the GNU hash table as 6.0+ take it.
Symbol = collections.namedtuple("Symbol", "index name value bind type shndx")
Symbol.defined = property(lambda s: s.shndx != SHN_UNDEF)
Reloc = collections.namedtuple("Reloc", "table symbol type offset", defaults=(None,))
GnuHash = collections.namedtuple("GnuHash", "nbuckets symoffset bloom_words problem shift base",
                                 defaults=(0, 0))


def gnu_hash_of(name):
    """The GNU hash of DT_GNU_HASH."""
    h = 5381
    for c in name:
        h = (h * 33 + c) & 0xFFFFFFFF
    return h


def elf_hash(name):
    """The SysV hash of DT_HASH."""
    h = 0
    for c in name:
        h = ((h << 4) + c) & 0xFFFFFFFF
        g = h & 0xF0000000
        h ^= g >> 24
        h &= ~g
    return h


# Where the class and byte order sit in e_ident, which decide how the rest is read.
EI_CLASS_AT, EI_DATA_AT = 4, 5


def named(enum, value, field):
    return next((k for k, v in enum.items() if v == value), f"{field} {value}")


def parse(record, data, what):
    """One ELF record by its named fields; a value pyelftools has no name for, where it insists
    on one, makes the record unreadable."""
    try:
        return record.parse(data)
    except ConstructError as err:
        raise Unreadable(f"{what}: {err}") from None


def words(data):
    size = WORD.sizeof()
    return [int.from_bytes(data[i:i + size], "little") for i in range(0, len(data), size)]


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

    def inside(self, offset, size):
        return 0 <= offset and 0 <= size and offset + size <= self.size

    def read(self, offset, size, what):
        if not self.inside(offset, size):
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
        if src.size < EHDR.sizeof():
            raise Unreadable(f"the file is {src.size} bytes, shorter than an ELF header")
        raw = src.read(0, EHDR.sizeof(), "the ELF header")
        ident = [named(enum, raw[at], field) for enum, at, field in (
            (ENUM_EI_CLASS, EI_CLASS_AT, "EI_CLASS"), (ENUM_EI_DATA, EI_DATA_AT, "EI_DATA"))]
        self.not_elf32_le = None
        if ident != ["ELFCLASS32", "ELFDATA2LSB"]:
            # Not a 32-bit little-endian file: its fields mean nothing to an ARM loader.
            self.not_elf32_le = ", ".join(ident)
            return
        self.header = parse(EHDR, raw, "the ELF header")
        if self.header.e_phentsize != PHDR.sizeof():
            raise Unreadable(f"e_phentsize {self.header.e_phentsize}, not the {PHDR.sizeof()} "
                             "bytes of an ELF32 program header")
        if self.header.e_phnum == 0:
            raise Unreadable("e_phnum 0: no program headers")
        raw = src.read(self.header.e_phoff, self.header.e_phnum * PHDR.sizeof(),
                       f"the {self.header.e_phnum} program headers")
        self.phdrs = [parse(PHDR, raw[i:i + PHDR.sizeof()], "a program header")
                      for i in range(0, len(raw), PHDR.sizeof())]
        self.loads = [p for p in self.phdrs if p.p_type == "PT_LOAD"]
        self.dynamic = next((p for p in self.phdrs if p.p_type == "PT_DYNAMIC"), None)
        self.tags = {}
        self.relocs = []
        self._symbols = {}
        self.symbol_count = None
        self.hash = None
        self.gnu_hash = None
        if self.dynamic:
            self.read_dynamic()

    def phdr(self, p_type):
        return next((p for p in self.phdrs if p.p_type == p_type), None)

    # The loader's memory image: addresses map to file bytes through the LOAD segments.
    def load_at(self, addr, size):
        return next((p for p in self.loads if p.p_vaddr <= addr and
                     addr + size <= p.p_vaddr + p.p_filesz and
                     self.src.inside(p.p_offset + addr - p.p_vaddr, size)), None)

    def at(self, addr, size, what):
        load = self.load_at(addr, size)
        if load is None:
            raise Unreadable(f"{what} (address {addr:#x}+{size:#x}) lies outside the file "
                             "contents of every LOAD segment")
        return self.src.read(load.p_offset + addr - load.p_vaddr, size, what)

    def words(self, addr, count, what):
        return words(self.at(addr, count * WORD.sizeof(), what))

    def read_dynamic(self):
        size = self.dynamic.p_filesz // DYN.sizeof() * DYN.sizeof()
        raw = self.at(self.dynamic.p_vaddr, size, "the dynamic segment")
        for i in range(0, size, DYN.sizeof()):
            entry = parse(DYN, raw[i:i + DYN.sizeof()], "a dynamic entry")
            if entry.d_tag == "DT_NULL":
                break
            self.tags.setdefault(entry.d_tag, []).append(entry.d_val)
        else:
            raise Unreadable(f"the dynamic segment has no DT_NULL within its {size} bytes")
        if self.has("DT_HASH"):
            base, word = self.tag("DT_HASH"), WORD.sizeof()
            nbucket, nchain = self.words(base, SYSV_HASH_HEADER, "the DT_HASH header")
            buckets_at = base + SYSV_HASH_HEADER * word
            self.hash = (self.words(buckets_at, nbucket, "the DT_HASH buckets"),
                         self.words(buckets_at + nbucket * word, nchain, "the DT_HASH chains"))
            self.symbol_count = nchain
        for table, size_tag in (("DT_REL", "DT_RELSZ"), ("DT_JMPREL", "DT_PLTRELSZ")):
            if self.has(table):
                count = self.tag(size_tag, 0) // REL.sizeof()
                raw = self.at(self.tag(table), count * REL.sizeof(), f"the {table} relocations")
                for i in range(0, len(raw), REL.sizeof()):
                    rel = parse(REL, raw[i:i + REL.sizeof()], f"a {table} relocation")
                    self.relocs.append(Reloc(table, rel.r_info_sym, rel.r_info_type,
                                             rel.r_offset))
        if self.has("DT_GNU_HASH"):
            self.gnu_hash, gnu_count = self.read_gnu_hash()
            if self.symbol_count is None:
                self.symbol_count = self.count_without_sysv(gnu_count)

    def count_without_sysv(self, gnu_count):
        """The symbol count of a file with only a GNU table. Its chains count only the symbols
        it hashes (ld writes a table of no chains, symoffset 1, for a file exporting nothing),
        and no linker counts them: each reads the entry a relocation names. So the count is the
        most any of the GNU chains, a .dynsym section header at DT_SYMTAB and the relocations
        reach, within the file contents of DT_SYMTAB's LOAD."""
        if not self.has("DT_SYMTAB"):
            return gnu_count
        counts = [gnu_count or 0] + [rel.symbol + 1 for rel in self.relocs]
        try:
            counts += [s.sh_size // SYM.sizeof() for s in self.section_headers()
                       if s.sh_type == "SHT_DYNSYM" and s.sh_addr == self.tag("DT_SYMTAB")
                       and s.sh_entsize == SYM.sizeof()]
        except (NotChecked, Unreadable):
            pass  # the section headers are section-table's finding
        return min(max(counts), self.bytes_after(self.tag("DT_SYMTAB")) // SYM.sizeof())

    def read_gnu_hash(self):
        """The GNU hash table as 6.0+ read it, and the symbol count its chains give (None when
        they cannot be followed). A damaged table is a rule's finding, not an unreadable file:
        the releases before 6.0 never read it."""
        base, word = self.tag("DT_GNU_HASH"), WORD.sizeof()
        if self.load_at(base, GNU_HASH_HEADER * word) is None:
            return GnuHash(0, 0, 0, "its header lies outside the file contents of every LOAD"), \
                None
        nbuckets, symoffset, bloom, shift = self.words(base, GNU_HASH_HEADER,
                                                       "the DT_GNU_HASH header")
        table = GnuHash(nbuckets, symoffset, bloom, None, shift, base)
        if not nbuckets:
            return table, None  # hash-table's finding; no chain counts the symbols
        if not bloom or bloom & (bloom - 1):
            return table._replace(problem=f"{bloom} bloom words, not a power of two"), None
        buckets_at = base + GNU_HASH_HEADER * word + bloom * word
        if self.load_at(buckets_at, nbuckets * word) is None:
            return table._replace(problem=f"its {nbuckets} buckets run out of the file"), None
        buckets = self.words(buckets_at, nbuckets, "the DT_GNU_HASH buckets")
        chains_at = buckets_at + nbuckets * word
        last = max(buckets, default=0)
        if last < symoffset:
            return table, symoffset
        # The last bucket's chain ends with the highest symbol: the entry with bit 0 set.
        at = chains_at + (last - symoffset) * word
        while True:
            left = self.bytes_after(at) // word
            if left <= 0:
                return table._replace(problem=f"the chain of symbol {last} runs out of the "
                                      "file"), None
            chunk = self.words(at, min(1024, left), "the DT_GNU_HASH chain")
            ends = [i for i, value in enumerate(chunk) if value & 1]
            if ends:
                return table, last + ends[0] + 1
            last, at = last + len(chunk), at + len(chunk) * word

    def has(self, name):
        return name in self.tags

    def tag(self, name, default=None):
        """A tag's value as the linkers take it: each assigns the entries in order, so the last
        copy of a tag counts; only 6.0+'s DT_SONAME loop stops at the first."""
        values = self.tags.get(name, [default])
        return values[0] if name == "DT_SONAME" else values[-1]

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
            chunk = min(64, self.bytes_after(addr + len(text)))
            if not chunk:
                raise Unreadable(f"{what}: the string at {addr:#x} runs out of the image")
            text += self.at(addr + len(text), chunk, what)
        return shown(text[:text.index(b"\0")])

    def bytes_after(self, addr):
        """How many file-backed bytes of the image follow `addr` in its LOAD."""
        return max([min(p.p_vaddr + p.p_filesz, p.p_vaddr + self.src.size - p.p_offset) - addr
                    for p in self.loads if p.p_vaddr <= addr < p.p_vaddr + p.p_filesz],
                   default=0)

    def strings(self, name):
        return [self.string(v, name) for v in self.tags.get(name, [])]

    def symbol(self, index):
        """Dynamic symbol `index`, a Symbol; None past the table."""
        if not self.has("DT_SYMTAB"):
            raise NotChecked("no DT_SYMTAB")
        if self.symbol_count is None:
            raise NotChecked("no hash table to count the symbols by")
        if index >= self.symbol_count:
            return None
        if index not in self._symbols:
            entry = parse(SYM, self.at(self.tag("DT_SYMTAB") + SYM.sizeof() * index,
                                       SYM.sizeof(), f"symbol {index}"), f"symbol {index}")
            self._symbols[index] = Symbol(
                index, self.string(entry.st_name, f"the name of symbol {index}"), entry.st_value,
                entry.st_info.bind, entry.st_info.type, entry.st_shndx)
        return self._symbols[index]

    def symbols(self):
        self.symbol(0)  # says why not, when the table cannot be read
        return [self.symbol(i) for i in range(1, self.symbol_count)]

    def imports(self):
        """The undefined symbols a release must find elsewhere (a weak one may stay 0)."""
        return [s for s in self.symbols() if s and not s.defined and s.bind == "STB_GLOBAL"]

    def relocations(self, *types):
        return [r for r in self.relocs if r.type in types]

    def section_problem(self):
        """Why the section header table cannot be used, or None."""
        h = self.header
        if not h.e_shoff or not h.e_shnum:
            return "no section headers"
        if h.e_shentsize != SHDR.sizeof():
            return f"e_shentsize {h.e_shentsize}, not {SHDR.sizeof()}"
        if not self.src.inside(h.e_shoff, h.e_shnum * SHDR.sizeof()):
            return (f"{h.e_shnum} headers end at {h.e_shoff + h.e_shnum * SHDR.sizeof():#x}, "
                    f"past the file's {self.src.size:#x} bytes")
        return None

    def section_headers(self):
        """The section header table (section-table says why it cannot be used)."""
        problem = self.section_problem()
        if problem:
            raise NotChecked(problem)
        raw = self.src.read(self.header.e_shoff, self.header.e_shnum * SHDR.sizeof(),
                            "the section headers")
        return [parse(SHDR, raw[i:i + SHDR.sizeof()], "a section header")
                for i in range(0, len(raw), SHDR.sizeof())]


def symbols_named(symbols):
    return ", ".join(sorted({s.name or "(unnamed)" for s in symbols}))


def reloc_name(kind):
    return RELOC_NAMES[kind][len("R_ARM_"):] if kind in RELOC_NAMES else f"type {kind}"


def describe(relocs):
    counts = collections.Counter(r.type for r in relocs)
    return ", ".join(f"{n} {reloc_name(k)}" for k, n in sorted(counts.items()))


def pages(p):
    return p.p_vaddr // PAGE, (p.p_vaddr + p.p_memsz + PAGE - 1) // PAGE


def covering_load(lib, addr, size):
    return next((p for p in lib.loads
                 if p.p_vaddr <= addr and addr + size <= p.p_vaddr + p.p_memsz), None)


def need_dynamic(lib):
    if not lib.dynamic:
        raise NotChecked("no PT_DYNAMIC")


# The rules. Each returns (kept, detail) or raises NotChecked.

def rule_elf_header(lib, _):
    if lib.not_elf32_le:
        return False, lib.not_elf32_le
    h = lib.header
    bad = [text for ok, text in (
        (h.e_machine == "EM_ARM", f"e_machine {h.e_machine}, not EM_ARM"),
        (h.e_type == "ET_DYN", f"e_type {h.e_type}, not ET_DYN"),
        (h.e_version == "EV_CURRENT" and h.e_ident.EI_VERSION == "EV_CURRENT",
         f"version {h.e_ident.EI_VERSION}/{h.e_version}, not EV_CURRENT")) if not ok]
    return not bad, ", ".join(bad) or "ELFCLASS32, ELFDATA2LSB, EV_CURRENT, EM_ARM, ET_DYN"


def phdr_table_end(lib):
    return lib.header.e_phoff + lib.header.e_phnum * PHDR.sizeof()


def rule_program_headers(lib, _):
    bad = []
    if phdr_table_end(lib) > FIRST_READ:
        bad.append(f"they end at byte {phdr_table_end(lib):#x}, past the first {FIRST_READ}")
    if lib.header.e_phnum > MAX_PHNUM:
        bad.append(f"e_phnum {lib.header.e_phnum} over {MAX_PHNUM}")
    return not bad, "; ".join(bad) or \
        f"{lib.header.e_phnum} in bytes {lib.header.e_phoff:#x}-{phdr_table_end(lib):#x}"


def loaded_phdr_problem(lib):
    """Why 4.2+ cannot find the program headers in memory, or None: a PT_PHDR, or else the first
    LOAD in table order (not the lowest) when it maps file offset 0; either way the table must
    lie inside a LOAD's file contents."""
    phdr = lib.phdr("PT_PHDR")
    if phdr:
        where, what = phdr.p_vaddr, f"PT_PHDR at {phdr.p_vaddr:#x}"
    else:
        first = lib.loads[0] if lib.loads else None
        if first is None or first.p_offset != 0:
            return ("no PT_PHDR, and the first LOAD in table order maps offset "
                    f"{first.p_offset:#x}, not 0" if first else "no PT_PHDR and no LOAD")
        where, what = first.p_vaddr + lib.header.e_phoff, "the headers"
    end = where + lib.header.e_phnum * PHDR.sizeof()
    if not any(p.p_vaddr <= where and end <= p.p_vaddr + p.p_filesz for p in lib.loads):
        return f"{what} ({where:#x}-{end:#x}) not inside a LOAD's file contents"
    return None


def rule_loaded_phdr(lib, _):
    problem = loaded_phdr_problem(lib)
    return not problem, problem or ("PT_PHDR" if lib.phdr("PT_PHDR") else
                                    "the first LOAD maps offset 0 and holds them")


def rule_first_load(lib, _):
    if not lib.loads:
        return False, "no LOAD segment"
    low = min(lib.loads, key=lambda p: p.p_vaddr)
    ok = low.p_offset == 0 and low.p_vaddr == 0
    return ok, f"lowest LOAD maps offset {low.p_offset:#x} at {low.p_vaddr:#x}"


def rule_loads_sorted(lib, _):
    addrs = [p.p_vaddr for p in lib.loads]
    if addrs != sorted(addrs) and loaded_phdr_problem(lib):
        # 4.2-4.3 refuse it before they place anything (loaded-phdr).
        raise NotChecked("4.2-4.3 refuse the file first (loaded-phdr)")
    return addrs == sorted(addrs), ", ".join(f"{a:#x}" for a in addrs)


def rule_load_file_range(lib, _):
    bad = []
    for p in lib.loads:
        if p.p_filesz > p.p_memsz:
            bad.append(f"LOAD at {p.p_vaddr:#x}: p_filesz {p.p_filesz:#x} over p_memsz "
                       f"{p.p_memsz:#x}")
        if not lib.src.inside(p.p_offset, p.p_filesz):
            bad.append(f"LOAD at {p.p_vaddr:#x}: file bytes {p.p_offset:#x}+{p.p_filesz:#x} "
                       f"past the file's {lib.src.size:#x}")
    return not bad, "; ".join(bad) or "every LOAD inside the file, p_filesz <= p_memsz"


def rule_load_congruent(lib, _):
    bad = [p for p in lib.loads if p.p_vaddr % PAGE != p.p_offset % PAGE]
    return not bad, ", ".join(f"offset {p.p_offset:#x} at {p.p_vaddr:#x}"
                              for p in bad) or "offset and address agree within the page"


def rule_load_filesz(lib, _):
    bad = [p for p in lib.loads if p.p_filesz == 0]
    return not bad, ", ".join(f"LOAD at {p.p_vaddr:#x} has p_filesz 0"
                              for p in bad) or "every LOAD has file contents"


def rule_load_pages(lib, _):
    spans = sorted(pages(p) for p in lib.loads)
    shared = [f"page {b[0]:#x}" for a, b in zip(spans, spans[1:]) if a[1] > b[0]]
    return not shared, ", ".join(shared) or "no page shared"


def rule_writable_between(lib, _):
    ro = [p.p_vaddr for p in lib.loads if not p.p_flags & PF_W]
    bad = [p for p in lib.loads if p.p_flags & PF_W and ro and min(ro) < p.p_vaddr < max(ro)]
    return not bad, ", ".join(f"writable LOAD at {p.p_vaddr:#x} between read-only ones"
                              for p in bad) or "none"


def rule_relro_page(lib, _):
    relro = lib.phdr("PT_GNU_RELRO")
    if not relro:
        return True, "no GNU_RELRO"
    end = relro.p_vaddr + relro.p_memsz
    if not covering_load(lib, relro.p_vaddr, relro.p_memsz):
        return False, f"GNU_RELRO {relro.p_vaddr:#x}-{end:#x} outside every LOAD"
    page_end = (end + PAGE - 1) // PAGE * PAGE
    after = [p for p in lib.loads if p.p_flags & PF_W
             and p.p_vaddr < page_end and p.p_vaddr + p.p_memsz > end]
    if end == page_end:
        after = []
    return not after, (f"ends at {end:#x} with writable data after it on that page" if after
                       else f"ends at {end:#x}")


def rule_pt_dynamic(lib, _):
    return lib.dynamic is not None, "present" if lib.dynamic else "no PT_DYNAMIC"


def rule_dynamic_writable(lib, _):
    need_dynamic(lib)
    load = covering_load(lib, lib.dynamic.p_vaddr, lib.dynamic.p_memsz)
    ok = load is not None and load.p_flags & PF_W
    return bool(ok), "in a writable LOAD" if ok else "not in a writable LOAD"


def rule_essential_tables(lib, _):
    need_dynamic(lib)
    missing = [t for t in ("DT_STRTAB", "DT_SYMTAB") if not lib.has(t)]
    return not missing, ", ".join(missing) + " missing" if missing else "DT_STRTAB, DT_SYMTAB"


def rule_no_rela(lib, _):
    need_dynamic(lib)
    bad = [t for t in ("DT_RELA", "DT_RELASZ") if lib.has(t)]
    if lib.has("DT_PLTREL") and lib.tag("DT_PLTREL") != ENUM_D_TAG["DT_REL"]:
        bad.append(f"DT_PLTREL {lib.tag('DT_PLTREL')}, not DT_REL")
    return not bad, ", ".join(bad) or "REL only"


def rule_entry_sizes(lib, _):
    need_dynamic(lib)
    bad = [f"{t} {lib.tag(t)}, not {size}" for t, size in (("DT_SYMENT", SYM.sizeof()),
                                                             ("DT_RELENT", REL.sizeof()))
           if lib.has(t) and lib.tag(t) != size]
    return not bad, ", ".join(bad) or f"symbols of {SYM.sizeof()}, relocations of {REL.sizeof()}"


def rule_plt_size(lib, _):
    need_dynamic(lib)
    if lib.has("DT_JMPREL") and not lib.has("DT_PLTRELSZ"):
        return False, "DT_JMPREL without DT_PLTRELSZ: none of its relocations is applied"
    if lib.has("DT_JMPREL"):
        return True, f"DT_PLTRELSZ {lib.tag('DT_PLTRELSZ')}"
    return True, "no DT_JMPREL"


def rule_sysv_hash(lib, _):
    need_dynamic(lib)
    if not lib.hash:
        return False, "no DT_HASH" + (" (DT_GNU_HASH only)" if lib.has("DT_GNU_HASH") else "")
    return len(lib.hash[0]) > 0, f"DT_HASH, {len(lib.hash[0])} buckets"


# The tags each release's dynamic section loop handles on ARM, from 5.1 on, when it began to
# warn of any other ("unused DT entry"), and the DT_FLAGS_1 bits it takes without a word; each
# row adds to the one before. Version needs are no-version-needs', the RELA tags no-rela's.
DT_READ = [
    ("5.1", {"DT_SONAME", "DT_HASH", "DT_STRTAB", "DT_STRSZ", "DT_SYMTAB", "DT_SYMENT",
             "DT_PLTREL", "DT_JMPREL", "DT_PLTRELSZ", "DT_PLTGOT", "DT_DEBUG", "DT_REL",
             "DT_RELSZ", "DT_RELENT", "DT_RELCOUNT", "DT_RELA", "DT_INIT", "DT_FINI",
             "DT_INIT_ARRAY", "DT_INIT_ARRAYSZ", "DT_FINI_ARRAY", "DT_FINI_ARRAYSZ",
             "DT_PREINIT_ARRAY", "DT_PREINIT_ARRAYSZ", "DT_TEXTREL", "DT_SYMBOLIC", "DT_NEEDED",
             "DT_FLAGS", "DT_FLAGS_1", "DT_BIND_NOW", "DT_VERSYM", "DT_VERDEF", "DT_VERDEFNUM"},
     0x1 | 0x2),  # DF_1_NOW, DF_1_GLOBAL
    ("6.0", {"DT_GNU_HASH", "DT_VERNEED", "DT_VERNEEDNUM", "DT_ANDROID_REL", "DT_ANDROID_RELSZ",
             "DT_ANDROID_RELA", "DT_ANDROID_RELASZ"}, 0x8),  # DF_1_NODELETE
    ("7.0", {"DT_RUNPATH"}, 0),
    ("8.0", set(), 0x08000000),  # DF_1_PIE
    ("9", {"DT_RELR", "DT_RELRSZ", "DT_RELRENT"}, 0),
    ("10", {"DT_TLSDESC_GOT", "DT_TLSDESC_PLT"}, 0),
    ("11", {"DT_ANDROID_RELR", "DT_ANDROID_RELRSZ", "DT_ANDROID_RELRENT"}, 0),
]
JUDGED_ELSEWHERE = {"DT_VERNEED", "DT_VERNEEDNUM", "DT_RELASZ", "DT_RELAENT", "DT_RELACOUNT"}


def dt_read_by():
    """Each release from 5.1 with (the tags it reads, the DT_FLAGS_1 bits it takes)."""
    rows, tags, flags = {first: (more, bits) for first, more, bits in DT_READ}, set(), 0
    for release, _, _ in RELEASES[ORDER["5.1"]:]:
        more, bits = rows.get(release, (set(), 0))
        tags, flags = tags | more, flags | bits
        yield release, tags, flags


def tag_name(tag):
    if isinstance(tag, str):
        return f"{tag} ({ENUM_D_TAG[tag]:#x})" if tag in ENUM_D_TAG else tag
    return f"tag {tag:#x}"


def span_text(releases):
    """Consecutive releases as "first-last", "first+" when they run to the newest."""
    first, last = releases[0], releases[-1]
    if last == RELEASES[-1][0]:
        return f"{first}+"
    return first if first == last else f"{first}-{last}"


def rule_unused_dt_entry(lib, options):
    need_dynamic(lib)
    if not (lib.hash and lib.hash[0]) and options.min_api <= LAST_API["5.1"]:
        # 5.1 refuses the file for its SysV table first.
        raise NotChecked("5.1 refuses the file first (sysv-hash)")
    unused = collections.defaultdict(list)
    for release, tags, flags in dt_read_by():
        if LAST_API[release] < options.min_api:
            continue
        for tag in lib.tags:
            if tag not in tags and tag not in JUDGED_ELSEWHERE:
                unused[tag_name(tag)].append(release)
        bits = lib.tag("DT_FLAGS_1", 0) & ~flags
        if bits:
            unused[f"DT_FLAGS_1 bits {bits:#x}"].append(release)
    found = [f"{what} ({span_text(releases)})" for what, releases in unused.items()]
    return not found, ", ".join(found) or "every entry read"


def rule_gnu_hash(lib, _):
    need_dynamic(lib)
    if not lib.gnu_hash:
        return True, "no DT_GNU_HASH"
    table = lib.gnu_hash
    return table.problem is None, table.problem or \
        f"{table.bloom_words} bloom words, {table.nbuckets} buckets"


def hash_lookup(lib, name):
    """The old linkers' lookup: the SysV hash, its bucket, the chain; (symbol, problem)."""
    buckets, chains = lib.hash
    index, seen = buckets[elf_hash(name.encode("utf-8", "surrogateescape")) % len(buckets)], set()
    while index:
        if index >= len(chains) or index in seen:
            return None, "its chain " + ("loops" if index in seen else "leaves the table")
        seen.add(index)
        sym = lib.symbol(index)
        if sym and sym.name == shown(name) and sym.bind in ("STB_GLOBAL", "STB_WEAK") and \
                sym.defined:
            return sym, None
        index = chains[index]
    return None, "not found through DT_HASH"


def gnu_lookup(lib, name):
    """6.0+'s lookup through DT_GNU_HASH: the bloom filter, the bucket, the chain up to the
    entry with bit 0 set; (symbol, problem)."""
    table, word = lib.gnu_hash, WORD.sizeof()
    value, bits = gnu_hash_of(name.encode("utf-8", "surrogateescape")), 8 * word
    bloom_at = table.base + GNU_HASH_HEADER * word
    bloom = lib.words(bloom_at + (value // bits) % table.bloom_words * word, 1,
                      "the DT_GNU_HASH bloom filter")[0]
    if not 1 & (bloom >> (value % bits)) & (bloom >> ((value >> (table.shift & 0xFF)) % bits)):
        return None, "not found through DT_GNU_HASH (its bloom filter says no)"
    buckets_at = bloom_at + table.bloom_words * word
    index = lib.words(buckets_at + value % table.nbuckets * word, 1, "a DT_GNU_HASH bucket")[0]
    if not index:
        return None, "not found through DT_GNU_HASH"
    if index < table.symoffset:
        return None, f"its DT_GNU_HASH bucket names symbol {index}, below symoffset " \
            f"{table.symoffset}"
    chains_at = buckets_at + table.nbuckets * word
    for _ in range(MAX_READ // word):
        at = chains_at + (index - table.symoffset) * word
        if lib.load_at(at, word) is None:
            return None, "its DT_GNU_HASH chain runs out of the file"
        link = lib.words(at, 1, "the DT_GNU_HASH chain")[0]
        sym = lib.symbol(index)
        if sym is None:
            return None, f"its DT_GNU_HASH chain reaches symbol {index}, past the table"
        if (link ^ value) >> 1 == 0 and sym.name == shown(name) and sym.defined and \
                sym.bind in ("STB_GLOBAL", "STB_WEAK"):
            return sym, None
        if link & 1:
            break
        index += 1
    return None, "not found through DT_GNU_HASH"


def rule_hash_table(lib, _):
    need_dynamic(lib)
    gnu = lib.gnu_hash
    tables = ([f"DT_HASH of {len(lib.hash[0])} buckets"] if lib.hash else []) + \
        ([f"DT_GNU_HASH of {gnu.nbuckets} buckets"] if gnu else [])
    ok = bool(lib.hash and lib.hash[0]) or bool(gnu and gnu.nbuckets)
    return ok, ", ".join(tables) or "no hash table"


def export_problem(lib, sym, problem, weak_refused):
    """What is wrong with an export a lookup gave (sym, problem), or None."""
    if problem:
        return problem
    if sym.bind != "STB_GLOBAL" and weak_refused:
        return "WEAK, not GLOBAL"
    if not any(p.p_flags & PF_X and p.p_vaddr <= sym.value < p.p_vaddr + p.p_memsz
               for p in lib.loads):
        return f"at {sym.value:#x}, outside every executable LOAD"
    return None


def rule_hash_lookup(lib, options):
    need_dynamic(lib)
    sysv = bool(lib.hash and lib.hash[0])
    gnu = lib.gnu_hash if lib.gnu_hash and lib.gnu_hash.nbuckets and \
        lib.gnu_hash.problem is None else None
    # Each path the releases at or after --min-api take: (releases, lookup, WEAK refused). A
    # table that cannot be read is sysv-hash's, gnu-hash's or hash-table's finding.
    paths = []
    if sysv and options.min_api <= LAST_API["4.4"]:
        paths.append(("2.3-4.4", hash_lookup, True))
    if sysv and options.min_api <= LAST_API["5.1"]:
        paths.append(("5.0-5.1", hash_lookup, False))
    if lib.has("DT_GNU_HASH"):
        if gnu:
            paths.append(("6.0+", gnu_lookup, False))
    elif sysv:
        paths.append(("6.0+", hash_lookup, False))
    if not paths:
        raise NotChecked("no usable hash table")
    bad = []
    for name in options.exports:
        found = [(releases, export_problem(lib, *lookup(lib, name), weak))
                 for releases, lookup, weak in paths]
        problems = [(releases, problem) for releases, problem in found if problem]
        if len(problems) == len(paths) and len({p for _, p in problems}) == 1:
            bad.append(f"{shown(name)}: {problems[0][1]}")
        else:
            bad += [f"{shown(name)}: {problem} ({releases})" for releases, problem in problems]
    found = ", ".join(map(shown, options.exports)) + " found" if options.exports else \
        "no export looked up"
    return not bad, "; ".join(bad) or found


def rule_reloc_types(lib, _):
    need_dynamic(lib)
    known = APPLIED_RELOCS | TLS_RELOCS | {RELOC["R_ARM_IRELATIVE"]}
    bad = [r for r in lib.relocs if r.type not in known]
    return not bad, describe(bad) or describe(lib.relocs) or "no relocations"


def reloc_rule(*names):
    kinds = [RELOC[n] for n in names]

    def rule(lib, _):
        need_dynamic(lib)
        bad = lib.relocations(*kinds)
        return not bad, describe(bad) or "none"
    return rule


def rule_reloc_targets(lib, _):
    need_dynamic(lib)
    textrel = lib.has("DT_TEXTREL") or bool(lib.tag("DT_FLAGS", 0) & DF_TEXTREL)
    outside, read_only = [], []
    for rel in lib.relocs:
        if rel.type == RELOC["R_ARM_NONE"]:
            continue
        load = covering_load(lib, rel.offset, WORD.sizeof())
        if load is None:
            outside.append(rel)
        elif not load.p_flags & PF_W and not textrel:
            read_only.append(rel)
    bad = [f"{describe(outside)} at {', '.join(sorted({f'{r.offset:#x}' for r in outside})[:4])}"
           " outside every LOAD"] if outside else []
    if read_only:
        bad.append(f"{describe(read_only)} into a read-only LOAD (at "
                   f"{', '.join(sorted({f'{r.offset:#x}' for r in read_only})[:4])}) with no "
                   "DT_TEXTREL or DF_TEXTREL")
    return not bad, "; ".join(bad) or "every target in a writable LOAD, or text relocations " \
        "declared"


def rule_relative_symbol(lib, _):
    need_dynamic(lib)
    bad = [r for r in lib.relocations(RELOC["R_ARM_RELATIVE"]) if r.symbol]
    return not bad, f"{len(bad)} RELATIVE with a symbol" if bad else "symbol 0 throughout"


def rule_weak_reloc(lib, _):
    need_dynamic(lib)
    bad = []
    for rel in lib.relocs:
        sym = lib.symbol(rel.symbol) if rel.symbol else None
        if sym and sym.bind == "STB_WEAK" and not sym.defined and rel.type not in WEAK_RELOCS:
            bad.append(f"{sym.name} by {reloc_name(rel.type)}")
    return not bad, ", ".join(sorted(set(bad))) or "none unresolvable"


def rule_reloc_symbol(lib, _):
    need_dynamic(lib)
    bad = []
    for rel in lib.relocs:
        if not rel.symbol:
            continue
        sym = lib.symbol(rel.symbol)
        if sym is None:
            bad.append(f"symbol {rel.symbol} past the {lib.symbol_count} in the table")
        elif sym.bind in ("STB_LOCAL", STB_GNU_UNIQUE):
            bad.append(f"{sym.name or rel.symbol} is "
                       f"{'LOCAL' if sym.bind == 'STB_LOCAL' else 'UNIQUE'}")
    return not bad, ", ".join(sorted(set(bad))) or "every named symbol GLOBAL or WEAK"


def rule_no_ifunc(lib, _):
    need_dynamic(lib)
    syms = [s for s in lib.symbols() if s and s.type == STT_GNU_IFUNC and s.defined]
    return not syms, f"IFUNC {symbols_named(syms)}" if syms else "none"


def rule_no_tls(lib, options):
    need_dynamic(lib)
    if options.min_api >= FIRST_API["10"]:
        # From 10 only initial-exec TLS is refused in a library loaded by dlopen.
        relocs = lib.relocations(RELOC["R_ARM_TLS_TPOFF32"])
        return not relocs, describe(relocs) + " (initial-exec)" if relocs else "no initial-exec"
    seg = lib.phdr("PT_TLS") is not None
    relocs = lib.relocations(*TLS_RELOCS)
    syms = [s for s in lib.symbols() if s and s.type == "STT_TLS"]
    bad = (["TLS segment"] if seg else []) + ([describe(relocs)] if relocs else []) + \
        ([f"TLS symbols {symbols_named(syms)}"] if syms else [])
    return not bad, ", ".join(bad) or "none"


def rule_textrel(lib, _):
    need_dynamic(lib)
    tag, flag = lib.has("DT_TEXTREL"), bool(lib.tag("DT_FLAGS", 0) & DF_TEXTREL)
    if tag or flag:
        return False, ("DT_TEXTREL and DF_TEXTREL" if tag and flag else "DT_TEXTREL" if tag
                       else "DF_TEXTREL alone")
    return True, "none"


def rule_textrel_tag(lib, _):
    need_dynamic(lib)
    tag, flag = lib.has("DT_TEXTREL"), bool(lib.tag("DT_FLAGS", 0) & DF_TEXTREL)
    if flag and not tag:
        return False, "DF_TEXTREL alone: the text stays read-only while it is relocated"
    return True, "DF_TEXTREL with DT_TEXTREL" if flag else "no DF_TEXTREL"


def rule_no_version_needs(lib, _):
    need_dynamic(lib)
    return not lib.has("DT_VERNEED"), "DT_VERNEED" if lib.has("DT_VERNEED") else "none"


def rule_no_version_defs(lib, _):
    need_dynamic(lib)
    return not lib.has("DT_VERDEF"), "DT_VERDEF" if lib.has("DT_VERDEF") else "none"


def rule_soname(lib, _):
    need_dynamic(lib)
    # 6.0+ take the first DT_SONAME; an empty one is a name no DT_NEEDED matches, and unlike a
    # missing one it is not replaced by the file name for apps targeting API 22 or less.
    names = lib.strings("DT_SONAME")
    if names and not names[0]:
        return False, "empty: no DT_NEEDED entry can name it"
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
                              if n in PUBLIC_LIBRARIES else
                              f"{n} (not public at API {options.min_api}; an app library? "
                              "--allow it)" for n in bad) \
        or ", ".join(needed) or "nothing needed"


def rule_imports_needed(lib, options):
    need_dynamic(lib)
    table = name_table()
    needed = set(lib.strings("DT_NEEDED"))
    # An app library of the table's no knowledge may define anything.
    unknown = sorted(n for n in needed if n not in table.libraries)
    bad = []
    # glibc's names are bionic-only's, the TLS runtime's no-tls's.
    imports = [s for s in lib.imports()
               if not GLIBC_ONLY.match(s.name) and s.name not in TLS_RUNTIME]
    for sym in imports:
        owner = table.owner(sym.name)
        if owner is None:
            if not unknown:
                bad.append(f"{sym.name} (in no library it needs)")
        elif owner[0] not in needed:
            bad.append(f"{sym.name} ({owner[0]}, not needed)")
    if bad:
        return False, ", ".join(sorted(bad))
    return True, f"{len(imports)} imports from " + (", ".join(sorted(needed)) or "nothing") + \
        (f" ({', '.join(unknown)} not in the name table)" if unknown and imports else "")


def rule_import_levels(lib, options):
    need_dynamic(lib)
    table = name_table()
    bad = []
    # glibc's names are bionic-only's, the TLS runtime's no-tls's.
    for sym in lib.imports():
        if GLIBC_ONLY.match(sym.name) or sym.name in TLS_RUNTIME:
            continue
        owner = table.owner(sym.name)
        if owner and owner[1] > options.min_api:
            bad.append(f"{sym.name} ({owner[0]} from API {owner[1]})")
    return not bad, ", ".join(sorted(bad)) or f"every known import there at API {options.min_api}"


def rule_bionic_only(lib, _):
    need_dynamic(lib)
    bad = [s for s in lib.imports() if GLIBC_ONLY.match(s.name)]
    return not bad, symbols_named(bad) if bad else "none glibc-only"


def rule_init_arrays(lib, _):
    need_dynamic(lib)
    bad, seen = [], []
    for array, size_tag in (("DT_INIT_ARRAY", "DT_INIT_ARRAYSZ"),
                            ("DT_FINI_ARRAY", "DT_FINI_ARRAYSZ")):
        if not lib.has(array):
            continue
        start, size = lib.tag(array), lib.tag(size_tag, 0) // WORD.sizeof() * WORD.sizeof()
        seen.append(f"{array[3:]} of {size // WORD.sizeof()}")
        if size and covering_load(lib, start, size) is None:
            bad.append(f"{array[3:]} {start:#x}+{size:#x} runs out of every LOAD")
    return not bad, "; ".join(bad) or ", ".join(seen) or "no init or fini array"


def rule_no_preinit(lib, _):
    need_dynamic(lib)
    bad = lib.has("DT_PREINIT_ARRAY")
    return not bad, "DT_PREINIT_ARRAY" if bad else "none"


def rule_no_wx(lib, _):
    bad = [p for p in lib.loads if p.p_flags & PF_W and p.p_flags & PF_X]
    return not bad, f"{len(bad)} writable and executable" if bad else "none"


def rule_no_search_path(lib, _):
    need_dynamic(lib)
    found = [f"{t[3:]} {v}" for t in ("DT_RPATH", "DT_RUNPATH") for v in lib.strings(t)]
    return not found, ", ".join(found) or "none"


def rule_nx_stack(lib, _):
    stack = lib.phdr("PT_GNU_STACK")
    if not stack:
        return False, "no GNU_STACK (no release reads it; elsewhere its absence asks for an " \
            "executable stack)"
    return not stack.p_flags & PF_X, "executable" if stack.p_flags & PF_X else "not executable"


def rule_name_length(lib, _):
    need_dynamic(lib)
    names = [os.path.basename(lib.path)] + lib.strings("DT_SONAME")
    bad = [n for n in names if len(n) >= SOINFO_NAME_LEN]
    return not bad, ", ".join(f"{len(n)} characters" for n in bad) or \
        f"longest {max(len(n) for n in names)} characters"


def rule_prelink_tail(lib, _):
    size = len(PRELINK_TAIL)
    tail = lib.src.read(lib.src.size - size, size, "the file's last bytes") \
        if lib.src.size >= size else b""
    return tail != PRELINK_TAIL, 'ends in "PRE "' if tail == PRELINK_TAIL else "no prelink tail"


def rule_section_headers(lib, _):
    h = lib.header
    missing = [f for f, v in (("e_shoff", h.e_shoff), ("e_shnum", h.e_shnum)) if not v]
    return not missing, " and ".join(f"{f} 0" for f in missing) + ": no section headers" \
        if missing else f"{h.e_shnum} at {h.e_shoff:#x}"


def rule_section_table(lib, _):
    h = lib.header
    if not h.e_shoff or not h.e_shnum:
        raise NotChecked("no section headers")
    problem = lib.section_problem()
    if problem:
        return False, problem
    shdrs = lib.section_headers()
    if not 0 < h.e_shstrndx < h.e_shnum:
        return False, f"e_shstrndx {h.e_shstrndx} of {h.e_shnum}"
    if shdrs[h.e_shstrndx].sh_type != "SHT_STRTAB":
        return False, f"e_shstrndx {h.e_shstrndx} is not a string table"
    return True, f"{h.e_shnum} headers, names in {h.e_shstrndx}"


def rule_dynamic_header(lib, _):
    need_dynamic(lib)
    shdrs = lib.section_headers()
    dyn = next((s for s in shdrs if s.sh_type == "SHT_DYNAMIC"), None)
    if dyn is None:
        return False, "no SHT_DYNAMIC section header"
    bad = [f"{field} {dyn[field]:#x}, PT_DYNAMIC's {lib.dynamic[p]:#x}"
           for field, p in (("sh_offset", "p_offset"), ("sh_size", "p_filesz"))
           if dyn[field] != lib.dynamic[p]]
    if dyn.sh_link >= len(shdrs) or shdrs[dyn.sh_link].sh_type != "SHT_STRTAB":
        bad.append(f"sh_link {dyn.sh_link} is not a string table")
    return not bad, "; ".join(bad) or "matches PT_DYNAMIC"


# What a release does with a file that breaks a rule. The first four bind the file; "ignored"
# and "runs" are said so that the releases a rule leaves alone are not taken for forgotten.
REFUSED, CRASH, MISLOADED, WARNED, IGNORED, RUNS = ("refused", "crash", "mis-loaded", "warned",
                                                     "ignored", "runs")
BINDING = (REFUSED, CRASH, MISLOADED, WARNED)
FACTS_DOC = "docs/linker-facts.md"

# Release tags of the linker sources the spans cite.
TAG = {"2.3": "android-2.3.7_r1", "4.0": "android-4.0.4_r2.1", "4.1": "android-4.1.2_r2.1",
       "4.2": "android-4.2.2_r1", "4.3": "android-4.3.1_r1", "4.4": "android-4.4.4_r2",
       "5.0": "android-5.0.2_r1", "5.1": "android-5.1.1_r24", "6.0": "android-6.0.1_r81",
       "7.1": "android-7.1.2_r39", "8.1": "android-8.1.0_r1", "9": "android-9.0.0_r1",
       "10": "android-10.0.0_r1", "11": "android-11.0.0_r1"}
NDK_NOTES = "android-changes-for-ndk-developers.md"


def src(release, path, *functions):
    """A source as tag, file and function(s)."""
    return f"{TAG[release]} {path} {', '.join(functions)}".strip()


class Span(collections.namedtuple("Span", "first last effect note source target",
                                  defaults=(None,))):
    """Releases first to last (None: and on) do `effect` with a file breaking the rule (`note`
    quotes a linker's message only in its own words, as "..."); `source` is where the first of
    them does it; with a target, only for apps whose targetSdkVersion is at least that level."""

    def targeting(self):
        return f" for apps targeting API {self.target}+" if self.target else ""

    def binds(self):
        return self.effect in BINDING


class Rule:
    def __init__(self, name, checks, spans, facts, check, hygiene=None):
        self.name, self.checks, self.facts = name, checks, facts
        self.spans = [Span(*span) for span in spans]
        self.check, self.hygiene = check, hygiene

    def applies(self, min_api):
        return self.hygiene is not None or any(
            span.binds() and (span.last is None or LAST_API[span.last] >= min_api)
            for span in self.spans)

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
            lines.append(f"    source: {s.source}")
        if self.hygiene is not None:
            lines.append(f"  no release: hygiene only ({self.hygiene})")
        lines.append(f"  facts ({FACTS_DOC}): {', '.join(self.facts)}")
        return "\n".join(lines)


ALL = ("2.3", None)
ELF_READER = "linker/linker_phdr.cpp"

# The one rule table: name, what it checks, [(first release, last release or None, what the
# releases do, note, source[, target])], the facts of docs/linker-facts.md it rests on, check.
RULES = [
    Rule("elf-header", "ELF32, little-endian, EV_CURRENT, EM_ARM, ET_DYN",
         [("2.3", "4.0", IGNORED, "only the magic is read: an ARM file of another e_machine runs",
           src("2.3", "linker/linker.c", "verify_elf_object")),
          ("4.1", "4.1", REFUSED, "\"is not a valid ELF object\": the magic and EM_ARM",
           src("4.1", "linker/linker.c", "verify_elf_object", "get_lib_extents")),
          ("4.2", "4.2", REFUSED, "\"not a valid ELF executable\": also ET_DYN",
           src("4.2", "linker/linker.cpp", "verify_elf_header", "load_library")),
          ("4.3", "4.4", REFUSED, "\"not 32-bit\", \"not little-endian\", \"has unexpected "
           "e_type\", \"has unexpected e_version\", \"has unexpected e_machine\"",
           src("4.3", ELF_READER, "ElfReader::VerifyElfHeader")),
          ("5.0", "9", REFUSED, "\"is 64-bit instead of 32-bit\", \"not little-endian\", "
           "\"has unexpected e_type\", \"has unexpected e_version\", \"has unexpected "
           "e_machine\"", src("5.0", ELF_READER, "ElfReader::VerifyElfHeader")),
          ("10", None, REFUSED, "\"is 64-bit instead of 32-bit\", \"not little-endian\", "
           "\"has unexpected e_type\", \"has unexpected e_version\", e_machine: \"is for\"",
           src("10", ELF_READER, "ElfReader::VerifyElfHeader"))],
         ["P1"], rule_elf_header),
    Rule("program-headers", f"1-{MAX_PHNUM} program headers, inside the first {FIRST_READ} bytes",
         [("2.3", "4.1", MISLOADED, f"the headers are taken from the first {FIRST_READ} bytes "
           "read, with no bound: what lies past them is read as headers",
           src("2.3", "linker/linker.c", "load_library", "get_lib_extents")),
          ("4.2", "4.2", REFUSED, "e_phnum outside 1-2048 fails the table's load",
           src("4.2", "linker/linker_phdr.c", "phdr_table_load")),
          ("4.3", None, REFUSED, "\"has invalid e_phnum\"",
           src("4.3", ELF_READER, "ElfReader::ReadProgramHeader"))],
         ["P2"], rule_program_headers),
    Rule("loaded-phdr", "a PT_PHDR, or else the first LOAD in table order at file offset 0; "
         "the program headers inside a LOAD's file contents",
         [("2.3", "4.1", IGNORED, "the headers are taken at the image start plus e_phoff, "
           "whatever the table order; first-load judges that",
           src("2.3", "linker/linker.c", "load_library", "link_image")),
          ("4.2", "4.2", REFUSED, "\"can't find loaded PHDR\" when phdr_table_get_loaded_phdr "
           "finds none", src("4.2", "linker/linker.cpp", "load_library")),
          ("4.3", None, REFUSED, "\"can't find loaded phdr\", \"not in loadable segment\"",
           src("4.4", ELF_READER, "ElfReader::FindPhdr", "ElfReader::CheckPhdr"))],
         ["P2"], rule_loaded_phdr),
    Rule("first-load", "the lowest LOAD maps file offset 0 at address 0",
         [("2.3", "4.1", MISLOADED, "the program headers are taken at the image start plus "
           "e_phoff, and segments placed from the reservation's start",
           src("2.3", "linker/linker.c", "load_library", "load_segments")),
          ("4.2", "5.1", MISLOADED, "segments placed relative to the lowest page",
           src("4.4", ELF_READER, "ElfReader::ReserveAddressSpace", "ElfReader::LoadSegments"))],
         ["P3"], rule_first_load),
    Rule("loads-sorted", "LOAD segments sorted by address",
         [("4.2", "4.3", MISLOADED, "the load bias comes from the first LOAD in table order",
           src("4.3", ELF_READER, "phdr_table_get_load_size", "ElfReader::ReserveAddressSpace"))],
         ["P4"], rule_loads_sorted),
    Rule("load-file-range", "every LOAD with p_filesz <= p_memsz and its file bytes inside the "
         "file",
         [("2.3", "5.1", CRASH, "the segment is mapped past the file's end: touching those pages "
           "faults, SIGBUS", src("4.4", ELF_READER, "ElfReader::LoadSegments")),
          ("6.0", None, REFUSED, "\"past end of file\"",
           src("6.0", ELF_READER, "ElfReader::LoadSegments"))],
         ["P15"], rule_load_file_range),
    Rule("load-congruent", "each LOAD's address and offset agree within the page",
         [("2.3", None, MISLOADED, "assumed, never checked: the segment is misplaced",
           src("4.2", "linker/linker_phdr.c", "phdr_table_load_segments"))],
         ["P5"], rule_load_congruent),
    Rule("load-filesz", "no LOAD with p_filesz 0",
         [("2.3", "4.1", REFUSED, "\"failed to map segment from\"",
           src("2.3", "linker/linker.c", "load_segments")),
          ("4.2", "4.2", REFUSED, "\"can't map loadable segments\"",
           src("4.2", "linker/linker.cpp", "load_library")),
          ("4.3", "4.3", REFUSED, "\"couldn't map \\\"%s\\\" segment\"",
           src("4.3", ELF_READER, "ElfReader::LoadSegments"))],
         ["P6"], rule_load_filesz),
    Rule("load-pages", "no page shared by two LOADs",
         [("2.3", "4.1", REFUSED, "the size check fails",
           src("2.3", "linker/linker.c", "load_segments"))],
         ["P7"], rule_load_pages),
    Rule("writable-between", "no writable LOAD between two read-only ones",
         [("2.3", "4.1", MISLOADED, "the range between read-only LOADs is made read+execute "
           "after relocating", src("2.3", "linker/linker.c", "load_segments", "link_image"))],
         ["P8"], rule_writable_between),
    Rule("relro-page", "GNU_RELRO inside the image, ending with no writable data after it on "
         "its last page",
         [("4.1", None, MISLOADED, "made read-only in whole pages after relocating; 4.1 refuses "
           "a RELRO outside the image",
           src("4.2", "linker/linker_phdr.c", "phdr_table_protect_gnu_relro"))],
         ["P9"], rule_relro_page),
    Rule("pt-dynamic", "a PT_DYNAMIC segment",
         [ALL + (REFUSED, None, src("2.3", "linker/linker.c", "link_image"))],
         ["P10"], rule_pt_dynamic),
    Rule("dynamic-writable", "the dynamic section in a writable LOAD",
         [("2.3", "4.1", CRASH, "the linker writes into DT_NEEDED entries",
           src("2.3", "linker/linker.c", "link_image"))],
         ["D8"], rule_dynamic_writable),
    Rule("essential-tables", "DT_STRTAB and DT_SYMTAB",
         [("2.3", "4.2", REFUSED, "\"missing essential tables\"",
           src("2.3", "linker/linker.c", "link_image")),
          ("4.3", None, REFUSED, "\"empty/missing DT_STRTAB\", \"empty/missing DT_SYMTAB\"",
           src("4.3", "linker/linker.cpp", "soinfo_link_image"))],
         ["D4"], rule_essential_tables),
    Rule("no-rela", "no DT_RELA, DT_PLTREL is DT_REL",
         [("2.3", "4.2", REFUSED, "\"DT_RELA not supported\"",
           src("2.3", "linker/linker.c", "link_image")),
          ("4.3", "5.0", REFUSED, "\"unsupported DT_RELA\"",
           src("4.3", "linker/linker.cpp", "soinfo_link_image")),
          ("5.1", None, REFUSED, "\"unsupported DT_RELA\", \"unsupported DT_PLTREL\"",
           src("5.1", "linker/linker.cpp", "soinfo::PrelinkImage"))],
         ["D2"], rule_no_rela),
    Rule("entry-sizes", f"DT_SYMENT {SYM.sizeof()} and DT_RELENT {REL.sizeof()} where given",
         [("2.3", "5.0", IGNORED, "not read: the entries are taken at their ELF32 size",
           src("5.0", "linker/linker.cpp", "soinfo_link_image")),
          ("5.1", None, REFUSED, "\"invalid DT_SYMENT: %zd\", \"invalid DT_RELENT: %zd\"",
           src("5.1", "linker/linker.cpp", "soinfo::PrelinkImage"))],
         ["D12"], rule_entry_sizes),
    Rule("plt-size", "DT_PLTRELSZ beside DT_JMPREL",
         [ALL + (CRASH, "DT_PLTRELSZ / 8 relocations applied, none without it: a call through "
                 "the PLT jumps through an unrelocated GOT entry",
                 src("2.3", "linker/linker.c", "link_image"))],
         ["D13"], rule_plt_size),
    Rule("sysv-hash", "a SysV hash table (DT_HASH) with buckets",
         [("2.3", "4.2", CRASH, "used unchecked: no table or no bucket is a division by zero, "
           "SIGFPE", src("2.3", "linker/linker.c", "_elf_lookup")),
          ("4.3", "5.1", REFUSED, "\"empty/missing DT_HASH\"",
           src("4.3", "linker/linker.cpp", "soinfo_link_image")),
          ("6.0", None, IGNORED, "a GNU table serves as well: hash-table judges both",
           src("6.0", "linker/linker.cpp", "soinfo::prelink_image"))],
         ["D3"], rule_sysv_hash),
    Rule("unused-dt-entry", "only dynamic entries the releases read (DT_GNU_HASH from 6.0, "
         "DT_RUNPATH from 7.0, DT_RPATH never...), DT_FLAGS_1 only with bits they take",
         [("2.3", "5.0", IGNORED, "an entry a release does not read is passed over in silence",
           src("5.0", "linker/linker.cpp", "soinfo_link_image")),
          ("5.1", "5.1", WARNED, "\"unused DT entry: type %p arg %p\", \"Unsupported flags "
           "DT_FLAGS_1=%p\", on every load", src("5.1", "linker/linker.cpp",
                                                 "soinfo::PrelinkImage")),
          ("6.0", None, WARNED, "\"unused DT entry: type %p arg %p\", \"unsupported flags "
           "DT_FLAGS_1=%p\", on every load", src("6.0", "linker/linker.cpp",
                                                 "soinfo::prelink_image"))],
         ["D10"], rule_unused_dt_entry),
    Rule("gnu-hash", "a GNU hash table, where there is one, as 6.0+ read it: a power-of-two "
         "bloom size, its buckets and chains inside the file",
         [("2.3", "5.1", IGNORED, "not read: unused-dt-entry says what 5.1 says",
           src("5.1", "linker/linker.cpp", "soinfo::PrelinkImage")),
          ("6.0", None, REFUSED, "\"invalid maskwords for gnu_hash\"; buckets or chains past "
           "the file are read past the mapping", src("6.0", "linker/linker.cpp",
                                                     "soinfo::prelink_image"))],
         ["D11"], rule_gnu_hash),
    Rule("hash-table", "a SysV or GNU hash table with buckets",
         [("6.0", None, REFUSED, "\"empty/missing DT_HASH/DT_GNU_HASH\"; before 6.0 only "
           "DT_HASH counts, as sysv-hash says", src("6.0", "linker/linker.cpp",
                                              "soinfo::prelink_image"))],
         ["D3"], rule_hash_table),
    Rule("hash-lookup", "each export found as a definition in an executable LOAD through the "
         "table each release reads: DT_HASH to 5.1 (GLOBAL to 4.4), DT_GNU_HASH or else DT_HASH "
         "from 6.0",
         [("2.3", "4.2", REFUSED, "dlsym wants STB_GLOBAL: \"Symbol is not global\"",
           src("2.3", "linker/dlfcn.c", "dlsym")),
          ("4.3", "4.4", REFUSED, "dlsym wants STB_GLOBAL: \"symbol found but not global\"",
           src("4.4", "linker/dlfcn.cpp", "dlsym")),
          ("5.0", "5.1", REFUSED, "DT_HASH is the only table read: \"undefined symbol\"",
           src("5.0", "linker/dlfcn.cpp", "dlsym")),
          ("6.0", None, REFUSED, "DT_GNU_HASH where there is one (its bloom filter first), "
           "else DT_HASH; GLOBAL or WEAK: \"undefined symbol\"",
           src("6.0", "linker/linker.cpp", "soinfo::find_symbol_by_name", "soinfo::gnu_lookup"))],
         ["D3", "R8", "S2", "S5"], rule_hash_lookup),
    Rule("reloc-types", "only relocation types some release applies",
         [ALL + (REFUSED, "\"unknown reloc type\": 2.3-5.1 apply NONE, ABS32, REL32, COPY, "
                 "GLOB_DAT, JUMP_SLOT, RELATIVE; IRELATIVE and TLS types are their own rules",
                 src("2.3", "linker/linker.c", "reloc_library"))],
         ["R1"], rule_reloc_types),
    Rule("no-rel32", "no R_ARM_REL32",
         [("2.3", "10", MISLOADED, "computed without the load bias",
           src("2.3", "linker/linker.c", "reloc_library")),
          ("11", None, REFUSED, "\"unknown reloc type\"",
           src("11", "linker/linker_relocate.cpp", "process_relocation_impl"))],
         ["R2"], reloc_rule("R_ARM_REL32")),
    Rule("no-copy-reloc", "no R_ARM_COPY",
         [("2.3", "4.1", MISLOADED, "applied: the library's own data is overwritten",
           src("2.3", "linker/linker.c", "reloc_library")),
          ("4.2", "4.4", REFUSED, "\"R_ARM_COPY relocations only supported for ET_EXEC\"",
           src("4.4", "linker/linker.cpp", "soinfo_relocate")),
          ("5.0", "10", REFUSED, "\"R_ARM_COPY relocations are not supported\"",
           src("5.0", "linker/linker.cpp", "soinfo_relocate")),
          ("11", None, REFUSED, "\"COPY relocations are not supported\"",
           src("11", "linker/linker_relocate.cpp", "process_relocation_impl"))],
         ["R3"], reloc_rule("R_ARM_COPY")),
    Rule("reloc-targets", "every relocation's target inside a LOAD, and a writable one unless "
         "the file declares text relocations",
         [("2.3", "4.1", CRASH, "a target outside every LOAD is unmapped memory (every LOAD is "
           "writable while the file is relocated)", src("2.3", "linker/linker.c",
                                                       "load_segments", "reloc_library")),
          ("4.2", None, CRASH, "a read-only LOAD is made writable only for text relocations: "
           "a write there, or outside every LOAD, faults (SIGSEGV)",
           src("4.4", "linker/linker.cpp", "soinfo_link_image", "soinfo_relocate"))],
         ["R10"], rule_reloc_targets),
    Rule("relative-symbol", "every R_ARM_RELATIVE with symbol 0",
         [("2.3", "5.1", REFUSED, "\"odd RELATIVE form...\"",
           src("2.3", "linker/linker.c", "reloc_library"))],
         ["R6"], rule_relative_symbol),
    Rule("weak-reloc", "undefined weak symbols only through JUMP_SLOT, GLOB_DAT, ABS32, "
         "RELATIVE",
         [("2.3", "10", REFUSED, "\"unknown weak reloc type\"",
           src("2.3", "linker/linker.c", "reloc_library"))],
         ["R7"], rule_weak_reloc),
    Rule("reloc-symbol", "every relocation's symbol in the table and GLOBAL or WEAK",
         [("2.3", "4.1", REFUSED, "\"cannot locate '%s'...\"",
           src("2.3", "linker/linker.c", "_elf_lookup", "reloc_library")),
          ("4.2", None, REFUSED, "\"cannot locate symbol \\\"%s\\\" referenced by "
           "\\\"%s\\\"...\"", src("4.4", "linker/linker.cpp", "soinfo_elf_lookup",
                                  "soinfo_relocate"))],
         ["R8", "D11"], rule_reloc_symbol),
    Rule("no-irelative", "no R_ARM_IRELATIVE",
         [("2.3", "5.1", REFUSED, "\"unknown reloc type %d\", %d being 160",
           src("5.1", "linker/linker.cpp", "soinfo::Relocate")),
          ("6.0", None, RUNS, "applied", src("6.0", "linker/linker.cpp", "soinfo::relocate"))],
         ["R4"], reloc_rule("R_ARM_IRELATIVE")),
    Rule("no-ifunc", "no STT_GNU_IFUNC symbol",
         [("2.3", "5.0", MISLOADED, "an IFUNC is a plain symbol: callers get the resolver's "
           "address", src("5.0", "linker/linker.cpp", "soinfo_relocate")),
          ("5.1", None, RUNS, "resolved",
           src("5.1", "linker/linker.cpp", "soinfo::resolve_symbol_address"))],
         ["S1"], rule_no_ifunc),
    Rule("no-tls", "no ELF TLS (PT_TLS, STT_TLS, TLS relocations); from 10 on, no initial-exec TLS",
         [("2.3", "9", REFUSED, "\"unknown reloc type\"",
           src("9", "linker/linker.cpp", "soinfo::relocate")),
          ("10", None, REFUSED, "only initial-exec TLS (TLS_TPOFF32): in a dlopened library",
           src("10", "linker/linker.cpp", "soinfo::relocate"))],
         ["P14", "R5"], rule_no_tls),
    Rule("no-textrel", "no text relocations (DT_TEXTREL or DF_TEXTREL)",
         [("2.3", "4.1", RUNS, "every LOAD is writable while the file is relocated",
           src("2.3", "linker/linker.c", "load_segments", "link_image")),
          ("4.2", "4.3", RUNS, "DT_TEXTREL makes the text writable while it is relocated; "
           "textrel-tag judges DF_TEXTREL alone",
           src("4.3", "linker/linker.cpp", "soinfo_link_image")),
          ("4.4", "4.4", WARNED, "\"has text relocations. This is wasting memory and is a "
           "security risk. Please fix.\"", src("4.4", "linker/linker.cpp", "soinfo_link_image")),
          ("5.0", "5.1", WARNED, "\"has text relocations. This is wasting memory and "
           "prevents security hardening\"", src("5.0", "linker/linker.cpp", "soinfo_link_image")),
          ("6.0", None, REFUSED, "\"has text relocations\"",
           src("6.0", "linker/linker.cpp", "soinfo::link_image"), 23)],
         ["R9"], rule_textrel),
    Rule("textrel-tag", "DT_TEXTREL wherever DF_TEXTREL is set",
         [("2.3", "4.1", IGNORED, "every LOAD is writable while the file is relocated",
           src("2.3", "linker/linker.c", "load_segments")),
          ("4.2", "4.4", CRASH, "only DT_TEXTREL makes the text writable (DT_FLAGS is not "
           "read): a text relocation writes to a read-only page",
           src("4.4", "linker/linker.cpp", "soinfo_link_image")),
          ("5.0", None, IGNORED, "DF_TEXTREL read as DT_TEXTREL is: no-textrel judges both",
           src("5.0", "linker/linker.cpp", "soinfo_link_image"))],
         ["R9"], rule_textrel_tag),
    Rule("no-version-needs", "no symbol version needs (DT_VERNEED)",
         [("5.1", "5.1", WARNED, "\"unused DT entry\"",
           src("5.1", "linker/linker.cpp", "soinfo::PrelinkImage")),
          ("6.0", None, REFUSED, "a version the named library does not define (no Bionic "
           "defines glibc's)", src("6.0", "linker/linker.cpp", "VersionTracker::init"))],
         ["D6"], rule_no_version_needs),
    Rule("no-version-defs", "no symbol version definitions (DT_VERDEF)", [],
         ["D6"], rule_no_version_defs,
         hygiene="ignored before 6.0, so a hidden version is as visible as the default one"),
    Rule("soname", "a DT_SONAME, not empty",
         [("6.0", None, REFUSED, None, NDK_NOTES, 23)],
         ["D7"], rule_soname),
    Rule("plain-needed", "every DT_NEEDED a plain file name",
         [("6.0", None, REFUSED, "matched by exact name; before, by base name", NDK_NOTES, 23)],
         ["D7"], rule_plain_needed),
    Rule("public-needed", "only libraries public at --min-api, or --allow'ed, needed",
         [ALL + (REFUSED, "a library before its first API level is not there; from 7.0 "
                 "(API 24) one outside the public list is not visible", NDK_NOTES)],
         ["L1"], rule_public_needed),
    Rule("imports-needed", "every undefined non-weak symbol defined by a library the file needs "
         "directly (device-names.txt)",
         [("2.3", "4.1", REFUSED, "\"cannot locate '%s'...\": the library, LD_PRELOAD, its own "
           "DT_NEEDED libraries (one level) and the executable are searched",
           src("2.3", "linker/linker.c", "_do_lookup", "reloc_library")),
          ("4.2", "5.1", REFUSED, "\"cannot locate symbol \\\"%s\\\" referenced by "
           "\\\"%s\\\"...\": the executable, LD_PRELOAD, the library and its own DT_NEEDED "
           "libraries", src("5.1", "linker/linker.cpp", "soinfo_do_lookup", "soinfo::Relocate")),
          ("6.0", None, RUNS, "the library's whole dependency tree and the global group are "
           "searched", src("6.0", "linker/linker.cpp", "soinfo_do_lookup"))],
         ["S3", "L1"], rule_imports_needed),
    Rule("import-levels", "every undefined non-weak symbol the name table knows there at "
         "--min-api (device-names.txt)",
         [("2.3", "4.1", REFUSED, "\"cannot locate '%s'...\": no library has the name yet",
           src("2.3", "linker/linker.c", "reloc_library")),
          ("4.2", None, REFUSED, "\"cannot locate symbol \\\"%s\\\" referenced by "
           "\\\"%s\\\"...\": no library has the name yet",
           src("4.4", "linker/linker.cpp", "soinfo_relocate"))],
         ["R8", "L1"], rule_import_levels),
    Rule("bionic-only", "no glibc-only symbol needed (weak ones resolve to 0)",
         [("2.3", "4.1", REFUSED, "\"cannot locate '%s'...\"",
           src("2.3", "linker/linker.c", "reloc_library")),
          ("4.2", None, REFUSED, "\"cannot locate symbol \\\"%s\\\" referenced by "
           "\\\"%s\\\"...\"", src("4.4", "linker/linker.cpp", "soinfo_relocate"))],
         ["R7", "R8"], rule_bionic_only),
    Rule("init-arrays", "DT_INIT_ARRAY and DT_FINI_ARRAY inside a LOAD for their whole size",
         [("2.3", "4.2", CRASH, "each of DT_..._ARRAYSZ / 4 words is called: past the LOAD, "
           "unmapped memory or garbage", src("2.3", "linker/linker.c", "call_array")),
          ("4.3", None, CRASH, "each of DT_..._ARRAYSZ / 4 words is called",
           src("4.4", "linker/linker.cpp", "soinfo::CallArray"))],
         ["D14"], rule_init_arrays),
    Rule("no-preinit", "no DT_PREINIT_ARRAY",
         [("2.3", "4.2", WARNED, "\"has a preinit_array table\"",
           src("2.3", "linker/linker.c", "call_constructors")),
          ("4.3", None, WARNED, "\"DT_PREINIT_ARRAY in shared library!\"",
           src("4.4", "linker/linker.cpp", "soinfo::CallConstructors"))],
         ["D1"], rule_no_preinit),
    Rule("no-wx", "no LOAD both writable and executable",
         [("8.0", "8.1", REFUSED, "\"W + E load segments are not allowed\"",
           src("8.1", ELF_READER, "ElfReader::LoadSegments"), 26),
          ("9", None, REFUSED, "\"W+E load segments are not allowed\"",
           src("9", ELF_READER, "ElfReader::LoadSegments"), 26)],
         ["P11"], rule_no_wx),
    Rule("no-search-path", "no DT_RPATH or DT_RUNPATH", [],
         ["D9"], rule_no_search_path,
         hygiene="DT_RPATH ignored, DT_RUNPATH honoured from 7.0: a build machine's path"),
    Rule("nx-stack", "a PT_GNU_STACK without PF_X", [],
         ["P10"], rule_nx_stack, hygiene="read by no release, the stack is the app's: a mark "
         "of a toolchain that built the file for an executable stack, or left the mark out"),
    Rule("name-length", f"base name and soname under {SOINFO_NAME_LEN} characters",
         [ALL + (REFUSED, "longer than SOINFO_NAME_LEN", src("2.3", "linker/linker.h", ""))],
         ["P13"], rule_name_length),
    Rule("prelink-tail", "the file does not end in \"PRE \"",
         [("2.3", "4.1", MISLOADED, "taken as prelinked",
           src("2.3", "linker/linker.c", "is_prelinked")),
          ("4.2", "4.2", REFUSED, None, src("4.2", "linker/linker.cpp", "is_prelinked"))],
         ["P12"], rule_prelink_tail),
    Rule("section-headers", "section headers (e_shoff and e_shnum set)",
         [("7.0", None, REFUSED, None,
           src("7.1", ELF_READER, "ElfReader::ReadSectionHeaders"), 24)],
         ["P16"], rule_section_headers),
    Rule("section-table", "the section header table inside the file, e_shentsize "
         f"{SHDR.sizeof()}, e_shstrndx a string table",
         [("7.0", None, REFUSED, "e_shentsize and e_shstrndx from API 26 targets",
           src("8.1", ELF_READER, "ElfReader::ReadElfHeader", "ElfReader::ReadSectionHeaders"),
           24)],
         ["P16"], rule_section_table),
    Rule("dynamic-header", "a .dynamic section header of SHT_DYNAMIC with PT_DYNAMIC's offset "
         "and size, linked to a string table",
         [("8.0", None, REFUSED, None, src("8.1", ELF_READER, "ElfReader::ReadDynamicSection"),
           26)],
         ["P16"], rule_dynamic_header),
]
RULE_NAMES = {rule.name: rule for rule in RULES}


Result = collections.namedtuple("Result", "rule state detail")


def judge(path, options):
    """The file against every rule: a list of Results (state "ok", "FAIL", "n/a" or "--")."""
    source = Source(path)
    try:
        lib = Library(path, source)
        results = []
        for rule in RULES:
            if not rule.applies(options.min_api):
                results.append(Result(rule, "n/a", "not applicable: binds only releases before "
                                      f"API {options.min_api}"))
            elif lib.not_elf32_le and rule.name != "elf-header":
                results.append(Result(rule, "--", "not checked: not a 32-bit little-endian "
                                      "file"))
            else:
                try:
                    ok, detail = rule.check(lib, options)
                    results.append(Result(rule, "ok" if ok else "FAIL", detail))
                except NotChecked as why:
                    results.append(Result(rule, "--", f"not checked: {why}"))
        return results
    finally:
        source.close()


def report(path, results, out):
    """Prints one file's results; returns its status."""
    print(f"{shown(path)}:", file=out)
    for rule, state, detail in results:
        print(f"  {state:<4}  {rule.name:<20} [{detail}]  {rule.summary()}", file=out)
    broken = [r.rule.name for r in results if r.state == "FAIL"]
    unchecked = [r.rule.name for r in results if r.state == "--"]
    if broken:
        print(f"  broken: {', '.join(broken)}", file=out)
    elif unchecked:
        print(f"  not checked: {', '.join(unchecked)}", file=out)
    else:
        print("  every rule kept", file=out)
    return BROKEN if broken or unchecked else KEPT


def markdown():
    lines = ["| rule | what it checks | releases |", "|---|---|---|"]
    lines += [f"| `{r.name}` | {r.checks} | {r.summary()} |" for r in RULES]
    return "\n".join(lines)


class UsageError(Exception):
    """The arguments are wrong: one line naming the bad one, status USAGE."""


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


def exit_status_block():
    return "exit status:\n" + "".join(f"  {status}  {text}\n"
                                      for status, text in EXIT_STATUSES.items())


# --explain without a RULE (not a string, so no name given can be taken for it).
EVERY_RULE = object()


def run(argv, out, err):
    parser = Parser(prog=PROG, add_help=False, epilog=exit_status_block(),
                    formatter_class=argparse.RawDescriptionHelpFormatter,
                    description="Check 32-bit ARM Android shared libraries against what each\n"
                    "Android dynamic linker release does with them.")
    parser.add_argument("-h", "--help", action="store_true", help="show this help and exit")
    parser.add_argument("--version", action="store_true", help="show the version and exit")
    parser.add_argument("--allow", action="append", type=name, metavar="SONAME",
                        help=f"an app library that may be needed, besides {HOST_RUNTIME}")
    parser.add_argument("--export", action="append", default=[], type=name, metavar="NAME",
                        help="a symbol the host looks up, besides " + " and ".join(
                            DEFAULT_EXPORTS))
    parser.add_argument("--no-default-exports", action="store_true",
                        help="for a library that is not itself an extension (one the extension "
                        "needs): look up only the --export names")
    parser.add_argument("--min-api", type=api_level, default=9, metavar="N",
                        help=f"the oldest API level the file is meant for, {RELEASES[0][1]} "
                        f"({RELEASES[0][0]}) to {RELEASES[-1][2]} ({RELEASES[-1][0]}) "
                        f"(default {RELEASES[0][1]})")
    parser.add_argument("--explain", nargs="?", const=EVERY_RULE, type=name, metavar="RULE",
                        help="print the rules (or one) with the releases, sources and facts")
    parser.add_argument("--markdown", action="store_true",
                        help="with --explain: the rule list as a Markdown table")
    parser.add_argument("libraries", nargs="*", metavar="LIBRARY.so")
    args = parser.parse_args(argv)
    if args.help:
        print(parser.format_help(), end="", file=out)
        return KEPT
    if args.version:
        print(f"{PROG} {VERSION}", file=out)
        return KEPT
    if args.markdown and args.explain is None:
        raise UsageError("--markdown goes with --explain: run --explain --markdown")
    if args.explain is not None:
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
                raise UsageError(f"argument --explain: no rule named '{shown(args.explain)}' (rules: "
                                 f"{', '.join(RULE_NAMES)})")
            print(RULE_NAMES[args.explain].explain(), file=out)
        else:
            print("\n".join(rule.explain() for rule in RULES), file=out)
        return KEPT
    if not args.libraries:
        raise UsageError("no LIBRARY.so given")
    # The host runtime is always there: --allow adds the app's own libraries to it.
    args.allow = {HOST_RUNTIME} | {shown(a) for a in args.allow or []}
    args.exports = ([] if args.no_default_exports else DEFAULT_EXPORTS) + args.export
    name_table()  # a missing table is the checker's fault, said once before any file
    status = KEPT
    for path in args.libraries:
        try:
            result = report(path, judge(path, args), out)
            # Each report out before the next file's line on stderr, and a failed write found
            # before another file is read.
            out.flush()
        except Unreadable as why:
            print(f"{shown(path)}: cannot read as an ELF library: {why}", file=err)
            result = UNREADABLE
        except (Unwritable, CannotRun):
            raise
        except Exception as bug:  # pylint: disable=broad-except
            # Whatever the file holds, one line and the next file.
            print(f"{shown(path)}: cannot check: internal error ({type(bug).__name__}: {bug})",
                  file=err)
            result = UNREADABLE
        status = max(status, result)
    return status


def main(argv=None, out=None, err=None):
    """The checker's run on the arguments (default: the command line); returns its status, or
    READER_GONE when the reader of standard output has gone."""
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
        print(f"{PROG}: {why}. Try '{PROG} --help'.", file=err)
        return USAGE
    except CannotRun as why:
        print(f"{PROG}: {why}", file=err)
        return CANNOT_RUN
    except Unwritable as why:
        if why.reader_gone:
            return READER_GONE
        print(f"{PROG}: cannot write standard output: {why}", file=err)
        return UNWRITABLE
    finally:
        err.flush()


if __name__ == "__main__":
    finish(main())
