// The run's input files, checked before the host starts.
#include "inputs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "elf_precheck.h"
#include "host_runtime.h"
#include "output.h"

namespace exthost {
namespace {

// The descriptor of a regular file that can be read, or -1 and why.
int OpenReadableFile(const std::string& path, std::string* why) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO must not block
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        *why = std::strerror(errno);
    } else {
        *why = NotRegular(st);
    }
    if (why->empty()) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

bool SameFile(const std::string& path, const struct stat& file) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && st.st_dev == file.st_dev &&
           st.st_ino == file.st_ino;
}

std::string RealPath(const std::string& path) {
    char real[PATH_MAX];
    return realpath(path.c_str(), real) != nullptr ? real : "";
}

bool EndsWith(const std::string& text, const char* end) {
    size_t n = std::strlen(end);
    return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

// The entries of a ':'-separated class path as the host's class loader takes them: empty ones
// left out.
std::vector<std::string> ClassPathEntries(const std::string& classPath) {
    std::vector<std::string> entries;
    for (size_t pos = 0; pos <= classPath.size();) {
        size_t end = std::min(classPath.find(':', pos), classPath.size());
        if (end > pos) entries.push_back(classPath.substr(pos, end - pos));
        pos = end + 1;
    }
    return entries;
}

// What the existing file at path is to the class path: one of its entries (the same file), a
// class file anywhere below one of its folders, as a class of a package is, or neither (null).
const char* OnClassPath(const std::string& classPath, const std::string& path,
                        const struct stat& file) {
    std::string real = RealPath(path);
    std::string folder = real.substr(0, real.rfind('/'));
    for (const std::string& entry : ClassPathEntries(classPath)) {
        struct stat st;
        if (stat(entry.c_str(), &st) != 0) continue;
        if (st.st_dev == file.st_dev && st.st_ino == file.st_ino) return "a class path entry";
        std::string top = RealPath(entry);
        if (S_ISDIR(st.st_mode) && EndsWith(real, ".class") && !top.empty() &&
            (folder == top || top == "/" || folder.compare(0, top.size() + 1, top + "/") == 0)) {
            return "a class file on the class path";
        }
    }
    return nullptr;
}

}  // namespace

std::string LibraryPath(const std::string& library) {
    return library.find('/') == std::string::npos ? "./" + library : library;
}

std::string NotRegular(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return "";
    return S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
}

bool IsReadableFile(const std::string& path, std::string* why) {
    int fd = OpenReadableFile(path, why);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

bool IsTextFile(const std::string& path, std::string* why) {
    int fd = OpenReadableFile(path, why);
    if (fd < 0) return false;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 && std::memchr(buffer, '\0', n) == nullptr) {
    }
    if (n < 0) *why = std::strerror(errno);
    if (n > 0) *why = "not a text file (it holds a NUL byte)";
    close(fd);
    return why->empty();
}

bool TraceOverwritesInput(const Args& args, const std::string& libraryPath, std::string* why) {
    struct stat trace;
    if (!args.traceFile || stat(args.traceFile->c_str(), &trace) != 0 || !S_ISREG(trace.st_mode)) {
        return false;
    }
    const std::pair<const char*, std::string> inputs[] = {
        {"the library", libraryPath},
        {"the configuration file", args.config.value_or("")},
        {"the host jar", args.hostJar},
    };
    const char* overwritten = nullptr;
    for (const auto& [what, path] : inputs) {
        if (overwritten == nullptr && SameFile(path, trace)) overwritten = what;
    }
    if (overwritten == nullptr) overwritten = OnClassPath(args.classPath, *args.traceFile, trace);
    if (overwritten != nullptr) {
        *why = std::string("it is ") + overwritten + ", which it would overwrite";
        return true;
    }
    // A library already loaded (the host runtime, the C library): cut short, it is a SIGBUS.
    // The host checks again once the VM has mapped its own.
    char mapping[PATH_MAX];
    int mapped = s3eHostFileMappedAs(args.traceFile->c_str(), mapping, sizeof mapping);
    if (mapped == 0) return false;
    *why = mapped > 0 ? std::string("it is a file the run has mapped (") + mapping +
                            "), which it would overwrite"
                      : std::string("cannot tell whether the run has it mapped (") + mapping + ")";
    return true;
}

Exit CheckInputs(const Args& args, const std::string& libraryPath) {
    std::string why;
    if (args.config && !IsTextFile(*args.config, &why)) {
        return Fail(kBadFile, "cannot read configuration '%s': %s", args.config->c_str(),
                    why.c_str());
    }
    if (TraceOverwritesInput(args, libraryPath, &why)) {
        return Fail(kBadFile, "cannot use trace file %s: %s", args.traceFile->c_str(), why.c_str());
    }
    if (!IsReadableFile(args.hostJar, &why)) {
        return Fail(kHostFailed, "cannot read host jar '%s': %s", args.hostJar.c_str(),
                    why.c_str());
    }
    if (IsUnloadable(libraryPath, &why)) {
        return Fail(kNoLibrary, "cannot load %s: %s", args.library.c_str(), why.c_str());
    }
    return kOk;
}

}  // namespace exthost
