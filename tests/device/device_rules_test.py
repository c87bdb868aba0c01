#!/usr/bin/env python3
"""The device-rules checker against small fixtures, each breaking exactly one rule: built here
with the cross compiler, or a good build with a few bytes patched (found with pyelftools on the
intact file, so the checker's own reader is not trusted to place them).

Usage: device_rules_test.py CHECKER ARM_CC HOST_CC STRIP SOURCE_DIR DEBUG_LIBRARY.so
"""

import fnmatch
import io
import os
import re
import runpy
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

from elftools.elf.elffile import ELFFile

CHECKER, ARM_CC, HOST_CC, STRIP, SOURCE_DIR, SHIPPED_DEBUG = sys.argv[1:7]
REFERENCE = os.path.join(SOURCE_DIR, "docs", "device-checker.md")
FACTS = os.path.join(SOURCE_DIR, "docs", "linker-facts.md")

# Every fixture starts from this: a shared object every device linker takes, with the two
# exports, relocations of each kind the old linkers apply, and weak undefined references (as a
# toolchain's start files leave them) through JUMP_SLOT, GLOB_DAT and ABS32.
GOOD = ["-shared", "-fPIC", "-nostdlib", "-Wl,--hash-style=sysv", "-Wl,-z,noexecstack",
        "-Wl,--build-id", "-Wl,-soname,libfixture.so"]
GOOD_C = """
extern void __gmon_start__(void) __attribute__((weak));
extern char _ITM_deregisterTMCloneTable[] __attribute__((weak));
void* weak_data = _ITM_deregisterTMCloneTable;
int counter;
static int hidden;
int* pointers[] = {&hidden, &counter};
int* where(void) { return &counter; }
int RegisterExt(void) { if (__gmon_start__) __gmon_start__(); return 0; }
void libplaceholderplaceholderplaceholderplaceholderplaceholder(void) {}
"""


# The release each API level from 22 is, and the first of those.
RELEASE_AT = {22: "5.1", 23: "6.0", 24: "7.0", 25: "7.1", 26: "8.0", 27: "8.1", 28: "9", 29: "10",
              30: "11"}


def releases_between(api, last):
    """The releases from API `api` (5.1 at the earliest) to API `last`, as the checker writes
    them."""
    first, end = RELEASE_AT[max(api, 22)], RELEASE_AT[last]
    return f"{first}+" if last == 30 else first if first == end else f"{first}-{end}"


def without(flags, flag):
    return [f for f in flags if f != flag]


# Built fixtures: name -> (compiler, source, flags, libraries named by path).
S3E_IMPORT = "int s3eEdkRegister(void);\nint r(void) { return s3eEdkRegister(); }\n"
LIBC_IMPORT = ("int snprintf(char*, unsigned, const char*, ...);\n"
               "int s(char* b) { return snprintf(b, 4, \"%d\", 1); }\n")
LIBM_IMPORT = "double sqrt(double);\ndouble q(double x) { return sqrt(x); }\n"
# A libc name from API 21 on.
LATER_IMPORT = "void _Exit(int);\nvoid x(void) { _Exit(0); }\n"
# A libc name from API 24 on.
API_24_IMPORT = "char* strchrnul(const char*, int);\nchar* c(void) { return strchrnul(\"a\", 0); }\n"
UNKNOWN_IMPORT = "int nowhere_defined(void);\nint n(void) { return nowhere_defined(); }\n"
def hidden_caller_of(count, names=("snprintf", "abort", "strlen", "malloc", "free")):
    """A library exporting nothing that imports `count` names of libc."""
    names = names[:count]
    return "".join(f"void {n}(void);\n" for n in names) + \
        "__attribute__((visibility(\"hidden\"))) void all(void) {" + \
        "".join(f" {n}();" for n in names) + " }\n"


BUILDS = {
    "good": (ARM_CC, GOOD_C, GOOD, []),
    "helper": (ARM_CC, "int helper(void) { return 0; }\n", GOOD, []),
    "helper_gnu_hash_only": (ARM_CC, "int helper(void) { return 0; }\n",
                             without(GOOD, "-Wl,--hash-style=sysv") + ["-Wl,--hash-style=gnu"],
                             []),
    "gnu_hash_only": (ARM_CC, GOOD_C,
                      without(GOOD, "-Wl,--hash-style=sysv") + ["-Wl,--hash-style=gnu"], []),
    "both_hashes": (ARM_CC, GOOD_C,
                    without(GOOD, "-Wl,--hash-style=sysv") + ["-Wl,--hash-style=both"], []),
    "libc_unnamed": (ARM_CC, GOOD_C + LIBC_IMPORT, GOOD, []),
    "libc_named": (ARM_CC, GOOD_C + LIBC_IMPORT, GOOD, ["libc.so"]),
    "libm_unnamed": (ARM_CC, GOOD_C + LIBM_IMPORT, GOOD, ["libc.so"]),
    "libm_named": (ARM_CC, GOOD_C + LIBM_IMPORT, GOOD, ["libm.so"]),
    "later_libc_name": (ARM_CC, GOOD_C + LATER_IMPORT, GOOD, ["libc.so"]),
    "api_24_libc_name": (ARM_CC, GOOD_C + API_24_IMPORT, GOOD, ["libc.so"]),
    **{f"gnu_hash_only_{n}_imports_no_exports": (
        ARM_CC, hidden_caller_of(n),
        without(GOOD, "-Wl,--hash-style=sysv") + ["-Wl,--hash-style=gnu"], ["libc.so"])
       for n in (1, 2, 5)},
    "gnu_hash_only_api_24_import_no_exports": (
        ARM_CC, hidden_caller_of(2, ("snprintf", "strchrnul")),
        without(GOOD, "-Wl,--hash-style=sysv") + ["-Wl,--hash-style=gnu"], ["libc.so"]),
    "unknown_import": (ARM_CC, GOOD_C + UNKNOWN_IMPORT, GOOD, ["libc.so"]),
    "versioned": (ARM_CC, GOOD_C, GOOD + ["-Wl,--version-script=vers.map"], []),
    "version_needs": (ARM_CC, GOOD_C + "int verdep(void);\nint v(void) { return verdep(); }\n",
                      GOOD, ["libverdep.so"]),
    "no_soname": (ARM_CC, GOOD_C, without(GOOD, "-Wl,-soname,libfixture.so"), []),
    "needed_absolute": (ARM_CC, GOOD_C, GOOD, ["@DIR@/nosoname/libdep.so"]),
    "needed_relative": (ARM_CC, GOOD_C, GOOD, ["nosoname/libdep.so"]),
    "private_needed": (ARM_CC, GOOD_C, GOOD, ["libprivate.so"]),
    "needs_libaaudio": (ARM_CC, GOOD_C, GOOD, ["libaaudio.so"]),
    "host_runtime_unnamed": (ARM_CC, GOOD_C + S3E_IMPORT, GOOD, []),
    "host_runtime_named": (ARM_CC, GOOD_C + S3E_IMPORT, GOOD, ["libs3e_android.so"]),
    "text_relocation": (ARM_CC, GOOD_C, without(GOOD, "-fPIC") + ["-fno-pic", "-Wl,-z,notext"],
                        []),
    "writable_code": (ARM_CC,
                      GOOD_C + '__asm__(".section .wx,\\"awx\\",%progbits\\n.word 0\\n.text");\n',
                      GOOD + ["-Wl,--no-warn-rwx-segments"], []),
    "runpath": (ARM_CC, GOOD_C, GOOD + ["-Wl,-rpath,/build/machine/lib", "-Wl,--enable-new-dtags"],
                []),
    "rpath": (ARM_CC, GOOD_C, GOOD + ["-Wl,-rpath,/build/machine/lib", "-Wl,--disable-new-dtags"],
              []),
    "thread_local": (ARM_CC, GOOD_C + "__thread int slot;\nint get(void) { return slot; }\n",
                     GOOD, []),
    "executable_stack": (ARM_CC, GOOD_C,
                         without(GOOD, "-Wl,-z,noexecstack") + ["-Wl,-z,execstack"], []),
    "errno_location": (ARM_CC, GOOD_C + "int* __errno_location(void);\n"
                       "int e(void) { return *__errno_location(); }\n", GOOD, []),
    "fortified": (ARM_CC, GOOD_C + "unsigned long __strlen_chk(const char*, unsigned long);\n"
                  "unsigned long len(const char* s) { return __strlen_chk(s, 8); }\n", GOOD, []),
    "stderr_used": (ARM_CC, GOOD_C + "extern void* stderr;\nvoid* err(void) { return stderr; }\n",
                    GOOD, []),
    "text_at_64k": (ARM_CC, GOOD_C, GOOD + ["-Wl,-Ttext-segment=0x10000"], []),
    "x86_64": (HOST_CC, GOOD_C, GOOD, []),
}


