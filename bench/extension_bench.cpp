// Speed of the library's paths, each measured beside its reference in the same repetition:
// one benchmark per pair runs short blocks of the figure and of the reference in turn (their
// order swapped every iteration), so that whatever the machine does meanwhile falls on both.
// Each reports figure_ns, reference_ns (real time per operation) and their ratio.
//   extension call        vs raw GetEnv + CallVoidMethod + ExceptionCheck, the same with the
//                         library's ExceptionOccurred, and a cached env;
//   trace channel query   vs std::unordered_map lookup, and an uncached configuration read;
//   one trace line        vs its floor (the bare composition of the same line), and spdlog
//                         formatting the same line to a null sink, TZ set and unset;
//   initialise+terminate  vs the same JNI sequence written out here (release and debug
//                         library), and the host's bare OS-thread round trip.
// Runs inside the Linux host runtime on the real VM, on its application thread. The
// application thread and the OS thread each get a core of their own from the process's allowed
// set, the VM's other threads the rest (--no-pin leaves the scheduler to place them).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <dlfcn.h>
#include <jni.h>
#include <sched.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "IwDebug.h"
#include "elf_symbol.h"
#include "host_runtime.h"

namespace {

struct Extension {
    void (*function)() = nullptr;
    s3eEdkInitFunc init = nullptr;
    s3eEdkTerminateFunc terminate = nullptr;
};
Extension g_ext;       // the release library
Extension g_debugExt;  // the debug library

// The debug facility of the debug library as built (its functions are not exported: found in
// the file's symbol table), not a copy compiled into the benchmark with flags of its own.
struct DebugFacility {
    int32_t (*traceIsChannelOn)(const char*, int32_t) = nullptr;
    void (*traceSetTraceChannel)(const char*) = nullptr;
    void (*traceLinePrintf)(const char*, ...) = nullptr;
};
DebugFacility g_debug;

bool BindDebugFacility(void* library, const char* file) {
    g_debug.traceIsChannelOn = reinterpret_cast<int32_t (*)(const char*, int32_t)>(
        elf_hidden_symbol(library, file, "_Z23IwDebugTraceIsChannelOnPKci"));
    g_debug.traceSetTraceChannel = reinterpret_cast<void (*)(const char*)>(
        elf_hidden_symbol(library, file, "_Z27IwDebugTraceSetTraceChannelPKc"));
    g_debug.traceLinePrintf = reinterpret_cast<void (*)(const char*, ...)>(
        elf_hidden_symbol(library, file, "_Z22IwDebugTraceLinePrintfPKcz"));
    return g_debug.traceIsChannelOn != nullptr && g_debug.traceSetTraceChannel != nullptr &&
           g_debug.traceLinePrintf != nullptr;
}

JavaVM* Vm() {
    return static_cast<JavaVM*>(s3eEdkJNIGetVM());
}

JNIEnv* Env() {
    JNIEnv* env = nullptr;
    Vm()->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_2);
    return env;
}

void* RunOnOs(void* (*func)(void*), void* arg) {
    return s3eHostRunOnOS(reinterpret_cast<s3eEdkThreadFunc>(reinterpret_cast<void (*)()>(func)), 1,
                          arg);
}

// ---- Threads on fixed cores ----------------------------------------------------------------

struct Cores {
    bool pinned = false;
    int app = -1;
    int os = -1;
    cpu_set_t allowed;  // the process's
    cpu_set_t rest;     // the VM's other threads
    pid_t appTid = 0;
    pid_t osTid = 0;
};
Cores g_cores;

std::string CpuList(const cpu_set_t& set) {
    std::string list;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
        if (!CPU_ISSET(cpu, &set)) continue;
        int last = cpu;
        while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) last++;
        if (!list.empty()) list += ",";
        list += std::to_string(cpu);
        if (last > cpu) list += "-" + std::to_string(last);
        cpu = last;
    }
    return list;
}

