// The files the process has mapped. One of them cut short or overwritten (a loaded library, a
// file the VM maps) is a SIGBUS at its next page-in: the host never writes to them.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "host_runtime.h"
#include "runtime_internal.h"

namespace host {

Mapped FindMapping(const struct stat& file, std::string* mapping) {
    FILE* maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr) {
        *mapping = std::string("/proc/self/maps: ") + std::strerror(errno);
        return Mapped::kUnknown;
    }
    std::set<std::string> looked;  // a library has a mapping per segment: one stat each
    Mapped found = Mapped::kNo;
    char line[4096 + 256];
    while (found == Mapped::kNo && std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned major = 0, minor = 0;
        uintmax_t inode = 0;
        int pathAt = 0;
        if (std::sscanf(line, "%*x-%*x %*s %*x %x:%x %ju %n", &major, &minor, &inode, &pathAt) <
                3 ||
            pathAt == 0 || inode == 0) {
            continue;
        }
        std::string path(line + pathAt, std::strcspn(line + pathAt, "\n"));
        // The kernel's device and inode, and the file its path names now: on some file systems
        // (overlays, btrfs) stat tells another device than the maps do.
        bool same = makedev(major, minor) == file.st_dev && inode == file.st_ino;
        struct stat st;
        if (!same && looked.insert(path).second && stat(path.c_str(), &st) == 0) {
            same = st.st_dev == file.st_dev && st.st_ino == file.st_ino;
        }
        if (same) {
            *mapping = path;
            found = Mapped::kYes;
        }
    }
    std::fclose(maps);
    return found;
}

}  // namespace host

extern "C" {

int s3eHostFileMappedAs(const char* path, char* mapping, size_t size) {
    struct stat file;
    if (path == nullptr || stat(path, &file) != 0) return 0;
    std::string found;
    host::Mapped mapped = host::FindMapping(file, &found);
    if (mapping != nullptr && size > 0) std::snprintf(mapping, size, "%s", found.c_str());
    return mapped == host::Mapped::kYes ? 1 : mapped == host::Mapped::kNo ? 0 : -1;
}

}  // extern "C"
