// exthost: plays the application. Starts the host runtime on the Java VM, loads an extension
// library, registers it, and drives its lifecycle on the application thread.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host_runtime.h"

#ifndef EXTHOST_DEFAULT_HOST_JAR
#define EXTHOST_DEFAULT_HOST_JAR ""
#endif
#ifndef ZARVO_VERSION
#define ZARVO_VERSION "unknown"
#endif

namespace {

// Exit statuses, one per way a run can fail.
enum Exit {
    kOk = 0,
    kUsage = 2,
    kNoLibrary = 3,
    kNoRegisterExt = 4,
    kNothingRegistered = 5,
    kInitFailed = 6,
    kHostFailed = S3E_HOST_EXIT_HOST_FAILED,  // also set by the host runtime
    kBadFile = 8,                             // --config, --trace-file or the class path
    kLocalRefOverflow = 9,
    kOutputFailed = 10,
};

// What a count may be: far past any real run, well short of overflowing the total of calls.
struct CountRange {
    long min;
    long max;
};
constexpr CountRange kCallsRange = {0, 1000000000000L};
constexpr CountRange kCyclesRange = {1, 1000000L};
constexpr CountRange kLocalRefLimitRange = {0, 1000000L};

struct Args {
    std::string library;
    std::string classPath;
    std::optional<std::string> config;
    std::optional<std::string> traceFile;
    std::string hostJar = EXTHOST_DEFAULT_HOST_JAR;
    long calls = 1;
    long cycles = 1;
    bool countRefs = false;
    long localRefLimit = S3E_HOST_DEVICE_LOCAL_REF_LIMIT;
    int assertAnswer = S3E_HOST_ASSERT_CONTINUE;
    bool checkJni = false;
    bool quiet = false;
    std::vector<std::string> vmOptions;
    std::vector<std::string> probeClasses;
};

void Usage(FILE* out) {
    std::fprintf(out,
                 "usage: exthost [options] LIBRARY.so\n"
                 "  LIBRARY.so                 a path; a bare name is the file in the current\n"
                 "                             folder\n"
                 "  --classpath DIR|JAR[:...]  the application's Java classes\n"
                 "  --config FILE              host configuration ([group] and key=value lines)\n"
                 "  --calls N                  calls of the extension's function 0 (default 1)\n"
                 "  --cycles N                 initialise, call and terminate N times (default 1)\n"
                 "  --count-refs               report the VM's live global references and the\n"
                 "                             resident size after the first and the last cycle\n"
                 "  --local-ref-limit N        live local references allowed on the application\n"
                 "                             thread (default 512, as on a device); the run\n"
                 "                             stops with status 9 past it. 0: no stop. Each one\n"
                 "                             an entry point leaves is reported, the first 512\n"
                 "                             in full, then one line says the rest are left out.\n"
                 "  --trace-file FILE          trace output (default: stderr)\n"
                 "  --assert-answer continue|stop|ignore|ask\n"
                 "  --check-jni                run the VM with -Xcheck:jni\n"
                 "  --vm-option OPTION         a further VM option (repeatable)\n"
                 "  --host-jar JAR             the host's own classes\n"
                 "  --probe-class NAME         look NAME up on the application and OS threads\n"
                 "  --quiet                    exthost prints only its summary; what the\n"
                 "                             extension and its Java classes print is theirs\n"
                 "                             and is left as it is\n"
                 "  --version                  print the version and exit\n"
                 "exit status: 0 success, 2 usage, 3 library cannot be loaded, 4 no usable\n"
                 "RegisterExt, 5 nothing registered, 6 initialisation failed, 7 host runtime did\n"
                 "not start, 8 --config, --trace-file or the class path unusable, 9 local\n"
                 "reference table overflow, 10 output cannot be written\n");
}

void SayStdoutFailed(const char* why) {
    std::fprintf(stderr, "exthost: cannot write standard output: %s\n", why);
}

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
    char text[256];
    va_list list;
    va_start(list, fmt);
    std::vsnprintf(text, sizeof text, fmt, list);
    va_end(list);
    return text;
}

