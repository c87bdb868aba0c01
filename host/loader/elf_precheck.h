// What the system's loader must not be given, read from the library's ELF headers before
// dlopen; and, once loaded, whether a symbol is code.
#ifndef EXTHOST_ELF_PRECHECK_H
#define EXTHOST_ELF_PRECHECK_H

#include <string>

namespace exthost {

// What dlopen cannot be given: a FIFO blocks it, program headers it trusts crash it, and no
// other file that is not regular is a library; then true and why. A file that is not there, a
// folder, or a file that is no shared object is left to dlopen's own words.
bool IsUnloadable(const std::string& path, std::string* why);

}  // namespace exthost

#endif