// Chooses from the CPUs the process may use (so taskset still confines the run): the last two
// for the application thread and the OS thread, the others for the rest of the VM.
bool PlanCores() {
    cpu_set_t& allowed = g_cores.allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) {
        return false;
    }
    g_cores.rest = allowed;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && g_cores.os < 0; cpu--) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        (g_cores.app < 0 ? g_cores.app : g_cores.os) = cpu;
    }
    // With only two, the other threads share them rather than have none.
    if (CPU_COUNT(&allowed) > 2) {
        CPU_CLR(g_cores.app, &g_cores.rest);
        CPU_CLR(g_cores.os, &g_cores.rest);
    }
    return true;
}

bool PinThread(pid_t tid, int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return sched_setaffinity(tid, sizeof one, &one) == 0;
}

void* PinOsThread(void*) {
    g_cores.osTid = gettid();
    return reinterpret_cast<void*>(PinThread(0, g_cores.os) ? 1 : 0);
}

// The VM starts threads of its own (compiler, GC, ...) at any time: each pair moves whatever is
// there off the two cores first.
void KeepOthersAway() {
    if (!g_cores.pinned) return;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return;
    while (dirent* entry = readdir(dir)) {
        pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (tid <= 0 || tid == g_cores.appTid || tid == g_cores.osTid) continue;
        sched_setaffinity(tid, sizeof g_cores.rest, &g_cores.rest);  // it may have ended
    }
    closedir(dir);
}

// Called on the application thread, with the OS thread running.
std::string PinThreads() {
    if (!PlanCores()) return "not pinned: fewer than two CPUs allowed";
    g_cores.appTid = gettid();
    if (!PinThread(0, g_cores.app) || RunOnOs(&PinOsThread, nullptr) == nullptr) {
        sched_setaffinity(0, sizeof g_cores.allowed, &g_cores.allowed);
        return "not pinned: sched_setaffinity refused";
    }
    g_cores.pinned = true;
    KeepOthersAway();
    return "application thread on CPU " + std::to_string(g_cores.app) + ", OS thread on CPU " +
           std::to_string(g_cores.os) + ", the VM's other threads on " + CpuList(g_cores.rest);
}

// ---- Measured operations -------------------------------------------------------------------

// One side of a pair: run(n) does the operation n times.
struct Op {
    std::function<void()> setUp;
    std::function<void(size_t)> run;
    std::function<void()> tearDown;
};

using Clock = std::chrono::steady_clock;

// One iteration runs a block of each side, first the one then the other, swapping the order
// every iteration so that neither always follows the same thing.
void RunPair(benchmark::State& state, const Op& figure, const Op& reference, size_t block) {
    KeepOthersAway();
    if (figure.setUp) figure.setUp();
    if (reference.setUp) reference.setUp();
    figure.run(block);  // warm both before timing
    reference.run(block);
    double figureNs = 0;
    double referenceNs = 0;
    bool figureFirst = true;
    for (auto _ : state) {
        const Op& first = figureFirst ? figure : reference;
        const Op& second = figureFirst ? reference : figure;
        auto t0 = Clock::now();
        first.run(block);
        auto t1 = Clock::now();
        second.run(block);
        auto t2 = Clock::now();
        double a = std::chrono::duration<double, std::nano>(t1 - t0).count();
        double b = std::chrono::duration<double, std::nano>(t2 - t1).count();
        figureNs += figureFirst ? a : b;
        referenceNs += figureFirst ? b : a;
        figureFirst = !figureFirst;
    }
    if (reference.tearDown) reference.tearDown();
    if (figure.tearDown) figure.tearDown();
    double ops = static_cast<double>(state.iterations()) * static_cast<double>(block);
    state.counters["figure_ns"] = figureNs / ops;
    state.counters["reference_ns"] = referenceNs / ops;
    state.counters["ratio"] = figureNs / referenceNs;
}

void Pair(const char* name, Op figure, Op reference, size_t block) {
    benchmark::RegisterBenchmark(name, [=](benchmark::State& state) {
        RunPair(state, figure, reference, block);
    })->UseRealTime();
}

