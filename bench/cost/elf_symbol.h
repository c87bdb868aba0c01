/* Functions of a library that it does not export, found by name in the symbol table of its
 * file (or of its symbols file, which has the same addresses). */
#ifndef ZARVO_COST_ELF_SYMBOL_H
#define ZARVO_COST_ELF_SYMBOL_H

#ifdef __cplusplus
extern "C" {
#endif

/* The address of name in the library loaded as handle, from the .symtab of file; NULL when
 * either is not there (the reason on stderr). */
void* elf_hidden_symbol(void* handle, const char* file, const char* name);

#ifdef __cplusplus
}
#endif

#endif