class Elf:
    """File offsets of the parts a patch changes, read with pyelftools from the intact file."""

    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            self.data = bytearray(f.read())
        elf = ELFFile(io.BytesIO(bytes(self.data)))
        self.phdrs = [(elf.header.e_phoff + 32 * i, seg.header)
                      for i, seg in enumerate(elf.iter_segments())]
        self.shdrs = [(elf.header.e_shoff + 40 * i, sec)
                      for i, sec in enumerate(elf.iter_sections())]
        dynamic = elf.get_section_by_name(".dynamic")
        self.tags = [(dynamic["sh_offset"] + 8 * i, tag.entry.d_tag)
                     for i, tag in enumerate(dynamic.iter_tags())]
        self.dynamic = (dynamic["sh_offset"], dynamic["sh_size"])
        self.needed = {tag.needed: dynamic["sh_offset"] + 8 * i
                       for i, tag in enumerate(dynamic.iter_tags())
                       if tag.entry.d_tag == "DT_NEEDED"}
        dynsym = elf.get_section_by_name(".dynsym")
        self.symbols = {sym.name: dynsym["sh_offset"] + 16 * i
                        for i, sym in enumerate(dynsym.iter_symbols())}
        self.symbol_index = {sym.name: i for i, sym in enumerate(dynsym.iter_symbols())}
        self.relocs = []
        for name in (".rel.dyn", ".rel.plt"):
            sec = elf.get_section_by_name(name)
            for i, rel in enumerate(sec.iter_relocations() if sec else []):
                sym = dynsym.get_symbol(rel["r_info_sym"]).name
                self.relocs.append((sec["sh_offset"] + 8 * i, rel["r_info_type"], sym))
        self.hash, self.gnu_hash = [elf.get_section_by_name(name)["sh_offset"]
                                    if elf.get_section_by_name(name) else None
                                    for name in (".hash", ".gnu.hash")]

    def put(self, offset, size, value):
        self.data[offset:offset + size] = value.to_bytes(size, "little")

    def loads(self):
        return [off for off, h in self.phdrs if h.p_type == "PT_LOAD"]

    def phdr(self, p_type):
        return next(off for off, h in self.phdrs if h.p_type == p_type)

    def tag(self, d_tag):
        return next(off for off, t in self.tags if t == d_tag)

    def shdr(self, name):
        return next(off for off, sec in self.shdrs if sec.name == name)

    def reloc(self, kind, sym=""):
        return next(off for off, t, s in self.relocs if t == kind and s == sym)

    def save(self):
        with open(self.path, "wb") as f:
            f.write(self.data)


def patch(*edits):
    """A patch of (where, size, value) edits; `where` finds its file offset in an Elf."""
    def apply(elf):
        for where, size, value in edits:
            elf.put(where(elf), size, value)
    return apply


def header(offset):
    return lambda elf: offset


def phdr(p_type, field=0):
    return lambda elf: elf.phdr(p_type) + field


def tag(d_tag, field=0):
    return lambda elf: elf.tag(d_tag) + field


def reloc(kind, sym=""):
    return lambda elf: elf.reloc(kind, sym) + 4


def symbol(name, field):
    return lambda elf: elf.symbols[name] + field


def shdr(name, field):
    return lambda elf: elf.shdr(name) + field


def new_load(offset, vaddr, filesz, memsz, flags):
    """The NOTE program header turned into a LOAD (the other headers stay as built)."""
    return patch(*[(phdr("PT_NOTE", 4 * i), 4, v)
                   for i, v in enumerate((1, offset, vaddr, vaddr, filesz, memsz, flags, 4096))])


def without_needed(soname):
    """The DT_NEEDED entry of `soname` taken out of the dynamic section, the rest moved up."""
    def apply(elf):
        start, end = elf.needed[soname], elf.dynamic[0] + elf.dynamic[1]
        elf.data[start:end] = elf.data[start + 8:end] + bytes(8)
    return apply


def gnu_hash_word(index, value):
    """Word `index` of the GNU hash header (0 nbuckets, 1 symoffset, 2 bloom size, 3 shift)."""
    return patch((lambda elf: elf.gnu_hash + 4 * index, 4, value))


def data_load(field):
    return lambda elf: elf.loads()[1] + field


def swap_loads(elf):
    first, second = elf.loads()[:2]
    a, b = bytes(elf.data[first:first + 32]), bytes(elf.data[second:second + 32])
    elf.data[first:first + 32], elf.data[second:second + 32] = b, a


def phdrs_past_first_page(elf):
    start = (len(elf.data) + 4095) // 4096 * 4096 + 4096
    table = bytes(elf.data[52:52 + 32 * len(elf.phdrs)])
    elf.data += bytes(start - len(elf.data)) + table
    elf.put(28, 4, start)


def compose(*edits):
    def apply(elf):
        for edit in edits:
            edit(elf)
    return apply


def append(tail):
    def apply(elf):
        elf.data += tail
    return apply


def gnu_hash(elf):
    return elf.gnu_hash


def empty_buckets(elf):
    nbucket = int.from_bytes(elf.data[elf.hash:elf.hash + 4], "little")
    elf.data[elf.hash + 8:elf.hash + 8 + 4 * nbucket] = bytes(4 * nbucket)


def reloc_type(kind, sym, new):
    return patch((reloc(kind, sym), 1, new))


def symbol_info(name, info):
    return patch((symbol(name, 12), 1, info))


RELATIVE, GLOB_DAT, JUMP_SLOT = 23, 21, 22  # r_info types, as pyelftools gives them
ENUM_TAGS = {"DT_INIT_ARRAY": 25, "DT_FINI_ARRAY": 26, "DT_INIT_ARRAYSZ": 27, "DT_FINI_ARRAYSZ": 28}
LONG_NAME = "lib" + "x" * 125 + ".so"

