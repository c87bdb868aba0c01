/* Reads the section headers and the symbol table of an ELF file of either class. */
#define _GNU_SOURCE
#include "elf_symbol.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Turns a function name into its address in a library that is already loaded. The file is read
   whole into a heap buffer, its symbol table is searched for the name, and the value found there
   is added to the library's load offset from the dynamic linker. The buffer lives only for that
   search, and zero or NULL carries failure from each step to the next. */
static unsigned char* read_file(const char* file, size_t* size) {
    FILE* f = fopen(file, "rb");
    if (f == NULL) return NULL;
    unsigned char* data = NULL;
    if (fseek(f, 0, SEEK_END) == 0) {
        long n = ftell(f);
        /* An empty file or a failed ftell (-1) stops here with data still NULL, as does a failed
           malloc; only a short read has a buffer to free. */
        if (n > 0 && fseek(f, 0, SEEK_SET) == 0 && (data = malloc((size_t)n)) != NULL &&
            fread(data, 1, (size_t)n, f) != (size_t)n) {
            free(data);
            data = NULL;
        }
        *size = n > 0 ? (size_t)n : 0;
    }
    fclose(f);
    return data;
}

/* st_value of name, or 0. The file is trusted: it is the build's own. */
static uint64_t find(const unsigned char* data, size_t size, const char* name) {
    if (size < EI_NIDENT || memcmp(data, ELFMAG, SELFMAG) != 0) return 0;
    int wide = data[EI_CLASS] == ELFCLASS64;
    uint64_t shoff = wide ? ((const Elf64_Ehdr*)data)->e_shoff : ((const Elf32_Ehdr*)data)->e_shoff;
    unsigned shnum = wide ? ((const Elf64_Ehdr*)data)->e_shnum : ((const Elf32_Ehdr*)data)->e_shnum;
    size_t shsize = wide ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
    /* The whole header table must lie inside the buffer: 30 64-bit headers of 64 bytes at offset
       1000 need at least 2920 bytes. */
    if (shoff == 0 || shoff + (uint64_t)shnum * shsize > size) return 0;
    for (unsigned i = 0; i < shnum; i++) {
        const unsigned char* sh = data + shoff + i * shsize;
        uint32_t type = wide ? ((const Elf64_Shdr*)sh)->sh_type : ((const Elf32_Shdr*)sh)->sh_type;
        /* SHT_SYMTAB, unlike the dynamic table, also lists functions that are not exported. */
        if (type != SHT_SYMTAB) continue;
        uint64_t off =
            wide ? ((const Elf64_Shdr*)sh)->sh_offset : ((const Elf32_Shdr*)sh)->sh_offset;
        uint64_t len = wide ? ((const Elf64_Shdr*)sh)->sh_size : ((const Elf32_Shdr*)sh)->sh_size;
        uint32_t link = wide ? ((const Elf64_Shdr*)sh)->sh_link : ((const Elf32_Shdr*)sh)->sh_link;
        if (link >= shnum) return 0;
        /* A symbol table's sh_link is the index of the section holding its names. */
        const unsigned char* str = data + shoff + link * shsize;
        uint64_t stroff =
            wide ? ((const Elf64_Shdr*)str)->sh_offset : ((const Elf32_Shdr*)str)->sh_offset;
        uint64_t strlen_ =
            wide ? ((const Elf64_Shdr*)str)->sh_size : ((const Elf32_Shdr*)str)->sh_size;
        if (off + len > size || stroff + strlen_ > size) return 0;
        size_t symsize = wide ? sizeof(Elf64_Sym) : sizeof(Elf32_Sym);
        for (uint64_t s = 0; s + symsize <= len; s += symsize) {
            const unsigned char* sym = data + off + s;
            uint32_t n = wide ? ((const Elf64_Sym*)sym)->st_name : ((const Elf32_Sym*)sym)->st_name;
            unsigned char info =
                wide ? ((const Elf64_Sym*)sym)->st_info : ((const Elf32_Sym*)sym)->st_info;
            /* The type is the low four bits of st_info in both classes, so the 32-bit macro serves
               for either: 0x12 gives 2, STT_FUNC. */
            if (n >= strlen_ || ELF32_ST_TYPE(info) != STT_FUNC) continue;
            if (strcmp((const char*)data + stroff + n, name) != 0) continue;
            return wide ? ((const Elf64_Sym*)sym)->st_value : ((const Elf32_Sym*)sym)->st_value;
        }
    }
    return 0;
}

void* elf_hidden_symbol(void* handle, const char* file, const char* name) {
    struct link_map* map = NULL;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == NULL) {
        fprintf(stderr, "cost: no link map for %s\n", file);
        return NULL;
    }
    size_t size = 0;
    unsigned char* data = read_file(file, &size);
    if (data == NULL) {
        fprintf(stderr, "cost: cannot read %s\n", file);
        return NULL;
    }
    uint64_t value = find(data, size, name);
    free(data);
    if (value == 0) {
        fprintf(stderr, "cost: %s has no function %s in its symbol table\n", file, name);
        return NULL;
    }
    /* l_addr is the difference between addresses in the file and in memory: 0x70000000 plus a
       value of 0x1200 gives 0x70001200. */
    return (void*)(uintptr_t)(map->l_addr + value);
}
