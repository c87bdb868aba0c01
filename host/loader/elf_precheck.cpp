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
    for (const ElfW(Phdr) & ph : table) {
        if (ph.p_type == PT_LOAD &&
            (ph.p_offset > fileSize || ph.p_filesz > fileSize - ph.p_offset)) {
            return Format(
                "it is cut short: its LOAD segment at offset 0x%llx (0x%llx bytes) runs past "
                "the end of the file (%lld bytes)",
                ToULL(ph.p_offset), ToULL(ph.p_filesz), static_cast<long long>(size));
        }
    }
    return "";
}

// No LOAD, a lowest LOAD that does not map the file's start, or a dynamic section outside
// every LOAD: a segfault inside dlopen.
std::string BadLayout(const Phdrs& table) {
    const ElfW(Phdr)* lowest = nullptr;
    const ElfW(Phdr)* dynamic = nullptr;
    for (const ElfW(Phdr) & ph : table) {
        if (ph.p_type == PT_DYNAMIC) dynamic = &ph;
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
    if (dynamic != nullptr && std::none_of(table.begin(), table.end(), [&](const ElfW(Phdr) & ph) {
            return ph.p_type == PT_LOAD && Within(*dynamic, ph);
        })) {
        return Format(
            "its DYNAMIC segment lies outside every LOAD segment (p_vaddr 0x%llx, p_memsz "
            "0x%llx)",
            ToULL(dynamic->p_vaddr), ToULL(dynamic->p_memsz));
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
    if (why->empty()) *why = BadLayout(table);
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

bool IsInExecutableSegment(const void* addr) {
    struct Probe {
        uintptr_t addr;
        bool code;
    } probe = {reinterpret_cast<uintptr_t>(addr), false};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* p) {
            Probe& probe = *static_cast<Probe*>(p);
            for (int i = 0; i < info->dlpi_phnum; i++) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
                if (ph.p_type == PT_LOAD && probe.addr >= begin &&
                    probe.addr < begin + ph.p_memsz) {
                    probe.code = (ph.p_flags & PF_X) != 0;
                    return 1;
                }
            }
            return 0;
        },
        &probe);
    return probe.code;
}

}  // namespace exthost
