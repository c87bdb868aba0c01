// The application's class path as the host loader is given it: ':'-separated folders and jars.
// What the VM would hang on is refused before it looks; why a class was not found is explained.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host_runtime.h"
#include "runtime_internal.h"

namespace {

bool IsEmptyFolder(const char* path) {
    DIR* dir = opendir(path);
    if (dir == nullptr) return false;
    bool empty = true;
    while (struct dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) empty = false;
    }
    closedir(dir);
    return empty;
}

// Why the class loader cannot read entry ("" when it can): a folder is listed, a jar opened.
std::string CannotRead(const std::string& entry, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) {
        DIR* dir = opendir(entry.c_str());
        if (dir == nullptr) return std::strerror(errno);
        closedir(dir);
        return "";
    }
    int fd = open(entry.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::strerror(errno);
    close(fd);
    return "";
}

}  // namespace

namespace host {

std::vector<std::string> SplitClassPath(const char* path) {
    std::vector<std::string> out;
    if (path == nullptr) return out;
    std::string all(path);
    size_t pos = 0;
    while (pos <= all.size()) {
        size_t end = all.find(':', pos);
        if (end == std::string::npos) end = all.size();
        if (end > pos) out.push_back(all.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

}  // namespace host

extern "C" {

int s3eHostCheckClassPath(const char* classPath, const char* className) {
    for (const std::string& entry : host::SplitClassPath(classPath)) {
        struct stat st;
        if (stat(entry.c_str(), &st) != 0) continue;  // the explanation's, if the class is missed
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "s3e: class path entry %s is not a regular file or a folder\n",
                         entry.c_str());
            return 1;
        }
        if (className == nullptr || !S_ISDIR(st.st_mode)) continue;
        std::string classFile = entry + "/" + className + ".class";
        if (stat(classFile.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            std::fprintf(stderr, "s3e: class file %s on the class path is not a regular file\n",
                         classFile.c_str());
            return 1;
        }
    }
    return 0;
}

int s3eHostExplainClassPath(const char* classPath, const char* className) {
    std::vector<std::string> entries = host::SplitClassPath(classPath);
    if (entries.empty()) {
        std::fprintf(stderr, "s3e: the application's class path is empty\n");
        return 1;
    }
    int said = 0;
    for (const std::string& entry : entries) {
        struct stat st;
        std::string why;
        if (stat(entry.c_str(), &st) != 0) {
            if (errno == ENOENT) {
                std::fprintf(stderr, "s3e: class path entry %s does not exist\n", entry.c_str());
            } else {
                std::fprintf(stderr, "s3e: class path entry %s cannot be reached: %s\n",
                             entry.c_str(), std::strerror(errno));
            }
            said++;
        } else if (!(why = CannotRead(entry, st)).empty()) {
            std::fprintf(stderr, "s3e: class path entry %s cannot be read: %s\n", entry.c_str(),
                         why.c_str());
            said++;
        } else if (S_ISDIR(st.st_mode) && IsEmptyFolder(entry.c_str())) {
            std::fprintf(stderr, "s3e: class path entry %s is an empty folder\n", entry.c_str());
            said++;
        } else if (S_ISREG(st.st_mode) && !(why = host::WhyNotAJar(entry)).empty()) {
            // The class loader passes over such an entry without a word.
            std::fprintf(stderr, "s3e: class path entry %s cannot be read as a jar: %s\n",
                         entry.c_str(), why.c_str());
            said++;
        }
    }
    // Every entry is there: then why the lookups the extension made failed, or, when it made
    // none that failed, whether the class of its name is on the class path.
    if (said == 0) said += host::ExplainLookups(classPath);
    if (said == 0 && className != nullptr && host::Vm() != nullptr &&
        !s3eHostFindClassOnOsThread(className)) {
        // Named as Java names it: com.example.Name.
        std::string name = className;
        std::replace(name.begin(), name.end(), '/', '.');
        std::fprintf(stderr, "s3e: class %s is not on the class path %s\n", name.c_str(),
                     classPath);
        said++;
    }
    return said;
}

}  // extern "C"