bool IsClosed(int fd) {
    return fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

// A standard descriptor left closed is taken by the next file opened: the trace file would
// become stdout and take the summary. Closed 0 and 2 get /dev/null; a closed stdout leaves the
// run nowhere to write.
bool StandardDescriptorsOpen() {
    for (int fd : {STDIN_FILENO, STDERR_FILENO}) {
        if (!IsClosed(fd)) continue;
        int null = open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
    if (!IsClosed(STDOUT_FILENO)) return true;
    SayStdoutFailed("it is closed");
    return false;
}

// After --help or --version: lost output is a failure, as in a run.
[[noreturn]] void ExitWritten() {
    errno = 0;
    bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
    if (written) std::exit(kOk);
    SayStdoutFailed(std::strerror(errno != 0 ? errno : EIO));
    std::exit(kOutputFailed);
}

// A count as the user wrote it: digits only, within range; anything else is refused by name.
bool ParseCount(const char* option, const char* text, CountRange range, long* out) {
    long value = 0;
    bool ok = *text != '\0';
    for (const char* p = text; ok && *p != '\0'; p++) {
        ok = *p >= '0' && *p <= '9' && value <= (range.max - (*p - '0')) / 10;
        if (ok) value = value * 10 + (*p - '0');
    }
    if (!ok || value < range.min) {
        std::fprintf(stderr, "exthost: %s takes a count from %ld to %ld, not '%s'\n", option,
                     range.min, range.max, text);
        return false;
    }
    *out = value;
    return true;
}

bool ParseArgs(int argc, char** argv, Args* a) {
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "exthost: %s needs a value\n", name);
                return nullptr;
            }
            return argv[++i];
        };
        const char* v = nullptr;
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            ExitWritten();
        } else if (arg == "--version") {
            std::printf("exthost %s\n", ZARVO_VERSION);
            ExitWritten();
        } else if (arg == "--classpath") {
            if ((v = value("--classpath")) == nullptr) return false;
            a->classPath = v;
        } else if (arg == "--config") {
            if ((v = value("--config")) == nullptr) return false;
            a->config = v;
        } else if (arg == "--trace-file") {
            if ((v = value("--trace-file")) == nullptr) return false;
            a->traceFile = v;
        } else if (arg == "--host-jar") {
            if ((v = value("--host-jar")) == nullptr) return false;
            a->hostJar = v;
        } else if (arg == "--vm-option") {
            if ((v = value("--vm-option")) == nullptr) return false;
            a->vmOptions.push_back(v);
        } else if (arg == "--probe-class") {
            if ((v = value("--probe-class")) == nullptr) return false;
            a->probeClasses.push_back(v);
        } else if (arg == "--calls") {
            if ((v = value("--calls")) == nullptr) return false;
            if (!ParseCount("--calls", v, kCallsRange, &a->calls)) return false;
        } else if (arg == "--cycles") {
            if ((v = value("--cycles")) == nullptr) return false;
            if (!ParseCount("--cycles", v, kCyclesRange, &a->cycles)) return false;
        } else if (arg == "--local-ref-limit") {
            if ((v = value("--local-ref-limit")) == nullptr) return false;
            if (!ParseCount("--local-ref-limit", v, kLocalRefLimitRange, &a->localRefLimit))
                return false;
        } else if (arg == "--count-refs") {
            a->countRefs = true;
        } else if (arg == "--assert-answer") {
            if ((v = value("--assert-answer")) == nullptr) return false;
            std::string s = v;
            if (s == "continue") {
                a->assertAnswer = S3E_HOST_ASSERT_CONTINUE;
            } else if (s == "stop") {
                a->assertAnswer = S3E_HOST_ASSERT_STOP;
            } else if (s == "ignore") {
                a->assertAnswer = S3E_HOST_ASSERT_IGNORE;
            } else if (s == "ask") {
                a->assertAnswer = S3E_HOST_ASSERT_ASK;
            } else {
                std::fprintf(stderr,
                             "exthost: --assert-answer takes continue, stop, ignore or ask\n");
                return false;
            }
        } else if (arg == "--check-jni") {
            a->checkJni = true;
        } else if (arg == "--quiet") {
            a->quiet = true;
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "exthost: unknown option %s\n", arg.c_str());
            return false;
        } else if (a->library.empty()) {
            a->library = arg;
        } else {
            std::fprintf(stderr, "exthost: one library at a time (%s)\n", arg.c_str());
            return false;
        }
    }
    if (a->library.empty()) {
        std::fprintf(stderr, "exthost: no extension library given\n");
        return false;
    }
    return true;
}