void* FindClassGlobal(void* name) {
    JNIEnv* env = Env();
    jclass local = env->FindClass(static_cast<const char*>(name));
    if (local == nullptr) {
        env->ExceptionClear();
        return nullptr;
    }
    void* global = env->NewGlobalRef(local);
    env->DeleteLocalRef(local);
    return global;
}

// ---- Extension call ------------------------------------------------------------------------

Op ExtensionCall() {
    return {[] {
                if (g_ext.init() != S3E_RESULT_SUCCESS) std::abort();
            },
            [](size_t n) {
                for (size_t i = 0; i < n; i++) g_ext.function();
            },
            [] { g_ext.terminate(); }};
}

// The same class and method as the extension's object, for the raw references.
struct Raw {
    jobject obj = nullptr;
    jmethodID method = nullptr;
};
Raw g_raw;

void MakeRaw() {
    JNIEnv* env = Env();
    const char* name = "ZarvoMediationExtension";
    jclass cls = static_cast<jclass>(RunOnOs(&FindClassGlobal, const_cast<char*>(name)));
    if (cls == nullptr) std::abort();
    jobject local = env->NewObject(cls, env->GetMethodID(cls, "<init>", "()V"));
    g_raw.obj = env->NewGlobalRef(local);
    g_raw.method = env->GetMethodID(cls, "dummyZarvoMediation", "()V");
    env->DeleteLocalRef(local);
    env->DeleteGlobalRef(cls);
}

void DropRaw() {
    Env()->DeleteGlobalRef(g_raw.obj);
    g_raw = Raw();
}

// Each raw function is called as the host calls the extension's, through a pointer: the two
// then differ by what the library does inside, not by a call the loop would otherwise inline.
Op RawThroughPointer(void (*volatile* call)()) {
    return {MakeRaw,
            [call](size_t n) {
                for (size_t i = 0; i < n; i++) (*call)();
            },
            DropRaw};
}

void RawGetEnvCallCheckOnce() {
    JNIEnv* env = nullptr;
    Vm()->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_2);
    env->CallVoidMethod(g_raw.obj, g_raw.method);
    if (env->ExceptionCheck()) env->ExceptionClear();
}
void (*volatile g_rawCall)() = RawGetEnvCallCheckOnce;

Op RawGetEnvCallCheck() {
    return RawThroughPointer(&g_rawCall);
}

// The same JNI calls as the library's (ExceptionOccurred, which the host's local reference
// accounting wraps, where ExceptionCheck goes straight to the VM): what the library adds to them.
void RawGetEnvCallOccurredOnce() {
    JNIEnv* env = nullptr;
    Vm()->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_2);
    env->CallVoidMethod(g_raw.obj, g_raw.method);
    jthrowable thrown = env->ExceptionOccurred();
    if (thrown != nullptr) {
        env->ExceptionClear();
        env->DeleteLocalRef(thrown);
    }
}
void (*volatile g_rawOccurredCall)() = RawGetEnvCallOccurredOnce;

Op RawGetEnvCallOccurred() {
    return RawThroughPointer(&g_rawOccurredCall);
}

Op RawCallCachedEnv() {
    return {MakeRaw,
            [](size_t n) {
                JNIEnv* env = Env();
                for (size_t i = 0; i < n; i++) env->CallVoidMethod(g_raw.obj, g_raw.method);
            },
            DropRaw};
}

// ---- Trace channel query -------------------------------------------------------------------

const char kChannel[] = "BENCH_CHANNEL";

Op ChannelQueryHit() {
    return {[] { g_debug.traceIsChannelOn(kChannel, 1); },  // cached from here on
            [](size_t n) {
                for (size_t i = 0; i < n; i++) {
                    benchmark::DoNotOptimize(g_debug.traceIsChannelOn(kChannel, 1));
                }
            },
            nullptr};
}

using ChannelMap = std::unordered_map<const void*, int>;

