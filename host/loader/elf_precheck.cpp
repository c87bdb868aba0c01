// The library's ELF headers, read before dlopen: what glibc's loader trusts before checking
// anything, and crashes on.
#include "elf_precheck.h"

#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "inputs.h"
#include "output.h"

namespace exthost {
namespace {

// The machine this host runs; libraries of any other are refused by name. Where it is not
// known here, dlopen is left to say it.
#if defined(__x86_64__)
constexpr unsigned kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kMachine = EM_AARCH64;
#elif defined(__arm__)
constexpr unsigned kMachine = EM_ARM;
#elif defined(__i386__)
constexpr unsigned kMachine = EM_386;
#elif defined(__riscv)
constexpr unsigned kMachine = EM_RISCV;
#else
constexpr unsigned kMachine = EM_NONE;
#endif

using Phdrs = std::vector<ElfW(Phdr)>;

// A header field as %llx takes it, whatever the ELF class.
template <typename Field>
unsigned long long ToULL(Field field) {
    return static_cast<unsigned long long>(field);
}

bool Within(const ElfW(Phdr) & inner, const ElfW(Phdr) & outer) {
    return inner.p_vaddr >= outer.p_vaddr && inner.p_memsz <= outer.p_memsz &&
           inner.p_vaddr - outer.p_vaddr <= outer.p_memsz - inner.p_memsz;
}

// The ELF header, when it is one of this host's class and byte order; anything else is
// dlopen's to name.
bool ReadOwnElfHeader(int fd, ElfW(Ehdr) * header) {
    constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
    constexpr unsigned char kData =
        __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
    return pread(fd, header, sizeof *header, 0) == static_cast<ssize_t>(sizeof *header) &&
           std::memcmp(header->e_ident, ELFMAG, SELFMAG) == 0 &&
           header->e_ident[EI_CLASS] == kClass && header->e_ident[EI_DATA] == kData;
}

// Reads the program header table; false when it cannot be, with why when it runs past the end
// of the file (a segfault inside dlopen).
bool ReadTable(int fd, off_t size, const ElfW(Ehdr) & header, Phdrs* table, std::string* why) {
    auto fileSize = static_cast<ElfW(Off)>(size);
    ElfW(Off) tableSize = ElfW(Off){header.e_phnum} * sizeof(ElfW(Phdr));
    if (header.e_phoff > fileSize || tableSize > fileSize - header.e_phoff) {
        *why = Format(
            "its program headers run past the end of the file (e_phoff 0x%llx, e_phnum %u of "
            "%zu bytes; the file has %lld bytes)",
            ToULL(header.e_phoff), header.e_phnum, sizeof(ElfW(Phdr)),
            static_cast<long long>(size));
        return false;
    }
    table->resize(header.e_phnum);
    return pread(fd, table->data(), tableSize, static_cast<off_t>(header.e_phoff)) ==
           static_cast<ssize_t>(tableSize);
}

// A LOAD segment running past the end of a cut-short file is mapped whole: a SIGBUS at its
// first touch.
std::string CutShort(const Phdrs& table, off_t size) {
    auto fileSize = static_cast<ElfW(Off)>(size);
    for (size_t i = 0; i < table.size(); i++) {
        const ElfW(Phdr)& ph = table[i];
        if (ph.p_type == PT_LOAD &&
            (ph.p_offset > fileSize || ph.p_filesz > fileSize - ph.p_offset)) {
            return Format(
                "it is cut short: its LOAD segment %zu runs past the end of the file (p_offset "
                "0x%llx, p_filesz 0x%llx; the file has %lld bytes)",
                i, ToULL(ph.p_offset), ToULL(ph.p_filesz), static_cast<long long>(size));
        }
    }
    return "";
}

// The loader maps each LOAD where its header says, over whatever is there: one mapped with no
// access, past its own memory size, out of address order or over another is a segfault
// inside dlopen or at the first call.
std::string BadLoads(const Phdrs& table) {
    const ElfW(Phdr)* previous = nullptr;
    size_t previousIndex = 0;
    for (size_t i = 0; i < table.size(); i++) {
        const ElfW(Phdr)& ph = table[i];
        if (ph.p_type != PT_LOAD) continue;
        if (ph.p_filesz > ph.p_memsz) {
            return Format(
                "its LOAD segment %zu holds more of the file than of memory (p_filesz "
                "0x%llx, p_memsz 0x%llx)",
                i, ToULL(ph.p_filesz), ToULL(ph.p_memsz));
        }
        if (ph.p_memsz > 0 && (ph.p_flags & (PF_R | PF_W | PF_X)) == 0) {
            return Format("its LOAD segment %zu would be mapped with no access (p_flags 0x%llx)", i,
                          ToULL(ph.p_flags));
        }
        if (ph.p_memsz > ~ElfW(Addr){0} - ph.p_vaddr) {
            return Format(
                "its LOAD segment %zu runs past the end of memory (p_vaddr 0x%llx, "
                "p_memsz 0x%llx)",
                i, ToULL(ph.p_vaddr), ToULL(ph.p_memsz));
        }
        if (previous != nullptr && ph.p_vaddr < previous->p_vaddr + previous->p_memsz) {
            return Format(
                "its LOAD segments %zu and %zu are not in address order or overlap (p_vaddr "
                "0x%llx, p_memsz 0x%llx, then p_vaddr 0x%llx)",
                previousIndex, i, ToULL(previous->p_vaddr), ToULL(previous->p_memsz),
                ToULL(ph.p_vaddr));
        }
        previous = &ph;
        previousIndex = i;
    }
    return "";
}

bool InAnyLoad(const Phdrs& table, const ElfW(Phdr) & range, bool fileBytes) {
    return std::any_of(table.begin(), table.end(), [&](ElfW(Phdr) load) {
        if (fileBytes) load.p_memsz = load.p_filesz;
        return load.p_type == PT_LOAD && Within(range, load);
    });
}

// The pages of GNU_RELRO are made read-only once relocated. Its bytes from the file must be
// those of a LOAD, and what it takes in past them only the padding to the end of their page
// (as lld makes it), no LOAD's memory: that is data written later, a segfault then.
std::string BadRelro(const Phdrs& table, const ElfW(Phdr) & relro) {
    ElfW(Phdr) fileBytes = relro;
    fileBytes.p_memsz = std::min(relro.p_filesz, relro.p_memsz);
    ElfW(Addr) paddingBegin = relro.p_vaddr + fileBytes.p_memsz;
    auto overLoad = [&](const ElfW(Phdr) & load) {
        return load.p_type == PT_LOAD && paddingBegin < load.p_vaddr + load.p_memsz &&
               load.p_vaddr < relro.p_vaddr + relro.p_memsz;
    };
    if (relro.p_memsz > ~ElfW(Addr){0} - relro.p_vaddr || !InAnyLoad(table, fileBytes, true) ||
        (relro.p_memsz > fileBytes.p_memsz && std::any_of(table.begin(), table.end(), overLoad))) {
        return Format(
            "its GNU_RELRO segment lies outside the file's bytes of every LOAD segment, or "
            "past them over a LOAD (p_vaddr 0x%llx, p_filesz 0x%llx, p_memsz 0x%llx)",
            ToULL(relro.p_vaddr), ToULL(relro.p_filesz), ToULL(relro.p_memsz));
    }
    return "";
}

// No LOAD, a lowest LOAD that does not map the file's start, or a dynamic section or a
// read-only-after-relocation range outside every LOAD: a segfault inside dlopen.
std::string BadLayout(const Phdrs& table) {
    const ElfW(Phdr)* lowest = nullptr;
    for (const ElfW(Phdr) & ph : table) {
        if (ph.p_type == PT_LOAD && (lowest == nullptr || ph.p_vaddr < lowest->p_vaddr)) {
            lowest = &ph;
        }
    }
    auto pageMask = static_cast<ElfW(Off)>(sysconf(_SC_PAGESIZE) - 1);
    if (lowest == nullptr) return "it has no LOAD segment (no program header of p_type PT_LOAD)";
    if ((lowest->p_offset & ~pageMask) != 0) {
        return Format(
            "its lowest LOAD segment does not map the start of the file (p_vaddr 0x%llx, "
            "p_offset 0x%llx)",
            ToULL(lowest->p_vaddr), ToULL(lowest->p_offset));
    }
    for (const ElfW(Phdr) & ph : table) {
        if (ph.p_type == PT_DYNAMIC && !InAnyLoad(table, ph, false)) {
            return Format(
                "its DYNAMIC segment lies outside every LOAD segment (p_vaddr 0x%llx, p_memsz "
                "0x%llx)",
                ToULL(ph.p_vaddr), ToULL(ph.p_memsz));
        }
        if (ph.p_type == PT_GNU_RELRO) {
            std::string why = BadRelro(table, ph);
            if (!why.empty()) return why;
        }
    }
    return "";
}

// The loader finds the program headers in memory where PT_PHDR says, and reads them again
// there (dl_iterate_phdr too): they must be where a LOAD maps the table from the file.
std::string BadPhdr(const ElfW(Ehdr) & header, const Phdrs& table) {
    for (const ElfW(Phdr) & ph : table) {
        if (ph.p_type != PT_PHDR) continue;
        bool mapped = ph.p_offset == header.e_phoff &&
                      ph.p_filesz >= table.size() * sizeof(ElfW(Phdr)) &&
                      std::any_of(table.begin(), table.end(), [&](ElfW(Phdr) load) {
                          load.p_memsz = load.p_filesz;
                          ElfW(Phdr) range = ph;
                          range.p_memsz = ph.p_filesz;
                          return load.p_type == PT_LOAD && Within(range, load) &&
                                 ph.p_offset - load.p_offset == ph.p_vaddr - load.p_vaddr;
                      });
        if (!mapped) {
            return Format(
                "its PHDR segment is not where a LOAD maps its program headers (p_offset 0x%llx, "
                "p_vaddr 0x%llx, p_filesz 0x%llx; e_phoff 0x%llx)",
                ToULL(ph.p_offset), ToULL(ph.p_vaddr), ToULL(ph.p_filesz), ToULL(header.e_phoff));
        }
    }
    return "";
}

using Shdrs = std::vector<ElfW(Shdr)>;

// The section headers, when the file has a whole table of them; else none: the loader does not
// read them, and without them the check below is not made.
Shdrs ReadSections(int fd, off_t size, const ElfW(Ehdr) & header) {
    auto fileSize = static_cast<ElfW(Off)>(size);
    ElfW(Off) tableSize = ElfW(Off){header.e_shnum} * sizeof(ElfW(Shdr));
    Shdrs sections;
    if (header.e_shoff == 0 || header.e_shnum == 0 || header.e_shentsize != sizeof(ElfW(Shdr)) ||
        header.e_shoff > fileSize || tableSize > fileSize - header.e_shoff) {
        return sections;
    }
    sections.resize(header.e_shnum);
    if (pread(fd, sections.data(), tableSize, static_cast<off_t>(header.e_shoff)) !=
        static_cast<ssize_t>(tableSize)) {
        sections.clear();
    }
    return sections;
}

// A section's name from the section name table, or its number where that cannot be read.
std::string SectionName(int fd, off_t size, const ElfW(Ehdr) & header, const Shdrs& sections,
                        size_t index) {
    std::string fallback = Format("%zu", index);
    if (header.e_shstrndx >= sections.size()) return fallback;
    const ElfW(Shdr)& names = sections[header.e_shstrndx];
    auto fileSize = static_cast<ElfW(Off)>(size);
    ElfW(Word) at = sections[index].sh_name;
    if (names.sh_type != SHT_STRTAB || names.sh_offset > fileSize ||
        names.sh_size > fileSize - names.sh_offset || at >= names.sh_size) {
        return fallback;
    }
    char name[64] = {};
    size_t room = std::min<ElfW(Xword)>(sizeof name - 1, names.sh_size - at);
    if (pread(fd, name, room, static_cast<off_t>(names.sh_offset + at)) < 0) return fallback;
    return name[0] != '\0' ? name : fallback;
}

// The program headers say where the loader puts the file's bytes; the section headers, where
// the linker put the code and data. Where they disagree the loader maps code that is not
// there, or not executable, or data it cannot write: a segfault inside dlopen or at the first
// call.
std::string DisagreesWithSections(int fd, off_t size, const ElfW(Ehdr) & header,
                                  const Phdrs& table) {
    Shdrs sections = ReadSections(fd, size, header);
    for (size_t s = 0; s < sections.size(); s++) {
        const ElfW(Shdr)& sh = sections[s];
        bool nobits = sh.sh_type == SHT_NOBITS;
        if ((sh.sh_flags & SHF_ALLOC) == 0 || sh.sh_size == 0 ||
            (nobits && (sh.sh_flags & SHF_TLS) != 0)) {
            continue;
        }
        auto name = [&] { return SectionName(fd, size, header, sections, s); };
        ElfW(Phdr) range = {};
        range.p_vaddr = sh.sh_addr;
        range.p_memsz = sh.sh_size;
        size_t i = 0;
        while (i < table.size() && !(table[i].p_type == PT_LOAD && Within(range, table[i]))) i++;
        if (i == table.size()) {
            return Format("its section %s lies in no LOAD segment (sh_addr 0x%llx, sh_size 0x%llx)",
                          name().c_str(), ToULL(sh.sh_addr), ToULL(sh.sh_size));
        }
        const ElfW(Phdr)& load = table[i];
        ElfW(Addr) into = sh.sh_addr - load.p_vaddr;
        if (!nobits && (sh.sh_offset - load.p_offset != into || into > load.p_filesz ||
                        sh.sh_size > load.p_filesz - into)) {
            return Format(
                "its LOAD segment %zu does not map its section %s from the file (p_offset "
                "0x%llx, p_vaddr 0x%llx, p_filesz 0x%llx; sh_offset 0x%llx, sh_addr 0x%llx)",
                i, name().c_str(), ToULL(load.p_offset), ToULL(load.p_vaddr), ToULL(load.p_filesz),
                ToULL(sh.sh_offset), ToULL(sh.sh_addr));
        }
        const char* lacks = (sh.sh_flags & SHF_EXECINSTR) != 0 && (load.p_flags & PF_X) == 0
                                ? "PF_X, which its code"
                            : (sh.sh_flags & SHF_WRITE) != 0 && (load.p_flags & PF_W) == 0
                                ? "PF_W, which its writable data"
                                : nullptr;
        if (lacks != nullptr) {
            return Format("its LOAD segment %zu lacks %s in section %s needs (p_flags 0x%llx)", i,
                          lacks, name().c_str(), ToULL(load.p_flags));
        }
        if (sh.sh_type == SHT_DYNAMIC) {
            for (const ElfW(Phdr) & ph : table) {
                if (ph.p_type == PT_DYNAMIC &&
                    (ph.p_vaddr != sh.sh_addr || ph.p_offset != sh.sh_offset ||
                     ph.p_filesz != sh.sh_size)) {
                    return Format(
                        "its DYNAMIC segment is not its section %s (p_vaddr 0x%llx, p_offset "
                        "0x%llx, p_filesz 0x%llx; sh_addr 0x%llx, sh_offset 0x%llx, sh_size "
                        "0x%llx)",
                        name().c_str(), ToULL(ph.p_vaddr), ToULL(ph.p_offset), ToULL(ph.p_filesz),
                        ToULL(sh.sh_addr), ToULL(sh.sh_offset), ToULL(sh.sh_size));
                }
            }
        }
    }
    return "";
}

// What glibc's dlopen trusts in the program headers before checking anything (above); another
// machine's library gets "No such file or directory" from it. Anything else wrong with the
// header is left to dlopen's own words.
bool HasBadHeaders(int fd, off_t size, std::string* why) {
    why->clear();
    ElfW(Ehdr) header;
    if (!ReadOwnElfHeader(fd, &header)) return false;
    if (kMachine != EM_NONE && header.e_machine != kMachine) {
        *why = Format("it is built for another machine (e_machine %u, this host runs %u)",
                      header.e_machine, kMachine);
        return true;
    }
    if (header.e_phentsize != sizeof(ElfW(Phdr))) return false;
    Phdrs table;
    if (!ReadTable(fd, size, header, &table, why)) return !why->empty();
    *why = CutShort(table, size);
    if (why->empty()) *why = BadLoads(table);
    if (why->empty()) *why = BadLayout(table);
    if (why->empty()) *why = BadPhdr(header, table);
    if (why->empty()) *why = DisagreesWithSections(fd, size, header, table);
    return !why->empty();
}

}  // namespace

bool IsUnloadable(const std::string& path, std::string* why) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    *why = NotRegular(st);
    if (!why->empty()) return !S_ISDIR(st.st_mode);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    bool bad = fstat(fd, &st) == 0 && HasBadHeaders(fd, st.st_size, why);
    close(fd);
    return bad;
}

}  // namespace exthost