// The process's resident size, from /proc/self/status.
long ResidentKiB() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::atol(line + 6);
    }
    std::fclose(status);
    return kib;
}

// Whether addr lies in an executable segment of a loaded object: what can be called.
bool IsCode(const void* addr) {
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

// Why a file given by name is no regular file ("" when it is one).
std::string NotRegular(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return "";
    return S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
}

// A file given by name must be a regular file that can be read: its descriptor, or -1 and why.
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

bool IsReadableFile(const std::string& path, std::string* why) {
    int fd = OpenReadableFile(path, why);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

// The configuration is text: a NUL byte says it is some other file given by mistake.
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

using Hex = unsigned long long;

bool Within(const ElfW(Phdr) & inner, const ElfW(Phdr) & outer) {
    return inner.p_vaddr >= outer.p_vaddr && inner.p_memsz <= outer.p_memsz &&
           inner.p_vaddr - outer.p_vaddr <= outer.p_memsz - inner.p_memsz;
}

// What glibc's dlopen trusts in the program headers before checking anything: a LOAD segment
// running past the end of a cut-short file is mapped whole and is a SIGBUS at its first touch;
// a table past the end, no LOAD, a first LOAD that does not map the file's start or a dynamic
// section outside every LOAD is a segfault inside dlopen; another machine's library gets "No
// such file or directory". Anything else wrong with the header is left to dlopen's own words.
bool HasBadHeaders(int fd, off_t size, std::string* why) {
    why->clear();
    constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
    constexpr unsigned char kData =
        __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
    ElfW(Ehdr) header;
    if (pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != kClass ||
        header.e_ident[EI_DATA] != kData) {
        return false;
    }
    if (kMachine != EM_NONE && header.e_machine != kMachine) {
        *why = Format("it is built for another machine (e_machine %u, this host runs %u)",
                      header.e_machine, kMachine);
        return true;
    }
    if (header.e_phentsize != sizeof(ElfW(Phdr))) return false;
    auto fileSize = static_cast<ElfW(Off)>(size);
    ElfW(Off) tableSize = ElfW(Off){header.e_phnum} * sizeof(ElfW(Phdr));
    if (header.e_phoff > fileSize || tableSize > fileSize - header.e_phoff) {
        *why = Format(
            "its program headers run past the end of the file (e_phoff 0x%llx, e_phnum %u of "
            "%zu bytes; the file has %lld bytes)",
            static_cast<Hex>(header.e_phoff), header.e_phnum, sizeof(ElfW(Phdr)),
            static_cast<long long>(size));
        return true;
    }
    std::vector<ElfW(Phdr)> table(header.e_phnum);
    if (pread(fd, table.data(), tableSize, static_cast<off_t>(header.e_phoff)) !=
        static_cast<ssize_t>(tableSize)) {
        return false;
    }
    const ElfW(Phdr)* lowest = nullptr;
    const ElfW(Phdr)* dynamic = nullptr;
    for (const ElfW(Phdr) & ph : table) {
        if (ph.p_type == PT_DYNAMIC) dynamic = &ph;
        if (ph.p_type != PT_LOAD) continue;
        if (ph.p_offset > fileSize || ph.p_filesz > fileSize - ph.p_offset) {
            *why = Format(
                "it is cut short: its LOAD segment at offset 0x%llx (0x%llx bytes) runs past "
                "the end of the file (%lld bytes)",
                static_cast<Hex>(ph.p_offset), static_cast<Hex>(ph.p_filesz),
                static_cast<long long>(size));
            return true;
        }
        if (lowest == nullptr || ph.p_vaddr < lowest->p_vaddr) lowest = &ph;
    }
    auto pageMask = static_cast<ElfW(Off)>(sysconf(_SC_PAGESIZE) - 1);
    if (lowest == nullptr) {
        *why = "it has no LOAD segment (no program header of p_type PT_LOAD)";
    } else if ((lowest->p_offset & ~pageMask) != 0) {
        *why = Format(
            "its lowest LOAD segment does not map the start of the file (p_vaddr 0x%llx, "
            "p_offset 0x%llx)",
            static_cast<Hex>(lowest->p_vaddr), static_cast<Hex>(lowest->p_offset));
    } else if (dynamic != nullptr &&
               std::none_of(table.begin(), table.end(), [&](const ElfW(Phdr) & ph) {
                   return ph.p_type == PT_LOAD && Within(*dynamic, ph);
               })) {
        *why = Format(
            "its DYNAMIC segment lies outside every LOAD segment (p_vaddr 0x%llx, p_memsz "
            "0x%llx)",
            static_cast<Hex>(dynamic->p_vaddr), static_cast<Hex>(dynamic->p_memsz));
    }
    return !why->empty();
}

// What dlopen cannot be given: a FIFO blocks it, program headers it trusts (above) crash it,
// and no other file that is not regular is a library. A file that is not there, a folder, or a
// file that is no shared object is left to dlopen's own words.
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

// The trace file is opened for writing and truncated: it must be none of the run's inputs.
bool TraceOverwritesInput(const Args& a, const std::string& library, std::string* why) {
    struct stat trace;
    if (!a.traceFile || stat(a.traceFile->c_str(), &trace) != 0 || !S_ISREG(trace.st_mode)) {
        return false;
    }
    const std::pair<const char*, std::string> inputs[] = {
        {"the library", library},
        {"the configuration file", a.config.value_or("")},
        {"the host jar", a.hostJar},
    };
    auto overwrites = [why](const char* what) {
        *why = std::string("it is ") + what + ", which it would overwrite";
        return true;
    };
    for (const auto& [what, path] : inputs) {
        struct stat st;
        if (!path.empty() && stat(path.c_str(), &st) == 0 && st.st_dev == trace.st_dev &&
            st.st_ino == trace.st_ino) {
            return overwrites(what);
        }
    }
    switch (s3eHostClassPathHolds(a.classPath.c_str(), a.traceFile->c_str())) {
        case S3E_HOST_CLASS_PATH_ENTRY:
            return overwrites("a class path entry");
        case S3E_HOST_CLASS_PATH_CLASS_FILE:
            return overwrites("a class file on the class path");
        default:
            return false;
    }
}

struct App {
    const Args* args;
    void (*registerExt)();
    int exit;
    bool stdoutIsPipe;
    bool pipeClosed;  // a reader of stdout or of the trace file went away: end quietly
};

// Our own writes to stdout; a failed one ends the run.
std::atomic<int> g_stdoutError{0};

void PrintV(const char* fmt, va_list list) {
    errno = 0;
    bool written = std::vprintf(fmt, list) >= 0;
    written = std::fflush(stdout) == 0 && written;  // keep order with the Java side's output
    if (!written && g_stdoutError == 0) g_stdoutError = errno != 0 ? errno : EIO;
}

void Print(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Print(const char* fmt, ...) {
    va_list list;
    va_start(list, fmt);
    PrintV(fmt, list);
    va_end(list);
}

// What exthost says of the run, left out with --quiet.
void Say(const App& app, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Say(const App& app, const char* fmt, ...) {
    if (app.args->quiet) return;
    va_list list;
    va_start(list, fmt);
    PrintV(fmt, list);
    va_end(list);
}

// A pipe whose reader has gone shows an error on poll, before anything is written to it.
bool ReaderGone(int fd) {
    pollfd p = {fd, 0, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0;
}

// Whether the run can go on writing: a failed write to either output ends it with a line
// saying so; a closed pipe ends it quietly.
bool OutputsOk(App& app, bool pollPipe = true) {
    if (app.pipeClosed || app.exit == kOutputFailed) return false;  // said once
    int traceError = s3eHostTraceWriteError();
    int stdoutError = g_stdoutError;
    if (traceError == 0 && stdoutError == 0) {
        if (!(pollPipe && app.stdoutIsPipe && ReaderGone(STDOUT_FILENO))) return true;
        app.pipeClosed = true;
    } else if (traceError == EPIPE || stdoutError == EPIPE) {
        app.pipeClosed = true;
    } else if (traceError != 0) {
        std::fprintf(stderr, "exthost: cannot write the trace file %s: %s\n",
                     app.args->traceFile->c_str(), std::strerror(traceError));
        app.exit = kOutputFailed;
    } else {
        SayStdoutFailed(std::strerror(stdoutError));
        app.exit = kOutputFailed;
    }
    return false;
}

// After each entry point: reports what it left behind, and tells whether the run goes on.
bool AfterEntryPoint(App& app, const char* entryPoint, bool pollPipe = true) {
    s3eHostCheckPendingException(entryPoint);
    s3eHostCheckLocalRefs(entryPoint);
    return OutputsOk(app, pollPipe);
}

// The application: runs on the host's application thread.
void Application(void* p) {
    App& app = *static_cast<App*>(p);
    const Args& args = *app.args;

    for (const std::string& name : args.probeClasses) {
        int here = s3eHostFindClassHere(name.c_str());
        int os = s3eHostFindClassOnOsThread(name.c_str());
        Print("probe %s: application thread %s, OS thread %s\n", name.c_str(),
              here ? "found" : "not found", os ? "found" : "not found");
    }

    app.registerExt();
    if (!AfterEntryPoint(app, "RegisterExt")) return;
    if (s3eHostRegistrationCount() == 0) {
        std::fprintf(stderr, "exthost: %s registered no extension\n", args.library.c_str());
        app.exit = kNothingRegistered;
        return;
    }
    s3eHostRegistration reg;
    s3eHostGetRegistration(0, &reg);
    if (s3eHostRegistrationCount() > 1) {
        std::fprintf(stderr, "exthost: %d registrations; driving the first\n",
                     s3eHostRegistrationCount());
    }
    std::string flags;
    for (int i = 0; i < reg.funcCount; i++) flags += (i ? ", " : "") + std::to_string(reg.flags[i]);
    Say(app, "registered \"%s\": %d function(s), table %d bytes, flags [%s]\n", reg.name,
        reg.funcCount, reg.funcsSize, flags.c_str());
    // Initialise looks the class up by this name: a FIFO in its place would block the VM.
    if (s3eHostCheckClassPath(args.classPath.c_str(), reg.name)) {
        app.exit = kBadFile;
        return;
    }

    long calls = 0;
    double ms = 0;
    long refsFirst = 0, refsLast = 0, rssFirst = 0, rssLast = 0;
    for (long cycle = 0; cycle < args.cycles; cycle++) {
        s3eResult result = reg.init != nullptr ? reg.init() : S3E_RESULT_SUCCESS;
        bool goOn = AfterEntryPoint(app, "initialise");
        if (cycle == 0 || result != S3E_RESULT_SUCCESS) {
            Say(app, "init: %d (%s)\n", static_cast<int>(result),
                result == S3E_RESULT_SUCCESS ? "success" : "error");
        }
        if (result != S3E_RESULT_SUCCESS) {
            const char* error = s3eHostErrorString();
            std::fprintf(stderr, "exthost: initialisation of \"%s\" failed%s%s\n", reg.name,
                         *error ? ": " : "", error);
            // The usual cause: the application's class, which carries the extension's name, is
            // not where the class path says.
            s3eHostExplainClassPath(args.classPath.c_str(), reg.name);
            if (app.exit == kOk) app.exit = kInitFailed;
            return;
        }

        auto started = std::chrono::steady_clock::now();
        if (goOn && reg.funcCount > 0) {
            auto function = reinterpret_cast<void (*)()>(reg.funcs[0]);
            for (long i = 0; i < args.calls && goOn; i++, calls++) {
                function();
                // A poll per call would cost as much as the call: every 256th is early enough.
                goOn = AfterEntryPoint(app, "function 0", (i & 255) == 0);
            }
        }
        ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                  .count();
        // Initialised, so terminated, even when the run ends here.
        if (reg.terminate != nullptr) reg.terminate();
        goOn = AfterEntryPoint(app, "terminate") && goOn;
        if (!goOn) return;
        if (cycle == 0) {
            refsFirst = s3eHostLiveGlobalRefs();
            rssFirst = ResidentKiB();
        }
        refsLast = s3eHostLiveGlobalRefs();
        rssLast = ResidentKiB();
    }
    Say(app, "terminated\n");
    Print("summary: %ld call(s) of \"%s\" function 0 in %ld cycle(s), %.3f ms (%.3f us per call)\n",
          calls, reg.name, args.cycles, ms,
          calls > 0 ? ms * 1000.0 / static_cast<double>(calls) : 0.0);
    if (args.countRefs) {
        Print(
            "memory: global refs %ld after the first cycle, %ld after the last; resident "
            "%ld KiB after the first cycle, %ld KiB after the last\n",
            refsFirst, refsLast, rssFirst, rssLast);
    }
    OutputsOk(app);
}

// Ends as command line tools do when their reader has gone: by SIGPIPE, saying nothing.
[[noreturn]] void EndByClosedPipe() {
    signal(SIGPIPE, SIG_DFL);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &pipe, nullptr);
    raise(SIGPIPE);
    _exit(128 + SIGPIPE);
}

}  // namespace

int main(int argc, char** argv) {
    if (!StandardDescriptorsOpen()) return kOutputFailed;
    Args args;
    if (!ParseArgs(argc, argv, &args)) {
        Usage(stderr);
        return kUsage;
    }
    std::string why;
    if (args.config && !IsTextFile(*args.config, &why)) {
        std::fprintf(stderr, "exthost: cannot read configuration '%s': %s\n", args.config->c_str(),
                     why.c_str());
        return kBadFile;
    }
    // A path, never a name for the system's library search.
    std::string path =
        args.library.find('/') == std::string::npos ? "./" + args.library : args.library;
    if (TraceOverwritesInput(args, path, &why)) {
        std::fprintf(stderr, "exthost: cannot use trace file %s: %s\n", args.traceFile->c_str(),
                     why.c_str());
        return kBadFile;
    }
    if (!IsReadableFile(args.hostJar, &why)) {
        std::fprintf(stderr, "exthost: cannot read host jar '%s': %s\n", args.hostJar.c_str(),
                     why.c_str());
        return kHostFailed;
    }
    if (IsUnloadable(path, &why)) {
        std::fprintf(stderr, "exthost: cannot load %s: %s\n", args.library.c_str(), why.c_str());
        return kNoLibrary;
    }
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "exthost: cannot load %s: %s\n", args.library.c_str(), dlerror());
        return kNoLibrary;
    }
    void* registerExt = dlsym(library, "RegisterExt");
    if (registerExt == nullptr || !IsCode(registerExt)) {
        std::fprintf(stderr, "exthost: %s has no RegisterExt%s\n", args.library.c_str(),
                     registerExt != nullptr ? " function (the symbol is not in an executable "
                                              "segment)"
                                            : "");
        dlclose(library);
        return kNoRegisterExt;
    }

    std::vector<const char*> vmOptions;
    for (const std::string& o : args.vmOptions) vmOptions.push_back(o.c_str());
    s3eHostOptions options = {};
    options.classPath = args.classPath.c_str();
    options.hostJar = args.hostJar.c_str();
    options.configFile = args.config ? args.config->c_str() : nullptr;
    options.traceFile = args.traceFile ? args.traceFile->c_str() : nullptr;
    options.assertAnswer = static_cast<s3eHostAssertAnswer>(args.assertAnswer);
    options.checkJni = args.checkJni;
    options.vmOptions = vmOptions.data();
    options.vmOptionCount = static_cast<int>(vmOptions.size());
    options.countGlobalRefs = args.countRefs;
    options.localRefLimit = args.localRefLimit;
    // The device aborts the application; the run ends with a status of its own, the host's
    // outputs already flushed.
    options.localRefLimitPassed = [] {
        std::fflush(stdout);
        _exit(kLocalRefOverflow);
    };
    int started = s3eHostStart(&options);
    // The runtime said why.
    if (started == S3E_HOST_START_TRACE_FILE || started == S3E_HOST_START_CLASS_PATH) {
        return kBadFile;
    }
    if (started != 0) return kHostFailed;

    struct stat out;
    App app = {&args, reinterpret_cast<void (*)()>(registerExt), kOk,
               fstat(STDOUT_FILENO, &out) == 0 && (S_ISFIFO(out.st_mode) || S_ISSOCK(out.st_mode)),
               false};
    if (s3eHostRunApplication(&Application, &app) != 0) app.exit = kHostFailed;
    s3eHostStop();
    if (app.pipeClosed) EndByClosedPipe();
    return app.exit;
}
