// The cost benchmark on x86_64: the host build's libraries and their floors in the host runtime
// on the real Java VM, each path run between callgrind's collection switches and dumped apart
// (tools/cost.py runs it under callgrind, reads the dumps and attributes them by object).
// Initialisation hands the class lookup to the OS thread, whose wake-up varies; only the
// library's own part of it is exact.
// Usage: cost_x86 RELEASE DEBUG RELEASE_FLOORS DEBUG_FLOORS CLASSPATH HOST_JAR
#include <dlfcn.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "elf_symbol.h"
#include "host_runtime.h"

namespace {

bool g_clockStopped = false;
time_t g_now = 1703000000;

struct Side {
    void (*registerExt)() = nullptr;
    void (*function)() = nullptr;
    s3eResult (*init)() = nullptr;
    void (*terminate)() = nullptr;
    int32_t (*query)(const char*, int32_t) = nullptr;
    void (*setChannel)(const char*) = nullptr;
    void (*line)(const char*, ...) = nullptr;
};

void* Load(const char* file) {
    void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "cost: cannot load %s: %s\n", file, dlerror());
        std::exit(3);
    }
    return handle;
}

void* Need(void* p, const char* what) {
    if (p == nullptr) {
        std::fprintf(stderr, "cost: no %s\n", what);
        std::exit(3);
    }
    return p;
}

template <typename F>
void Bind(F& f, void* p, const char* what) {
    f = reinterpret_cast<F>(Need(p, what));
}

Side g_lib[2], g_floor[2];  // release, debug

void BindLibrary(int config, void* handle, const char* file) {
    Side& s = g_lib[config];
    Bind(s.registerExt, dlsym(handle, "RegisterExt"), "RegisterExt");
    Bind(s.init, elf_hidden_symbol(handle, file, "_Z27ZarvoMediationExtensionInitv"), "init");
    Bind(s.terminate, elf_hidden_symbol(handle, file, "_Z32ZarvoMediationExtensionTerminatev"),
         "terminate");
    Bind(s.function, elf_hidden_symbol(handle, file, "dummyZarvoMediation"), "the function");
    if (config == 0) return;
    Bind(s.query, elf_hidden_symbol(handle, file, "_Z23IwDebugTraceIsChannelOnPKci"), "query");
    Bind(s.setChannel, elf_hidden_symbol(handle, file, "_Z27IwDebugTraceSetTraceChannelPKc"),
         "set channel");
    Bind(s.line, elf_hidden_symbol(handle, file, "_Z22IwDebugTraceLinePrintfPKcz"), "line");
}

void BindFloors(int config, void* handle) {
    Side& s = g_floor[config];
    Bind(s.registerExt, dlsym(handle, "floor_register"), "floor_register");
    Bind(s.init, dlsym(handle, "floor_init"), "floor_init");
    Bind(s.terminate, dlsym(handle, "floor_terminate"), "floor_terminate");
    Bind(s.function, dlsym(handle, "floor_function"), "floor_function");
    if (config == 0) return;
    Bind(s.query, dlsym(handle, "floor_trace_is_channel_on"), "floor_trace_is_channel_on");
    Bind(s.setChannel, dlsym(handle, "floor_set_trace_channel"), "floor_set_trace_channel");
    Bind(s.line, dlsym(handle, "floor_trace_line"), "floor_trace_line");
}

const char kConfigs[2][8] = {"release", "debug"};

void Phase(const char* side, int config, const char* name, void (*run)(Side&), Side& s) {
    std::printf("phase %s|%s|%s\n", side, kConfigs[config], name);
    std::fflush(stdout);
    CALLGRIND_TOGGLE_COLLECT;
    run(s);
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS;
}