# One row per fixture: name, the build it starts from, a patch of its bytes, a file name for
# it (default NAME.so), checker arguments, the rule it must break alone (None: every rule
# kept) and a piece of that rule's detail.
FIXTURES = [
    ("good", "good", None, None, [], None, None),
    ("good_stripped", "good", "strip", None, [], None, None),
    ("good_at_api_24_with_gnu_hash_only", "gnu_hash_only", None, None, ["--min-api", "24"],
     None, None),
    ("host_runtime_named", "host_runtime_named", None, None, [], None, None),
    ("libaaudio_at_api_26", "needs_libaaudio", None, None, ["--min-api", "26"], None, None),
    ("good_at_api_30", "good", None, None, ["--min-api", "30"], None, None),
    ("x86_64", "x86_64", None, None, [], "elf-header", "ELFCLASS64"),
    ("big_endian", "good", patch((header(5), 1, 2)), None, [], "elf-header", "ELFDATA2MSB"),
    ("e_machine_386", "good", patch((header(18), 2, 3)), None, [], "elf-header", "EM_ARM"),
    ("et_exec", "good", patch((header(16), 2, 2)), None, [], "elf-header", "ET_EXEC"),
    ("e_version_0", "good", patch((header(20), 4, 0)), None, [], "elf-header", "EV_CURRENT"),
    # Past the first page and past every LOAD: 2.3-4.1 read them from the first page, 4.2+
    # do not find them in memory.
    ("phdrs_past_first_page", "good", phdrs_past_first_page, None, [],
     ("program-headers", "loaded-phdr"), "past the first 4096"),
    ("pt_phdr_loaded", "good", patch((phdr("PT_NOTE"), 4, 6), (phdr("PT_NOTE", 8), 4, 0x34)),
     None, [], None, None),
    ("pt_phdr_unloaded", "good",
     patch((phdr("PT_NOTE"), 4, 6), (phdr("PT_NOTE", 8), 4, 0x900000)), None, [],
     "loaded-phdr", "PT_PHDR at 0x900000 (0x900000-0x9000"),
    ("text_at_64k", "text_at_64k", None, None, [], "first-load", "at 0x10000"),
    # Swapped LOAD headers: 4.2+ look for the headers through the first LOAD in table order.
    *[(f"loads_swapped_at_api_{api}", "good", swap_loads, None, ["--min-api", str(api)],
       "loaded-phdr", "first LOAD in table order maps offset 0x") for api in range(9, 31)],
    ("loads_unsorted_with_pt_phdr", "good",
     compose(swap_loads, patch((phdr("PT_NOTE"), 4, 6), (phdr("PT_NOTE", 8), 4, 0x34))),
     None, [], "loads-sorted", "0x"),
    ("load_filesz_past_file", "good", patch((data_load(16), 4, 0xFFFFFFFF)), None, [],
     "load-file-range", "+0xffffffff past the file's"),
    ("load_filesz_over_memsz", "good", compose(lambda elf: elf.put(
        data_load(16)(elf), 4, int.from_bytes(elf.data[data_load(20)(elf):][:4], "little") + 4)),
     None, [], "load-file-range", "over p_memsz"),
    ("load_incongruent", "good", new_load(0xF4, 0x300F0, 0x24, 0x24, 6), None, [],
     "load-congruent", "offset 0xf4 at 0x300f0"),
    ("load_filesz_0", "good", new_load(0, 0x30000, 0, 0x1000, 6), None, [], "load-filesz",
     "p_filesz 0"),
    ("load_page_shared", "good", new_load(0, 0x2000, 0x10, 0x10, 6), None, [], "load-pages",
     "page 0x2"),
    ("writable_between", "good", new_load(0, 0x30000, 0x100, 0x100, 4), None, [],
     "writable-between", "0x1f"),
    ("relro_mid_page", "good", patch((phdr("PT_GNU_RELRO", 20), 4, 0x90)), None, [],
     "relro-page", "writable data after it"),
    ("relro_outside", "good", patch((phdr("PT_GNU_RELRO", 8), 4, 0x100000)), None, [],
     "relro-page", "outside every LOAD"),
    ("no_pt_dynamic", "good", patch((phdr("PT_DYNAMIC"), 4, 0)), None, [], "pt-dynamic", ""),
    # The data LOAD read-only: the dynamic section and the relocations' targets with it.
    ("dynamic_read_only", "good", patch((lambda elf: elf.loads()[1] + 24, 4, 4)), None, [],
     ("dynamic-writable", "reloc-targets"), ""),
    ("no_symtab", "good", patch((tag("DT_SYMTAB"), 4, 21)), None, [], "essential-tables",
     "DT_SYMTAB missing"),
    ("dt_rela", "good", patch((tag("DT_REL"), 4, 7)), None, [], "no-rela", "DT_RELA"),
    ("pltrel_rela", "good", patch((tag("DT_PLTREL", 4), 4, 7)), None, [], "no-rela",
     "DT_PLTREL 7"),
    *[(f"{entry.lower()}_{size}_at_api_{api}", "good", patch((tag(entry, 4), 4, size)), None,
       ["--min-api", str(api)], "entry-sizes", f"[{entry} {size}, not {right}]")
      for entry, right in (("DT_SYMENT", 16), ("DT_RELENT", 8))
      for size in (0, right // 2, right * 2, 0xFFFFFFFF) for api in (9, 22, 30)],
    # DT_PLTRELSZ turned into DT_DEBUG, which every release reads.
    *[(f"no_pltrelsz_at_api_{api}", "good", patch((tag("DT_PLTRELSZ"), 4, 21)), None,
       ["--min-api", str(api)], "plt-size", "[DT_JMPREL without DT_PLTRELSZ")
      for api in (9, 22, 23, 30)],
    ("gnu_hash_only", "gnu_hash_only", None, None, [], "sysv-hash", "DT_GNU_HASH only"),
    ("both_hashes", "both_hashes", None, None, [], "unused-dt-entry", "DT_GNU_HASH (0x6ffffef5) (5.1)"),
    ("both_hashes_at_api_23", "both_hashes", None, None, ["--min-api", "23"], None, None),
    *[(f"gnu_hash_{bloom}_bloom_words", "both_hashes", gnu_hash_word(2, bloom), None,
       ["--min-api", "23"], "gnu-hash", f"{bloom} bloom words, not a power of two")
      for bloom in (0, 3, 9, 0x80000001)],
    ("gnu_hash_buckets_past_file", "both_hashes", gnu_hash_word(0, 0x10000000), None,
     ["--min-api", "23"], "gnu-hash", "buckets run out of the file"),
    # ld's GNU table for a file exporting nothing hashes no symbol: the imports are counted
    # from the section headers, or without them from the relocations.
    *[(f"gnu_hash_only_{n}_imports_no_exports_at_api_{api}", f"gnu_hash_only_{n}_imports_no_exports",
       None, None, ["--min-api", str(api), "--no-default-exports"], None, None)
      for n in (1, 2, 5) for api in (23, 24, 30)],
    *[(f"gnu_hash_only_{n}_imports_no_section_headers", f"gnu_hash_only_{n}_imports_no_exports",
       patch((header(32), 4, 0)), None, ["--min-api", "24", "--no-default-exports"],
       "section-headers", "e_shoff 0") for n in (1, 2, 5)],
    # An import no relocation names is counted by the section headers alone.
    *[(f"gnu_hash_only_unrelocated_api_24_import_at_api_{api}",
       "gnu_hash_only_api_24_import_no_exports",
       patch((lambda elf: elf.reloc(JUMP_SLOT, "strchrnul") + 4, 4, 0)), None,
       ["--min-api", str(api), "--no-default-exports"], "import-levels" if api < 24 else None,
       "[strchrnul (libc.so from API 24)]" if api < 24 else None) for api in (23, 24)],
    ("no_hash_table_at_api_23", "gnu_hash_only", patch((tag("DT_GNU_HASH"), 4, 21)), None,
     ["--min-api", "23"], "hash-table", "no hash table"),
    ("gnu_hash_no_buckets_at_api_23", "gnu_hash_only", patch((gnu_hash, 4, 0)), None,
     ["--min-api", "23"], "hash-table", "DT_GNU_HASH of 0 buckets"),
    ("hash_no_buckets", "both_hashes", patch((lambda elf: elf.hash, 4, 0)), None, [], "sysv-hash",
     "0 buckets"),
    ("hash_no_buckets_no_gnu_hash", "good", patch((lambda elf: elf.hash, 4, 0)), None, [],
     ("sysv-hash", "hash-table"), "0 buckets"),
    ("export_missing", "good", None, None, ["--export", "NotThere"], "hash-lookup",
     "NotThere: not found"),
    ("export_extra_found", "good", None, None, ["--export", "where"], None, None),
    # Every release's dlsym must find the exports: 6.0+ through DT_GNU_HASH where there is one.
    *[(f"export_missing_at_api_{api}", "good", None, None,
       ["--min-api", str(api), "--export", "NotThere"], "hash-lookup",
       "NotThere: not found through DT_HASH]") for api in range(9, 31)],
    *[(f"helper_library_as_extension_at_api_{api}", "helper", None, None,
       ["--min-api", str(api)], "hash-lookup", "RegisterExt: not found through DT_HASH;")
      for api in range(9, 31)],
    *[(f"gnu_hash_only_helper_as_extension_at_api_{api}", "helper_gnu_hash_only", None, None,
       ["--min-api", str(api)], "hash-lookup", "RegisterExt: not found through DT_GNU_HASH")
      for api in range(23, 31)],
    *[(f"gnu_hash_only_export_missing_at_api_{api}", "gnu_hash_only", None, None,
       ["--min-api", str(api), "--export", "NotThere"], "hash-lookup",
       "NotThere: not found through DT_GNU_HASH") for api in range(23, 31)],
    ("gnu_hash_only_export_data_at_api_24", "gnu_hash_only", None, None,
     ["--min-api", "24", "--export", "counter"], "hash-lookup", "outside every executable LOAD"),
    # Both tables, the GNU one's bloom filter empty: 5.1 finds the exports, 6.0+ do not.
    ("both_hashes_bloom_empty_at_api_22", "both_hashes", gnu_hash_word(4, 0), None,
     ["--min-api", "22"], ("hash-lookup", "unused-dt-entry"), "DT_GNU_HASH (0x6ffffef5) (5.1)"),
    ("both_hashes_bloom_empty_at_api_23", "both_hashes", gnu_hash_word(4, 0), None,
     ["--min-api", "23"], "hash-lookup", "RegisterExt: not found through DT_GNU_HASH"),
    # dlsym takes a WEAK definition from 5.0 on.
    *[(f"export_weak_at_api_{api}", "good", symbol_info("RegisterExt", 0x22), None,
       ["--min-api", str(api)], "hash-lookup" if api <= 20 else None,
       "RegisterExt: WEAK, not GLOBAL (2.3-4.4)" if api <= 20 else None)
      for api in range(9, 31)],
    ("helper_library", "helper", None, None, ["--no-default-exports"], None, None),
    ("helper_library_as_extension", "helper", None, None, [], "hash-lookup",
     "RegisterExt: not found"),
    ("export_weak", "good", symbol_info("RegisterExt", 0x22), None, [], "hash-lookup",
     "RegisterExt: WEAK"),
    ("export_data", "good", None, None, ["--export", "counter"], "hash-lookup",
     "outside every executable LOAD"),
    ("hash_buckets_empty", "good", empty_buckets, None, [],
     "hash-lookup", "RegisterExt: not found"),
    ("unknown_reloc", "good", reloc_type(GLOB_DAT, "counter", 1), None, [], "reloc-types",
     "PC24"),
    ("rel32", "good", reloc_type(GLOB_DAT, "counter", 3), None, [], "no-rel32", "REL32"),
    ("copy_reloc", "good", reloc_type(GLOB_DAT, "counter", 20), None, [], "no-copy-reloc",
     "COPY"),
    ("relative_with_symbol", "good", patch((reloc(RELATIVE), 4, (10 << 8) | 23)), None, [],
     "relative-symbol", "1 RELATIVE"),
    ("weak_through_none", "good", reloc_type(GLOB_DAT, "__gmon_start__", 0), None, [],
     "weak-reloc", "__gmon_start__ by NONE"),
    ("reloc_local_symbol", "good", symbol_info("counter", 0x01), None, [], "reloc-symbol",
     "counter is LOCAL"),
    ("reloc_symbol_past_table", "good",
     patch((lambda elf: elf.reloc(GLOB_DAT, "counter") + 5, 3, 200)), None, [], "reloc-symbol",
     "symbol 200 past"),
    ("irelative", "good", reloc_type(RELATIVE, "", 160), None, [], "no-irelative", "IRELATIVE"),
    # A relocation's target moved: out of every LOAD, or into the read-only text.
    *[(f"reloc_target_{where:#x}_{name}", "good",
       patch((lambda elf, kind=kind, sym=sym: elf.reloc(kind, sym), 4, where)), None, [],
       "reloc-targets", detail)
      for kind, sym, name in ((RELATIVE, "", "relative"), (GLOB_DAT, "counter", "glob_dat"),
                              (JUMP_SLOT, "__gmon_start__", "jump_slot"))
      for where, detail in ((0x900000, "at 0x900000 outside every LOAD"),
                            (0xFFFFFFFC, "at 0xfffffffc outside every LOAD"),
                            (0x0, "into a read-only LOAD (at 0x0)"),
                            (0x100, "into a read-only LOAD (at 0x100)"))],
    ("text_relocation_into_text", "text_relocation", None, None, [], "no-textrel",
     "DT_TEXTREL and DF_TEXTREL"),
    ("ifunc_symbol", "good", symbol_info("where", 0x1A), None, [], "no-ifunc", "IFUNC where"),
    ("thread_local", "thread_local", None, None, [], "no-tls", "TLS segment"),
    ("tls_segment_alone", "good", patch((phdr("PT_NOTE"), 4, 7)), None, [], "no-tls",
     "TLS segment"),
    ("tls_symbol_alone", "good", symbol_info("counter", 0x16), None, [], "no-tls",
     "TLS symbols counter"),
    ("tls_reloc_alone", "good", reloc_type(GLOB_DAT, "counter", 17), None, [], "no-tls",
     "TLS_DTPMOD32"),
    ("thread_local_at_api_29", "thread_local", None, None, ["--min-api", "29"], None, None),
    ("initial_exec_tls_at_api_29", "good", reloc_type(GLOB_DAT, "counter", 19), None,
     ["--min-api", "29"], "no-tls", "TLS_TPOFF32 (initial-exec)"),
    ("text_relocation", "text_relocation", None, None, [], "no-textrel",
     "DT_TEXTREL and DF_TEXTREL"),
    ("dt_textrel_alone", "text_relocation", patch((tag("DT_FLAGS", 4), 4, 0)), None, [],
     "no-textrel", "[DT_TEXTREL]"),
    # DF_TEXTREL without DT_TEXTREL: 4.2-4.4 leave the text read-only.
    *[(f"df_textrel_alone_at_api_{api}", "text_relocation", patch((tag("DT_TEXTREL"), 4, 21)),
       None, ["--min-api", str(api)], ("no-textrel", "textrel-tag") if api <= 20 else
       "no-textrel", "[DF_TEXTREL alone]") for api in range(9, 31)],
    *[(f"text_relocation_at_api_{api}", "text_relocation", None, None, ["--min-api", str(api)],
       "no-textrel", "[DT_TEXTREL and DF_TEXTREL]") for api in range(9, 31)],
    # 5.1 warns of every entry it does not read; the newer releases of fewer.
    *[(f"tag_{value:#x}_at_api_{api}", "good", patch((tag("DT_SYMENT"), 4, value)), None,
       ["--min-api", str(api)], "unused-dt-entry" if api <= last else None,
       f"[{name} ({releases_between(api, last)})]" if api <= last else None)
      for value, name, last in ((0x6FFF0000, "tag 0x6fff0000", 30),
                                (0x24, "DT_RELR (0x24)", 27),
                                (0x6FFFFEF6, "DT_TLSDESC_PLT (0x6ffffef6)", 28))
      for api in (9, 22, 23, 24, 27, 28, 29, 30)],
    *[(f"flags_1_{bits:#x}_at_api_{api}", "good", patch((tag("DT_SYMENT"), 4, 0x6FFFFFFB),
                                                        (tag("DT_SYMENT", 4), 4, bits)), None,
       ["--min-api", str(api)], "unused-dt-entry" if api <= last else None,
       f"[DT_FLAGS_1 bits {bits:#x} ({releases_between(api, last)})]" if api <= last else None)
      for bits, last in ((0x1, 0), (0x3, 0), (0x8, 22), (0x08000000, 25), (0x20, 30))
      for api in (9, 22, 23, 25, 26, 30)],
    # Each linker assigns the entries in order: the last copy of a tag counts.
    ("dt_flags_twice_textrel_last", "text_relocation",
     patch((tag("DT_TEXTREL"), 4, 30), (tag("DT_TEXTREL", 4), 4, 0)), None, [],
     ("no-textrel", "textrel-tag"), "[DF_TEXTREL alone]"),
    ("dt_flags_twice_textrel_first", "text_relocation",
     patch((tag("DT_TEXTREL"), 4, 30), (tag("DT_TEXTREL", 4), 4, 4), (tag("DT_FLAGS", 4), 4, 0)),
     None, [], "reloc-targets", "into a read-only LOAD"),
    ("version_needs", "version_needs", None, None, ["--allow", "libverdep.so"],
     "no-version-needs", "DT_VERNEED"),
    ("version_defs", "versioned", None, None, [], "no-version-defs", "DT_VERDEF"),
    *[(f"no_soname_at_api_{api}", "no_soname", None, None, ["--min-api", str(api)], "soname",
       "[none]") for api in (9, 22, 23, 30)],
    *[(f"empty_soname_at_api_{api}", "good", patch((tag("DT_SONAME", 4), 4, 0)), None,
       ["--min-api", str(api)], "soname", "[empty: no DT_NEEDED") for api in (9, 22, 23, 30)],
    ("needed_absolute", "needed_absolute", None, None, ["--allow", "@DIR@/nosoname/libdep.so"],
     "plain-needed", "/nosoname/libdep.so"),
    ("needed_relative", "needed_relative", None, None, ["--allow", "nosoname/libdep.so"],
     "plain-needed", "[nosoname/libdep.so]"),
    *[(f"private_needed_at_api_{api}", "private_needed", None, None, ["--min-api", str(api)],
       "public-needed", f"libprivate.so (not public at API {api}; an app library? --allow it)")
      for api in range(9, 31)],
    ("private_needed_allowed", "private_needed", None, None, ["--allow", "libprivate.so"], None,
     None),
    # --allow adds to the host runtime, never replaces it.
    ("host_runtime_named_another_allowed", "host_runtime_named", None, None,
     ["--allow", "libprivate.so"], None, None),
    ("libaaudio_at_api_9", "needs_libaaudio", None, None, [], "public-needed",
     "public from API 26"),
    ("host_runtime_unnamed", "host_runtime_unnamed", None, None, [], "imports-needed",
     "s3eEdkRegister (libs3e_android.so, not needed)"),
    ("debug_file", "shipped_debug", None, "libZarvoMediationExtension.so", [], None, None),
    ("debug_file_without_libc", "shipped_debug", without_needed("libc.so"),
     "libZarvoMediationExtension.so", [], "imports-needed", "snprintf (libc.so, not needed)"),
    ("libc_unnamed", "libc_unnamed", None, None, [], "imports-needed",
     "snprintf (libc.so, not needed)"),
    ("libc_named", "libc_named", None, None, [], None, None),
    ("libm_unnamed", "libm_unnamed", None, None, [], "imports-needed",
     "sqrt (libm.so, not needed)"),
    ("libm_named", "libm_named", None, None, [], None, None),
    ("later_libc_name_at_api_9", "later_libc_name", None, None, [], "import-levels",
     "_Exit (libc.so from API 21)"),
    # A name newer than --min-api is missing on that release, whichever it is.
    *[(f"api_24_libc_name_at_api_{api}", "api_24_libc_name", None, None, ["--min-api", str(api)],
       "import-levels" if api < 24 else None,
       "strchrnul (libc.so from API 24)]  refused all" if api < 24 else None)
      for api in range(9, 31)],
    ("later_libc_name_at_api_21", "later_libc_name", None, None, ["--min-api", "21"], None,
     None),
    ("unknown_import", "unknown_import", None, None, [], "imports-needed",
     "nowhere_defined (in no library it needs)"),
    ("errno_location", "errno_location", None, None, [], "bionic-only", "__errno_location"),
    ("fortified", "fortified", None, None, [], "bionic-only", "__strlen_chk"),
    ("stderr_used", "stderr_used", None, None, [], "bionic-only", "stderr"),
    ("preinit_array", "good", patch((tag("DT_SYMENT"), 4, 32)), None, [], "no-preinit", ""),
    # An init or fini array whose size runs past its LOAD, at each size past the end.
    *[(f"{array.lower()}_size_{size:#x}", "good",
       patch((tag("DT_SYMENT"), 4, ENUM_TAGS[array]), (tag("DT_SYMENT", 4), 4, 0x1000),
             (tag("DT_RELENT"), 4, ENUM_TAGS[array + "SZ"]), (tag("DT_RELENT", 4), 4, size)),
       None, [], "init-arrays", f"{array[3:]} 0x1000+{size & ~3:#x} runs out of every LOAD")
      for array in ("DT_INIT_ARRAY", "DT_FINI_ARRAY")
      for size in (0x10000, 0x7FFFFFFC, 0xFFFFFFFC)],
    *[(f"{array.lower()}_inside_{size:#x}", "good",
       patch((tag("DT_SYMENT"), 4, ENUM_TAGS[array]), (tag("DT_SYMENT", 4), 4, 0),
             (tag("DT_RELENT"), 4, ENUM_TAGS[array + "SZ"]), (tag("DT_RELENT", 4), 4, size)),
       None, [], None, None)
      for array in ("DT_INIT_ARRAY", "DT_FINI_ARRAY") for size in (0, 3, 4, 0x40)],
    ("writable_code", "writable_code", None, None, [], "no-wx", "1 writable and executable"),
    # 5.1 and 6.0 warn of DT_RUNPATH, which 7.0 reads; no release reads DT_RPATH.
    *[(f"runpath_at_api_{api}", "runpath", None, None, ["--min-api", str(api)],
       ("no-search-path", "unused-dt-entry") if api <= 23 else "no-search-path",
       f"[DT_RUNPATH (0x1d) ({releases_between(api, 23)})]" if api <= 23 else
       "RUNPATH /build/machine/lib") for api in range(9, 31)],
    *[(f"rpath_at_api_{api}", "rpath", None, None, ["--min-api", str(api)],
       ("no-search-path", "unused-dt-entry"), f"[DT_RPATH (0xf) ({releases_between(api, 30)})]")
      for api in range(9, 31)],
    ("executable_stack", "executable_stack", None, None, [], "nx-stack", "executable"),
    ("no_gnu_stack", "good", patch((phdr("PT_GNU_STACK"), 4, 0)), None, [], "nx-stack",
     "no GNU_STACK"),
    ("name_too_long", "good", None, LONG_NAME, [], "name-length", "131 characters"),
    ("prelink_tail", "good", append(b"PRE "), None, [], "prelink-tail", "PRE"),
    ("e_shoff_0", "good", patch((header(32), 4, 0)), None, [], "section-headers", "e_shoff 0"),
    ("e_shnum_0", "good", patch((header(48), 2, 0)), None, [], "section-headers", "e_shnum 0"),
    ("e_shentsize_64", "good", patch((header(46), 2, 64)), None, [], "section-table",
     "e_shentsize 64"),
    ("e_shnum_65535", "good", patch((header(48), 2, 65535)), None, [], "section-table",
     "past the file"),
    ("e_shstrndx_0", "good", patch((header(50), 2, 0)), None, [], "section-table",
     "e_shstrndx 0 of"),
    ("dynamic_header_type", "good", patch((shdr(".dynamic", 4), 4, 1)), None, [],
     "dynamic-header", "no SHT_DYNAMIC"),
    ("dynamic_header_size", "good", patch((shdr(".dynamic", 20), 4, 0xA8)), None, [],
     "dynamic-header", "sh_size 0xa8"),
    ("dynamic_header_link", "good", patch((shdr(".dynamic", 24), 4, 0)), None, [],
     "dynamic-header", "sh_link 0"),
]


def fixture_rules():
    """The rules the fixtures break."""
    return {r for f in FIXTURES if f[5] for r in ([f[5]] if isinstance(f[5], str) else f[5])}


def run_checker(*args):
    return subprocess.run([sys.executable, CHECKER, *args], capture_output=True, text=True)


def run_redirected(args, redirection, buffering):
    """The checker with stdout and stderr captured but for the shell's `redirection`."""
    env = {k: v for k, v in os.environ.items() if k != "PYTHONUNBUFFERED"}
    if buffering == "unbuffered":
        env["PYTHONUNBUFFERED"] = "1"
    command = [sys.executable, CHECKER, *args]
    if redirection != "| reader gone":
        return subprocess.run(["/bin/sh", "-c", f'exec "$@" {redirection}', "sh", *command],
                              capture_output=True, text=True, env=env)
    # The reader gone before the first write, so no pipe buffer hides the failure.
    reader, writer = os.pipe()
    os.close(reader)
    try:
        result = subprocess.run(command, stdout=writer, stderr=subprocess.PIPE, text=True,
                                env=env)
    finally:
        os.close(writer)
    result.stdout = ""
    return result


def rule_lines(output, mark):
    return [line for line in output.splitlines() if line.startswith(f"  {mark}")]


def broken_rules(output):
    return sorted(line.split()[1] for line in rule_lines(output, "FAIL"))


class DeviceRules(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="device-rules-")
        cls.addClassCleanup(shutil.rmtree, cls.dir)
        cls.write("vers.map", "FIXTURE_1 { global: RegisterExt; "
                  "libplaceholderplaceholderplaceholderplaceholderplaceholder; local: *; };\n")
        cls.write("dep.c", "int dep(void) { return 0; }\nint verdep(void) { return 0; }\n"
                  "int snprintf(void) { return 0; }\nint sqrt(void) { return 0; }\n"
                  "void _Exit(void) {}\nchar* strchrnul(void) { return 0; }\n")
        cls.write("verdep.map", "VERDEP_1 { global: verdep; local: *; };\n")
        os.mkdir(os.path.join(cls.dir, "nosoname"))
        plain = ["-shared", "-fPIC", "-nostdlib"]
        for output, flags in (("nosoname/libdep.so", []),
                              ("libprivate.so", ["-Wl,-soname,libprivate.so"]),
                              ("libaaudio.so", ["-Wl,-soname,libaaudio.so"]),
                              ("libs3e_android.so", ["-Wl,-soname,libs3e_android.so"]),
                              ("libverdep.so", ["-Wl,-soname,libverdep.so",
                                                "-Wl,--version-script=verdep.map"]),
                              ("libc.so", ["-Wl,-soname,libc.so"]),
                              ("libm.so", ["-Wl,-soname,libm.so"])):
            cls.compile(ARM_CC, plain + flags, "dep.c", output, [])
        cls.built = {"shipped_debug": SHIPPED_DEBUG}
        for name, (cc, source, flags, libs) in BUILDS.items():
            cls.write(f"{name}.c", source)
            cls.built[name] = cls.compile(cc, flags, f"{name}.c", f"build_{name}.so", libs)

    @classmethod
    def write(cls, name, text):
        with open(os.path.join(cls.dir, name), "w") as f:
            f.write(text)

    @classmethod
    def compile(cls, cc, flags, source, output, libs):
        libs = [lib.replace("@DIR@", cls.dir) for lib in libs]
        # Libraries named by path go after the source, as a linker wants them.
        cmd = [cc, *flags, "-o", output, source, "-Wl,--no-as-needed", *libs]
        subprocess.run(cmd, check=True, capture_output=True, text=True, cwd=cls.dir)
        return os.path.join(cls.dir, output)

    def make(self, name, build, edit, filename):
        path = os.path.join(self.dir, filename or f"{name}.so")
        shutil.copyfile(self.built[build], path)
        if edit == "strip":
            subprocess.run([STRIP, "--strip-unneeded", path], check=True)
        elif edit:
            elf = Elf(path)
            edit(elf)
            elf.save()
        return path

    def test_each_fixture_breaks_exactly_its_rule(self):
        for name, build, edit, filename, args, rule, detail in FIXTURES:
            with self.subTest(fixture=name, breaks=rule):
                path = self.make(name, build, edit, filename)
                result = run_checker(*[a.replace("@DIR@", self.dir) for a in args], path)
                report = result.stdout + result.stderr
                rules = [rule] if isinstance(rule, str) else sorted(rule or [])
                self.assertEqual(broken_rules(result.stdout), rules, report)
                self.assertEqual(result.returncode, 1 if rule else 0, report)
                self.assertEqual(result.stderr, "")
                if rule:
                    self.assertNotIn("every rule kept", result.stdout)
                    self.assertIn(detail, rule_lines(result.stdout, "FAIL")[0], report)
                else:
                    self.assertEqual(result.stdout.splitlines()[-1], "  every rule kept")

    def test_every_rule_has_a_fixture(self):
        out = run_checker("--explain").stdout
        rules = {line.split(":")[0] for line in out.splitlines() if not line.startswith(" ")}
        self.assertEqual(rules, fixture_rules())

    def test_rules_that_bind_only_older_releases_are_not_applicable(self):
        result = run_checker("--min-api", "24", self.built["gnu_hash_only"])
        na = {line.split()[1] for line in rule_lines(result.stdout, "n/a")}
        self.assertIn("sysv-hash", na)
        self.assertIn("load-pages", na)
        self.assertNotIn("public-needed", na)

    def test_several_files_each_reported_worst_status(self):
        good, broken = self.built["good"], self.built["no_soname"]
        bad = os.path.join(self.dir, "magic-only.so")
        with open(bad, "wb") as f:
            f.write(b"\x7fELF")
        for files, status in (([good, good], 0), ([good, broken, good], 1),
                              ([broken, bad, good], 3), ([bad, broken], 3)):
            with self.subTest(files=[os.path.basename(f) for f in files]):
                result = run_checker(*files)
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                reported = [line[:-1] for line in result.stdout.splitlines()
                            if not line.startswith(" ")]
                self.assertEqual(reported, [f for f in files if f != bad])
                summaries = [line for line in result.stdout.splitlines()
                             if line in ("  every rule kept", "  broken: soname")]
                self.assertEqual(summaries, ["  every rule kept" if f == good else
                                             "  broken: soname" for f in files if f != bad])
                self.assertEqual(result.stderr.count("cannot read"), files.count(bad))

    def test_bad_input_is_one_line_and_a_status_of_its_own(self):
        text = os.path.join(self.dir, "not-elf.so")
        with open(text, "w") as f:
            f.write("not an ELF file\n")
        magic = os.path.join(self.dir, "magic.so")
        with open(magic, "wb") as f:
            f.write(b"\x7fELF")
        fifo = os.path.join(self.dir, "fifo.so")
        os.mkfifo(fifo)
        missing = os.path.join(self.dir, "missing.so")
        phoff = self.make("phoff_past_end", "good", patch((header(28), 4, 0x7FFFFFF0)), None)
        phentsize = self.make("phentsize_40", "good", patch((header(42), 2, 40)), None)
        dynamic = self.make("dynamic_outside", "good",
                            patch((phdr("PT_DYNAMIC", 8), 4, 0x900000)), None)
        strtab = self.make("strsz_short", "good", patch((tag("DT_STRSZ", 4), 4, 1)), None)
        good = self.built["good"]
        prog = "check-device-elf.py: "
        # A usage error: one line naming the bad argument, then where to look.
        try_help = ". Try 'check-device-elf.py --help'."
        api_range = "is not an API level of the releases checked, 9 (2.3) to 30 (11)"
        no_space = prog + "cannot write standard output: No space left on device"

        def unreadable(path, why):
            return f"{path}: cannot read as an ELF library: {why}"
        # Arguments, a redirection as the shell writes it ("| reader gone": a pipe whose reader
        # has closed it), the status, and the one line on stderr (* any text; None: no line).
        for args, redirection, status, line in (
                ([text], "", 3, unreadable(text, "no ELF header*")),
                ([magic], "", 3, unreadable(magic, "*shorter than an ELF header")),
                ([missing], "", 3, unreadable(missing, "No such file or directory")),
                ([fifo], "", 3, unreadable(fifo, "not a regular file")),
                (["/dev/zero"], "", 3, unreadable("/dev/zero", "not a regular file")),
                ([self.dir], "", 3, unreadable(self.dir, "not a regular file")),
                ([phoff], "", 3, unreadable(phoff, "*program headers (file bytes 0x7ffffff0*")),
                ([phentsize], "", 3, unreadable(phentsize, "e_phentsize 40*")),
                ([dynamic], "", 3, unreadable(dynamic, "the dynamic segment (address 0x900000*")),
                ([strtab], "", 3, unreadable(strtab, "*past DT_STRSZ 0x1*")),
                ([], "", 2, prog + "no LIBRARY.so given" + try_help),
                (["--bogus", good], "", 2, prog + "unrecognized arguments: --bogus" + try_help),
                (["--min-api", "8", good], "", 2,
                 f"{prog}argument --min-api: '8' {api_range}" + try_help),
                (["--min-api", "31", good], "", 2,
                 f"{prog}argument --min-api: '31' {api_range}" + try_help),
                (["--min-api", "99999999999999999999999", good], "", 2,
                 f"{prog}argument --min-api: '99999999999999999999999' {api_range}" + try_help),
                (["--min-api", "1_0", good], "", 2,
                 f"{prog}argument --min-api: '1_0' {api_range}" + try_help),
                (["--explain", "--markdown", good], "", 2,
                 f"{prog}--explain and --markdown check no file ({good} given): run without "
                 "them to check it" + try_help),
                (["--markdown", good], "", 2,
                 f"{prog}--markdown goes with --explain: run --explain --markdown" + try_help),
                (["--markdown"], "", 2,
                 f"{prog}--markdown goes with --explain: run --explain --markdown" + try_help),
                (["--explain", "elf-header", good], "", 2,
                 f"{prog}--explain and --markdown check no file ({good} given)*" + try_help),
                (["--explain", "no-textrel", "--markdown"], "", 2,
                 prog + "--markdown prints every rule (no-textrel given)*" + try_help),
                (["--explain", ""], "", 2, prog + "argument --explain: an empty name" + try_help),
                (["--export", "", good], "", 2,
                 prog + "argument --export: an empty name" + try_help),
                (["--allow", "", good], "", 2, prog + "argument --allow: an empty name" + try_help),
                (["--explain", "no-such-rule"], "", 2,
                 prog + "argument --explain: no rule named 'no-such-rule' (rules: elf-header, "
                 "program-headers, *)" + try_help),
                (["--explain", "--markdown"], ">/dev/full", 10, no_space),
                (["--explain"], ">/dev/full", 10, no_space),
                (["--version"], ">/dev/full", 10, no_space),
                (["--help"], ">/dev/full", 10, no_space),
                ([good], ">/dev/full", 10, no_space),
                ([good, missing], ">/dev/full", 10, no_space),
                ([good], "1</dev/null", 10, prog + "cannot write standard output: Bad file "
                 "descriptor"),
                ([good], ">&-", 10, prog + "cannot write standard output: it is closed"),
                ([good], "| reader gone", -signal.SIGPIPE, None),
                ([good], ">/dev/full 2>/dev/full", 10, None),
                ([missing], "2>/dev/full", 3, None),
                ([missing], "2>&-", 3, None),
                (["--min-api", "3", good], "2>/dev/full", 2, None)):
            # Output fails at a write when unbuffered, at the last flush when buffered.
            for buffering in ("buffered", "unbuffered"):
                with self.subTest(args=[os.path.basename(a) for a in args],
                                  redirection=redirection, buffering=buffering):
                    result = run_redirected(args, redirection, buffering)
                    self.assertEqual(result.returncode, status, result.stderr)
                    self.assertEqual(result.stdout, "")
                    if line is None:
                        self.assertEqual(result.stderr, "")
                    else:
                        self.assertEqual(result.stderr.count("\n"), line.count("\n") + 1,
                                         result.stderr)
                        self.assertTrue(fnmatch.fnmatchcase(result.stderr[:-1], line),
                                        f"{result.stderr!r} is not {line!r}")

    def test_names_printed_alike_whatever_the_output_encoding(self):
        # A file name (on stdout for a file read, on stderr for one missing) and a symbol name
        # from the file, under each output encoding: never a traceback, one line each, the same
        # text on both streams.
        good = self.built["good"]
        odd = self.make("odd_symbol_name", "unknown_import",
                        patch((lambda elf: elf.data.index(b"nowhere_defined\0") + 7, 1, 0xFF)),
                        None)
        for name, encoding, printed in (
                ("\u00e9-\u00fc.so", "utf-8", "\u00e9-\u00fc.so"),
                ("\u00e9-\u00fc.so", "ascii", "\\xe9-\\xfc.so"),
                ("\u00e9-\u00fc.so", "latin-1", "\u00e9-\u00fc.so"),
                ("bad\udcff.so", "utf-8", "bad\\xff.so"),
                ("bad\udcff.so", "ascii", "bad\\xff.so"),
                ("bad\udcff.so", "latin-1", "bad\\xff.so"),
                ("new\nline.so", "utf-8", "new\\nline.so"),
                ("tab\tand\rreturn.so", "ascii", "tab\\tand\\rreturn.so"),
                ("\u2028separator.so", "latin-1", "\\u2028separator.so")):
            with self.subTest(name=ascii(name), encoding=encoding):
                folder = os.path.join(self.dir, "names")
                os.makedirs(folder, exist_ok=True)
                path = os.path.join(folder, name)
                shutil.copyfile(odd, path)
                missing = os.path.join(folder, "missing-" + name)
                env = dict(os.environ, PYTHONIOENCODING=encoding)
                result = subprocess.run([sys.executable, CHECKER, path, missing, good],
                                        capture_output=True, env=env)
                out = result.stdout.decode(encoding)
                err = result.stderr.decode(encoding)
                self.assertEqual(result.returncode, 3, err)
                shown_folder = folder.encode().decode(encoding, "backslashreplace")
                self.assertEqual(out.splitlines()[0], f"{shown_folder}/{printed}:")
                self.assertEqual(err, f"{shown_folder}/missing-{printed}: cannot read as an ELF "
                                 "library: No such file or directory\n")
                self.assertIn("[nowhere\\xffdefined (in no library it needs)]", out)
                self.assertEqual(out.count(":\n"), 2, out)
                self.assertNotIn("Traceback", out + err)
                os.remove(path)

    def test_without_a_part_of_its_own(self):
        # pyelftools hidden, as for a python3 without it first on PATH; the name table missing
        # or damaged beside a copy of the checker.
        alone = os.path.join(self.dir, "alone")
        os.makedirs(alone, exist_ok=True)
        copy = shutil.copy(CHECKER, alone)
        table = os.path.join(alone, "device-names.txt")
        hide = ("import sys, runpy; sys.modules['elftools'] = None; "
                f"sys.argv = [{CHECKER!r}, {self.built['good']!r}]; "
                f"runpy.run_path({CHECKER!r}, run_name='__main__')")
        for case, table_text, command, line in (
                ("no pyelftools", None, [sys.executable, "-c", hide],
                 "*needs the Python module elftools*"),
                ("no name table", None, [sys.executable, copy, self.built["good"]],
                 f"*cannot read its name table {table}: No such file or directory"),
                ("damaged name table", "libc.so nine snprintf\n",
                 [sys.executable, copy, self.built["good"]],
                 f"*{table}:1: not \"LIBRARY API NAME...\""),
                ("undecodable name table", "libc.so 3 \udcff\n",
                 [sys.executable, copy, self.built["good"]], "*cannot read its name table*"),
                ("empty name table", "", [sys.executable, copy, self.built["good"]],
                 f"*its name table {table} names nothing of libc.so, libm.so, libdl.so, "
                 "libs3e_android.so"),
                ("comments only", "# a table\n\n", [sys.executable, copy, self.built["good"]],
                 "*names nothing of libc.so, libm.so, libdl.so, libs3e_android.so"),
                ("a library missing", "libc.so 3 abort\nlibm.so 3 sqrt\nlibs3e_android.so 3 s3e*\n",
                 [sys.executable, copy, self.built["good"]], "*names nothing of libdl.so"),
                ("binary garbage", "\x00\x01\x02 \x7f\x03 junk\n",
                 [sys.executable, copy, self.built["good"]], f"*{table}:1: not*"),
                ("not a library", "libc 3 abort\n", [sys.executable, copy, self.built["good"]],
                 f"*{table}:1: not*"),
                ("an API level past the releases", "libc.so 31 abort\n",
                 [sys.executable, copy, self.built["good"]], f"*{table}:1: not*"),
                ("not a name", "libc.so 3 abort 9lives\n",
                 [sys.executable, copy, self.built["good"]], f"*{table}:1: not*"),
                ("a FIFO for a name table", "fifo", [sys.executable, copy, self.built["good"]],
                 f"*cannot read its name table {table}: not a regular file"),
                ("a folder for a name table", "folder", [sys.executable, copy, self.built["good"]],
                 f"*cannot read its name table {table}: *")):
            with self.subTest(case=case):
                if os.path.isdir(table):
                    os.rmdir(table)
                elif os.path.lexists(table):
                    os.remove(table)
                if table_text == "fifo":
                    os.mkfifo(table)
                elif table_text == "folder":
                    os.mkdir(table)
                elif table_text is not None:
                    with open(table, "w", encoding="utf-8", errors="surrogateescape") as f:
                        f.write(table_text)
                result = subprocess.run(command, capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 4, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                self.assertTrue(fnmatch.fnmatchcase(result.stderr[:-1], line), result.stderr)

    def test_name_table_generator_on_bad_input(self):
        # One line, status 1, and the output left as it was.
        generator = os.path.join(SOURCE_DIR, "tools", "device-names-from-maps.py")
        maps = os.path.join(self.dir, "maps")
        for lib in ("libc", "libm", "libdl"):
            os.makedirs(os.path.join(maps, lib), exist_ok=True)
            with open(os.path.join(maps, lib, f"{lib}.map.txt"), "w") as f:
                f.write("LIBC { # introduced=NOT-A-LEVEL\n  global:\n    abort;\n};\n")
        output = os.path.join(self.dir, "generated-names.txt")
        missing = os.path.join(self.dir, "no-such-maps")
        for case, args, line in (
                ("missing maps", [missing, output],
                 f"device-names-from-maps.py: {missing}/libc/libc.map.txt: No such file or "
                 "directory"),
                ("a level that is none", [maps, output],
                 f"device-names-from-maps.py: {maps}: not bionic's symbol maps*"),
                ("an output folder missing", [os.path.join(SOURCE_DIR, "..", "no-such"), output],
                 "device-names-from-maps.py: *: No such file or directory"),
                ("no arguments", [], "usage: device-names-from-maps.py MAPS_DIR OUTPUT")):
            with self.subTest(case=case):
                with open(output, "w") as f:
                    f.write("as it was\n")
                result = subprocess.run([sys.executable, generator, *args], capture_output=True,
                                        text=True)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                self.assertTrue(fnmatch.fnmatchcase(result.stderr[:-1], line), result.stderr)
                with open(output) as f:
                    self.assertEqual(f.read(), "as it was\n")

    def test_every_word_of_a_gnu_hash_table_damaged(self):
        # The shipped files carry no GNU table, so the corruption sweep never reaches one: each
        # word of a fixture's table set to a few values is a finding (gnu-hash or another rule)
        # or nothing, never an unreadable file or a fault; a bloom size that is no power of two
        # is always gnu-hash's.
        checker = runpy.run_path(CHECKER, run_name="check_device_elf")
        path = self.make("gnu_hash_sweep", "both_hashes", None, None)
        elf = Elf(path)
        with open(path, "rb") as f:
            elftools_file = ELFFile(f)
            size = elftools_file.get_section_by_name(".gnu.hash")["sh_size"]
        intact = bytes(elf.data)
        for offset in range(elf.gnu_hash, elf.gnu_hash + size, 4):
            old = int.from_bytes(intact[offset:offset + 4], "little")
            for value in (0, 1, 2, 3, old ^ 1, old ^ 0x80000000, old + 0x1000, 0x7FFFFFFF,
                          0xFFFFFFFF):
                with self.subTest(word=offset - elf.gnu_hash, value=hex(value)):
                    elf.data[:] = intact
                    elf.put(offset, 4, value)
                    elf.save()
                    out, err = io.StringIO(), io.StringIO()
                    status = checker["main"](["--min-api", "23", path], out, err)
                    self.assertIn(status, (0, 1), err.getvalue())
                    self.assertEqual(err.getvalue(), "")
                    bloom = value if offset == elf.gnu_hash + 8 else None
                    if bloom is not None and (not bloom or bloom & (bloom - 1)):
                        self.assertIn("gnu-hash", broken_rules(out.getvalue()))

    def test_a_fault_in_a_rule_is_one_line_and_the_next_file_checked(self):
        checker = runpy.run_path(CHECKER, run_name="check_device_elf")
        good, broken = self.built["good"], self.built["no_soname"]
        rule = checker["RULE_NAMES"]["soname"]
        kept = rule.check

        def faulty(lib, options):
            if lib.path == good:
                raise TypeError("planted")
            return kept(lib, options)
        rule.check = faulty
        out, err = io.StringIO(), io.StringIO()
        status = checker["main"]([good, broken], out, err)
        self.assertEqual(status, 3)
        self.assertEqual(err.getvalue(),
                         f"{good}: cannot check: internal error (TypeError: planted)\n")
        self.assertEqual(out.getvalue().splitlines()[0], f"{broken}:")
        self.assertEqual(out.getvalue().splitlines()[-1], "  broken: soname")

    def test_explain(self):
        one = run_checker("--explain", "no-textrel")
        self.assertEqual(one.returncode, 0)
        self.assertIn("6.0+ (API 23+): refused for apps targeting API 23+", one.stdout)
        self.assertIn("facts (docs/linker-facts.md): R9", one.stdout)
        self.assertIn("    source: android-6.0.1_r81 linker/linker.cpp soinfo::link_image",
                      one.stdout)

    def test_reference_lists_the_rules_as_the_table_does(self):
        table = run_checker("--explain", "--markdown").stdout.strip()
        with open(REFERENCE) as f:
            reference = f.read()
        self.assertTrue(table in reference, f"{REFERENCE}'s rule list differs from --explain "
                        "--markdown:\n" + table)
        rows = [line for line in reference.splitlines() if line.startswith("| `")
                and line.split("`")[1] in fixture_rules()]
        self.assertEqual("\n".join(rows), "\n".join(table.splitlines()[2:]))

    def test_help_gives_the_api_range(self):
        self.assertIn("the oldest API level the file is meant for, 9 (2.3) to 30 (11) (default 9)",
                      " ".join(run_checker("--help").stdout.split()))

    def test_help_ends_with_the_exit_statuses(self):
        checker = runpy.run_path(CHECKER, run_name="check_device_elf")
        result = run_checker("--help")
        self.assertEqual(result.returncode, 0)
        block = result.stdout.split("\nexit status:\n")[-1].splitlines()
        self.assertEqual(block, [f"  {status}  {text}"
                                 for status, text in checker["EXIT_STATUSES"].items()])
        self.assertEqual(sorted(checker["EXIT_STATUSES"]), [0, 1, 2, 3, 4, 10])

    def test_every_fact_cited_and_every_cited_fact_written_down(self):
        check_facts(self, FACTS)

    def test_the_facts_check_fails_on_a_fact_removed_or_added(self):
        with open(FACTS) as f:
            text = f.read()
        rows = [line for line in text.splitlines() if re.match(r"\| [A-Z]\d+ \|", line)]
        uncited = next(r for r in rows if "| none:" in r)
        for case, edited in (
                ("a cited fact removed", text.replace(rows[0] + "\n", "")),
                ("a fact no rule cites", text + "| Z1 | made up | all | nowhere | `soname` |\n"),
                ("a rule missing from a fact's list", text.replace(rows[0], re.sub(
                    r"\| [^|]*\|$", "| `soname` |", rows[0]))),
                ("a fact no rule cites, without a reason", text.replace(
                    uncited, re.sub(r"\| none:[^|]*\|$", "| none |", uncited)))):
            with self.subTest(case=case):
                path = os.path.join(self.dir, "facts.md")
                with open(path, "w") as f:
                    f.write(edited)
                with self.assertRaises(AssertionError):
                    check_facts(self, path)


def check_facts(test, path):
    """Every fact a rule cites has a row in the facts document, and each row names exactly the
    rules that cite it, or says after "none:" why none can."""
    checker = runpy.run_path(CHECKER, run_name="check_device_elf")
    cited = {}
    for rule in checker["RULES"]:
        for fact in rule.facts:
            cited.setdefault(fact, set()).add(rule.name)
    with open(path) as f:
        rows = [line.split(" | ") for line in f.read().splitlines()
                if re.match(r"\| [A-Z]\d+ \|", line)]
    written = {}
    for row in rows:
        fact, rules = row[0][2:], row[-1].rstrip(" |")
        test.assertEqual(len(row), 5, f"{fact}: not id | what | releases | source | rules")
        test.assertNotIn(fact, written, f"{fact} twice")
        if rules.startswith("none:"):
            test.assertGreater(len(rules), len("none: "), f"{fact}: no reason why no rule cites it")
            written[fact] = set()
        else:
            written[fact] = set(re.findall(r"`([a-z0-9-]+)`", rules))
            test.assertTrue(written[fact], f"{fact}: neither rules nor \"none: why\"")
    test.assertEqual(sorted(set(cited) - set(written)), [], "facts cited, not written down")
    for fact, rules in written.items():
        test.assertEqual(rules, cited.get(fact, set()), f"{fact}: the rules that cite it")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
