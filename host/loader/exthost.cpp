// exthost: plays the application. Starts the host runtime on the Java VM, loads an extension
// library, registers it, and drives its lifecycle on the application thread.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_runtime.h"

#ifndef EXTHOST_DEFAULT_HOST_JAR
#define EXTHOST_DEFAULT_HOST_JAR ""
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
    kHostFailed = 7,
    kBadConfig = 8,
    kLocalRefOverflow = 9,
};

struct Args {
    std::string library;
    std::string classPath;
    std::string config;
    std::string traceFile;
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
                 "  --classpath DIR|JAR[:...]  the application's Java classes\n"
                 "  --config FILE              host configuration ([group] and key=value lines)\n"
                 "  --calls N                  calls of the extension's function 0 (default 1)\n"
                 "  --cycles N                 initialise, call and terminate N times (default 1)\n"
                 "  --count-refs               report the VM's live global references and the\n"
                 "                             resident size after the first and the last cycle\n"
                 "  --local-ref-limit N        live local references allowed on the application\n"
                 "                             thread (default 512, as on a device; 0: no\n"
                 "                             limit); the run stops with status 9 past it.\n"
                 "                             Each one an entry point leaves is reported.\n"
                 "  --trace-file FILE          trace output (default: stderr)\n"
                 "  --assert-answer continue|stop|ignore|ask\n"
                 "  --check-jni                run the VM with -Xcheck:jni\n"
                 "  --vm-option OPTION         a further VM option (repeatable)\n"
                 "  --host-jar JAR             the host's own classes\n"
                 "  --probe-class NAME         look NAME up on the application and OS threads\n"
                 "  --quiet                    print only the summary\n");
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
            std::exit(kOk);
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
            char* end = nullptr;
            a->calls = std::strtol(v, &end, 10);
            if (*v == '\0' || *end != '\0' || a->calls < 0) {
                std::fprintf(stderr, "exthost: --calls takes a count, not '%s'\n", v);
                return false;
            }
        } else if (arg == "--cycles") {
            if ((v = value("--cycles")) == nullptr) return false;
            char* end = nullptr;
            a->cycles = std::strtol(v, &end, 10);
            if (*v == '\0' || *end != '\0' || a->cycles < 1) {
                std::fprintf(stderr, "exthost: --cycles takes a count of at least 1, not '%s'\n",
                             v);
                return false;
            }
        } else if (arg == "--local-ref-limit") {
            if ((v = value("--local-ref-limit")) == nullptr) return false;
            char* end = nullptr;
            a->localRefLimit = std::strtol(v, &end, 10);
            if (*v == '\0' || *end != '\0' || a->localRefLimit < 0) {
                std::fprintf(stderr, "exthost: --local-ref-limit takes a count, not '%s'\n", v);
                return false;
            }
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

void* FindClassOnOsThread(void* name) {
    return reinterpret_cast<void*>(
        static_cast<intptr_t>(s3eHostFindClassHere(static_cast<const char*>(name))));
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

struct App {
    const Args* args;
    void* library;
    int exit;
};

void Say(const App& app, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Say(const App& app, const char* fmt, ...) {
    if (app.args->quiet) return;
    va_list list;
    va_start(list, fmt);
    std::vprintf(fmt, list);
    va_end(list);
    std::fflush(stdout);  // keep order with the Java side's output
}

// The application: runs on the host's application thread.
void Application(void* p) {
    App& app = *static_cast<App*>(p);
    const Args& args = *app.args;

    for (const std::string& name : args.probeClasses) {
        int here = s3eHostFindClassHere(name.c_str());
        void* os = s3eHostRunOnOS(
            reinterpret_cast<s3eEdkThreadFunc>(reinterpret_cast<void (*)()>(&FindClassOnOsThread)),
            1, name.c_str());
        std::printf("probe %s: application thread %s, OS thread %s\n", name.c_str(),
                    here ? "found" : "not found", os != nullptr ? "found" : "not found");
        std::fflush(stdout);
    }

    auto registerExt = reinterpret_cast<void (*)()>(dlsym(app.library, "RegisterExt"));
    if (registerExt == nullptr) {
        std::fprintf(stderr, "exthost: %s has no RegisterExt\n", args.library.c_str());
        app.exit = kNoRegisterExt;
        return;
    }
    registerExt();
    s3eHostCheckLocalRefs("RegisterExt");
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

    long calls = 0;
    double ms = 0;
    long refsFirst = 0, refsLast = 0, rssFirst = 0, rssLast = 0;
    for (long cycle = 0; cycle < args.cycles; cycle++) {
        s3eResult result = reg.init != nullptr ? reg.init() : S3E_RESULT_SUCCESS;
        s3eHostCheckLocalRefs("initialise");
        if (cycle == 0 || result != S3E_RESULT_SUCCESS) {
            Say(app, "init: %d (%s)\n", static_cast<int>(result),
                result == S3E_RESULT_SUCCESS ? "success" : "error");
        }
        if (result != S3E_RESULT_SUCCESS) {
            const char* error = s3eHostErrorString();
            std::fprintf(stderr, "exthost: initialisation of \"%s\" failed%s%s\n", reg.name,
                         *error ? ": " : "", error);
            app.exit = kInitFailed;
            return;
        }

        auto started = std::chrono::steady_clock::now();
        if (reg.funcCount > 0) {
            auto function = reinterpret_cast<void (*)()>(reg.funcs[0]);
            for (long i = 0; i < args.calls; i++, calls++) {
                function();
                s3eHostCheckLocalRefs("function 0");
            }
        }
        ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                  .count();
        if (reg.terminate != nullptr) reg.terminate();
        s3eHostCheckLocalRefs("terminate");
        if (cycle == 0) {
            refsFirst = s3eHostLiveGlobalRefs();
            rssFirst = ResidentKiB();
        }
        refsLast = s3eHostLiveGlobalRefs();
        rssLast = ResidentKiB();
    }
    Say(app, "terminated\n");
    std::printf(
        "summary: %ld call(s) of \"%s\" function 0 in %ld cycle(s), %.3f ms (%.3f us per "
        "call)\n",
        calls, reg.name, args.cycles, ms,
        calls > 0 ? ms * 1000.0 / static_cast<double>(calls) : 0.0);
    if (args.countRefs) {
        std::printf(
            "memory: global refs %ld after the first cycle, %ld after the last; resident "
            "%ld KiB after the first cycle, %ld KiB after the last\n",
            refsFirst, refsLast, rssFirst, rssLast);
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Args args;
    if (!ParseArgs(argc, argv, &args)) {
        Usage(stderr);
        return kUsage;
    }
    if (!args.config.empty() && access(args.config.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "exthost: cannot read configuration %s: %s\n", args.config.c_str(),
                     std::strerror(errno));
        return kBadConfig;
    }
    void* library = dlopen(args.library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "exthost: cannot load %s: %s\n", args.library.c_str(), dlerror());
        return kNoLibrary;
    }
    if (dlsym(library, "RegisterExt") == nullptr) {
        std::fprintf(stderr, "exthost: %s has no RegisterExt\n", args.library.c_str());
        dlclose(library);
        return kNoRegisterExt;
    }

    std::vector<const char*> vmOptions;
    for (const std::string& o : args.vmOptions) vmOptions.push_back(o.c_str());
    s3eHostOptions options = {};
    options.classPath = args.classPath.c_str();
    options.hostJar = args.hostJar.c_str();
    options.configFile = args.config.empty() ? nullptr : args.config.c_str();
    options.traceFile = args.traceFile.empty() ? nullptr : args.traceFile.c_str();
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
    if (s3eHostStart(&options) != 0) {
        std::fprintf(stderr, "exthost: the host runtime did not start\n");
        return kHostFailed;
    }

    App app = {&args, library, kOk};
    if (s3eHostRunApplication(&Application, &app) != 0) app.exit = kHostFailed;
    s3eHostStop();
    return app.exit;
}