void SetTz(bool set) {
    if (set) {
        setenv("TZ", "Europe/Berlin", 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

const char kChannels[] = "HIT\0M0\0M1";

struct Path {
    const char* name;
    int config;
    void (*setup)(Side&);
    void (*run)(Side&);
};

void None(Side&) {}
void Initialised(Side& s) {
    s.terminate();
    if (s.init() != S3E_RESULT_SUCCESS) std::exit(4);
}
void Cached(Side& s) {
    s.query(kChannels, 1);
}
int g_miss = 0;
void SameSecond(Side& s) {
    SetTz(false);
    s.line(nullptr);
}
void SameSecondTz(Side& s) {
    SetTz(true);
    s.line(nullptr);
}
void NewSecond(Side&) {
    SetTz(false);
    g_now++;
}
void NewSecondTz(Side&) {
    SetTz(true);
    g_now++;
}

const Path kPaths[] = {
    {"RegisterExt", 0, None, [](Side& s) { s.registerExt(); }},
    {"function", 0, Initialised, [](Side& s) { s.function(); }},
    {"channel query, hit", 1, Cached, [](Side& s) { s.query(kChannels, 1); }},
    {"channel query, miss", 1, None,
     [](Side& s) { s.query(kChannels + 4 + 3 * (g_miss++ / 2 % 2), 1); }},
    {"trace line, same second, TZ unset", 1, SameSecond,
     [](Side& s) {
         s.setChannel("ZARVOMEDIATIONEXTENSION");
         s.line("ZARVOMEDIATIONEXTENSION init success");
     }},
    {"trace line, same second, TZ set", 1, SameSecondTz,
     [](Side& s) {
         s.setChannel("ZARVOMEDIATIONEXTENSION");
         s.line("ZARVOMEDIATIONEXTENSION init success");
     }},
    {"trace line, new second, TZ unset", 1, NewSecond,
     [](Side& s) {
         s.setChannel("ZARVOMEDIATIONEXTENSION");
         s.line("ZARVOMEDIATIONEXTENSION init success");
     }},
    {"trace line, new second, TZ set", 1, NewSecondTz,
     [](Side& s) {
         s.setChannel("ZARVOMEDIATIONEXTENSION");
         s.line("ZARVOMEDIATIONEXTENSION init success");
     }},
    {"initialise+terminate", 0, None,
     [](Side& s) {
         s.init();
         s.terminate();
     }},
    {"initialise+terminate", 1, None,
     [](Side& s) {
         s.init();
         s.terminate();
     }},
};

void Application(void*) {
    for (int config = 0; config < 2; config++) g_lib[config].registerExt();
    // The first query since load reads "all"; every path after it runs once unmeasured, so that
    // the VM has resolved and linked what the path meets.
    g_lib[1].query("M7", 1);
    g_floor[1].query("M7", 1);
    g_clockStopped = true;
    s3eDebugSetInt(S3E_DEBUG_TRACE_ENABLED, 0);
    for (const Path& p : kPaths) {
        for (int warm = 0; warm < 2; warm++) {
            Side* sides[2] = {&g_lib[p.config], &g_floor[p.config]};
            for (int side = 0; side < 2; side++) {
                p.setup(*sides[side]);
                if (warm == 0) {
                    p.run(*sides[side]);
                } else {
                    Phase(side == 0 ? "library" : "floor", p.config, p.name, p.run, *sides[side]);
                }
            }
        }
    }
    s3eDebugSetInt(S3E_DEBUG_TRACE_ENABLED, 1);
    g_clockStopped = false;
    for (int config = 0; config < 2; config++) g_lib[config].terminate();
}

}  // namespace

// Takes the place of the C library's time() for the libraries loaded here, so that a trace
// line falls in the second chosen for it.
extern "C" time_t time(time_t* out) {
    time_t now = g_now;
    if (!g_clockStopped) {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        now = ts.tv_sec;
    }
    if (out != nullptr) *out = now;
    return now;
}

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr,
                     "usage: cost_x86 RELEASE DEBUG RELEASE_FLOORS DEBUG_FLOORS CLASSPATH "
                     "HOST_JAR\n");
        return 2;
    }
    for (int config = 0; config < 2; config++) {
        BindLibrary(config, Load(argv[1 + config]), argv[1 + config]);
        BindFloors(config, Load(argv[3 + config]));
    }
    // The interpreter only: a compiler thread would change what a call runs between runs.
    const char* vmOptions[] = {"-Xint", "-XX:+UseSerialGC", "-XX:-UsePerfData"};
    s3eHostOptions options = {};
    options.classPath = argv[5];
    options.hostJar = argv[6];
    options.vmOptions = vmOptions;
    options.vmOptionCount = 3;
    options.localRefLimit = S3E_HOST_DEVICE_LOCAL_REF_LIMIT;
    if (s3eHostStart(&options) != 0) return 4;
    int status = s3eHostRunApplication(Application, nullptr) == 0 ? 0 : 4;
    s3eHostStop();
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return 10;
    return status;
}
