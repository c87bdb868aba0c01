// The run's input files, checked before the host starts.
#include "inputs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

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
    if (overwritten == nullptr) {
        switch (s3eHostClassPathHolds(args.classPath.c_str(), args.traceFile->c_str())) {
            case S3E_HOST_CLASS_PATH_ENTRY:
                overwritten = "a class path entry";
                break;
            case S3E_HOST_CLASS_PATH_CLASS_FILE:
                overwritten = "a class file on the class path";
                break;
            default:
                return false;
        }
    }
    *why = std::string("it is ") + overwritten + ", which it would overwrite";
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