// Out of line as the channel query is (it lives in the debug facility): a call each, the same
// kind of work on both sides.
__attribute__((noinline)) int MapLookup(const ChannelMap& map, const void* key) {
    return map.find(key)->second != 0;
}

Op UnorderedMapLookup() {
    auto map = std::make_shared<ChannelMap>();
    for (int i = 0; i < 64; i++) (*map)[reinterpret_cast<const void*>(0x1000 + i * 64)] = i;
    (*map)[kChannel] = 1;
    return {nullptr,
            [map](size_t n) {
                for (size_t i = 0; i < n; i++) {
                    benchmark::DoNotOptimize(MapLookup(*map, kChannel));
                }
            },
            nullptr};
}

Op UncachedConfigRead() {
    return {nullptr,
            [](size_t n) {
                for (size_t i = 0; i < n; i++) {
                    int value = 0;
                    benchmark::DoNotOptimize(s3eConfigGetInt("trace", kChannel, &value));
                }
            },
            nullptr};
}

// ---- One trace line ------------------------------------------------------------------------

void SetTz(bool set) {
    if (set) {
        setenv("TZ", "Europe/Berlin", 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

// Both sides of a pair that traces run in the same zone, and hand their lines to a host that
// discards them.
Op Traced(bool tz, Op op) {
    auto setUp = op.setUp;
    auto tearDown = op.tearDown;
    op.setUp = [tz, setUp] {
        SetTz(tz);
        s3eDebugSetInt(S3E_DEBUG_TRACE_ENABLED, 0);
        if (setUp) setUp();
    };
    op.tearDown = [tearDown] {
        if (tearDown) tearDown();
        s3eDebugSetInt(S3E_DEBUG_TRACE_ENABLED, 1);
        SetTz(false);
    };
    return op;
}

Op TraceLine() {
    return {nullptr,
            [](size_t n) {
                for (size_t i = 0; i < n; i++) {
                    g_debug.traceSetTraceChannel("ZARVOMEDIATIONEXTENSION");
                    g_debug.traceLinePrintf("ZARVOMEDIATIONEXTENSION init success");
                }
            },
            nullptr};
}

// The floor of a line: what composing it cannot avoid, piece by piece as the line has them, with
// the date and time already formatted (the library reuses the last second's): ask the calendar
// time for the second, copy the date and time, read the timer for the milliseconds, add the
// prefix and the text (it has nothing to format), each cut at the end of the buffer, hand the
// line to the host. The pieces are copied byte by byte as the line copies them: a block copy is no
// faster on an idle core, but a busy core slows it less, and a floor that did other work than the
// line would swing with how busy the core is.
size_t Append(char* line, size_t len, const char* text) {
    while (*text != '\0' && len < IW_DEBUG_TRACE_LINE_SIZE - 1) line[len++] = *text++;
    return len;
}

__attribute__((noinline)) void FloorLine(const char* stamp, const char* channel, const char* text) {
    char line[IW_DEBUG_TRACE_LINE_SIZE];
    benchmark::DoNotOptimize(time(nullptr));
    size_t len = Append(line, 0, stamp);
    int millis = static_cast<int>(s3eTimerGetUTC() % 1000);
    char ms[] = ".000 ";
    ms[1] = static_cast<char>(ms[1] + millis / 100);
    ms[2] = static_cast<char>(ms[2] + millis / 10 % 10);
    ms[3] = static_cast<char>(ms[3] + millis % 10);
    len = Append(line, len, ms);
    len = Append(line, len, channel);
    len = Append(line, len, ": ");
    len = Append(line, len, text);
    line[len] = '\0';
    s3eDebugTraceLine(line);
}

// The date and time of now, as the library formats them once a second.
std::string Stamp() {
    char text[32];
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    return std::string(text, strftime(text, sizeof text, "%d/%m/%y %H:%M:%S", &local));
}

void FloorSuccessLine(const std::string& stamp) {
    FloorLine(stamp.c_str(), "ZARVOMEDIATIONEXTENSION", "ZARVOMEDIATIONEXTENSION init success");
}

Op TraceLineFloor() {
    auto stamp = std::make_shared<std::string>();
    return {[stamp] { *stamp = Stamp(); },
            [stamp](size_t n) {
                for (size_t i = 0; i < n; i++) FloorSuccessLine(*stamp);
            },
            nullptr};
}

Op SpdlogLine() {
    auto logger = std::make_shared<std::shared_ptr<spdlog::logger>>();
    return {[logger] {
                *logger = std::make_shared<spdlog::logger>(
                    "bench", std::make_shared<spdlog::sinks::null_sink_mt>());
                // The same line: local date and time, milliseconds, the channel prefix, the text.
                (*logger)->set_pattern("%d/%m/%y %H:%M:%S.%e %v");
            },
            [logger](size_t n) {
                for (size_t i = 0; i < n; i++) {
                    (*logger)->info("{}: {}", "ZARVOMEDIATIONEXTENSION",
                                    "ZARVOMEDIATIONEXTENSION init success");
                }
            },
            [logger] { logger->reset(); }};
}

// ---- Initialise and terminate --------------------------------------------------------------

Op InitTerminate(const Extension& ext) {
    return {nullptr,
            [&ext](size_t n) {
                for (size_t i = 0; i < n; i++) {
                    ext.init();
                    ext.terminate();
                }
            },
            nullptr};
}

// What initialise and terminate cannot avoid: the same JNI calls in the same order, each entry
// fetching its thread's environment, the class looked up on the OS thread through the same host
// call, with nothing around them.
void* RawFindClass(void* name) {
    JNIEnv* env = Env();
    jclass local = env->FindClass(static_cast<const char*>(name));
    jobject global = env->NewGlobalRef(local);
    env->DeleteLocalRef(local);
    return global;
}

jobject g_rawObj = nullptr;
jmethodID g_rawMethod = nullptr;

// The debug library writes its success line between the method lookup and the global
// reference; the raw sequence for it writes the line's floor there.
void RawInit(const std::string* stamp) {
    JNIEnv* env = Env();
    jclass cls =
        static_cast<jclass>(RunOnOs(&RawFindClass, const_cast<char*>("ZarvoMediationExtension")));
    jmethodID cons = env->GetMethodID(cls, "<init>", "()V");
    jobject obj = env->NewObject(cls, cons);
    g_rawMethod = env->GetMethodID(cls, "dummyZarvoMediation", "()V");
    if (stamp != nullptr) FloorSuccessLine(*stamp);
    g_rawObj = env->NewGlobalRef(obj);
    env->DeleteLocalRef(obj);
    env->DeleteGlobalRef(cls);
}

void RawTerminate() {
    JNIEnv* env = Env();
    env->DeleteGlobalRef(g_rawObj);
    g_rawObj = nullptr;
}

Op RawInitTerminate(bool traced) {
    auto stamp = std::make_shared<std::string>();
    return {[stamp, traced] {
                if (traced) *stamp = Stamp();
            },
            [stamp, traced](size_t n) {
                for (size_t i = 0; i < n; i++) {
                    RawInit(traced ? stamp.get() : nullptr);
                    RawTerminate();
                }
                benchmark::DoNotOptimize(g_rawMethod);
            },
            nullptr};
}

void* Nothing(void* arg) {
    return arg;
}

Op OsThreadRoundTrip() {
    return {nullptr,
            [](size_t n) {
                for (size_t i = 0; i < n; i++) benchmark::DoNotOptimize(RunOnOs(&Nothing, nullptr));
            },
            nullptr};
}

// Blocks of 20 to 100 microseconds: long beside a clock read and beside what the switch from one
// side to the other costs (an initialisation after eight of the other side's cost 3 % more
// than after thirty-two), short beside the machine's drift.
void RegisterPairs() {
    Pair("call/raw_getenv_call_check", ExtensionCall(), RawGetEnvCallCheck(), 256);
    Pair("call/raw_call_cached_env", ExtensionCall(), RawCallCachedEnv(), 256);
    Pair("call/raw_getenv_call_occurred", ExtensionCall(), RawGetEnvCallOccurred(), 256);
    Pair("channel_hit/unordered_map", ChannelQueryHit(), UnorderedMapLookup(), 8192);
    Pair("channel_hit/uncached_config_read", ChannelQueryHit(), UncachedConfigRead(), 1024);
    for (bool tz : {false, true}) {
        const char* zone = tz ? "tz_set" : "tz_unset";
        Pair(("trace_line/floor/" + std::string(zone)).c_str(), Traced(tz, TraceLine()),
             Traced(tz, TraceLineFloor()), 256);
        Pair(("trace_line/spdlog/" + std::string(zone)).c_str(), Traced(tz, TraceLine()),
             Traced(tz, SpdlogLine()), 256);
    }
    Pair("init_terminate/raw/release", InitTerminate(g_ext), RawInitTerminate(false), 32);
    Pair("init_terminate/raw/debug", Traced(false, InitTerminate(g_debugExt)),
         Traced(false, RawInitTerminate(true)), 32);
    Pair("init_terminate/os_round_trip", InitTerminate(g_ext), OsThreadRoundTrip(), 32);
}

// The VM compiles the Java method and the JNI paths after some thousand calls; the first pair
// would otherwise measure the interpreter.
void WarmUp() {
    for (Op op : {ExtensionCall(), RawGetEnvCallCheck(), InitTerminate(g_ext)}) {
        if (op.setUp) op.setUp();
        op.run(100000);
        if (op.tearDown) op.tearDown();
    }
}

struct Run {
    bool pin;
    int status;
};

void Application(Run& run) {
    benchmark::AddCustomContext("threads", run.pin ? PinThreads() : "not pinned (--no-pin)");
    RegisterPairs();
    WarmUp();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    run.status = 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Our one option, taken out before Google Benchmark reads the rest. Its options are read
    // before the VM starts: --help and a bad option end the process, which the VM would not let
    // go of from the application thread.
    bool pin = true;
    int kept = 1;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--no-pin") == 0) {
            pin = false;
        } else {
            if (std::strcmp(argv[i], "--help") == 0) {
                std::printf("extension_bench [--no-pin] [Google Benchmark's options below]\n");
            }
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    void* library = dlopen(BENCH_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    void* debugLibrary = dlopen(BENCH_DEBUG_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr || debugLibrary == nullptr) {
        std::fprintf(stderr, "bench: cannot load the libraries: %s\n", dlerror());
        return 1;
    }
    if (!BindDebugFacility(debugLibrary, BENCH_DEBUG_LIBRARY)) return 1;
    s3eHostOptions options = {};
    options.classPath = BENCH_CLASSPATH;
    options.hostJar = BENCH_HOST_JAR;
    if (s3eHostStart(&options) != 0) return 1;

    // Registration and the benchmarks run on the application thread, as an application would.
    struct Both {
        void* libraries[2];
        Run* run;
    };
    Run run = {pin, 1};
    Both both = {{library, debugLibrary}, &run};
    s3eHostRunApplication(
        [](void* p) {
            Both& b = *static_cast<Both*>(p);
            Extension* exts[2] = {&g_ext, &g_debugExt};
            for (int i = 0; i < 2; i++) {
                reinterpret_cast<void (*)()>(dlsym(b.libraries[i], "RegisterExt"))();
                s3eHostRegistration reg;
                if (s3eHostGetRegistration(i, &reg) == 0 || reg.funcCount == 0) {
                    std::fprintf(stderr, "bench: nothing registered\n");
                    return;
                }
                exts[i]->function = reinterpret_cast<void (*)()>(reg.funcs[0]);
                exts[i]->init = reg.init;
                exts[i]->terminate = reg.terminate;
            }
            Application(*b.run);
        },
        &both);
    s3eHostStop();
    return run.status;
}
