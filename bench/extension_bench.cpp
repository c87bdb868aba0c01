// Speed of the library's paths, each beside its reference measured in the same run:
//   extension call        vs raw GetEnv + CallVoidMethod + exception check, and a cached env;
//   trace channel query   vs std::unordered_map lookup, and an uncached configuration read;
//   one trace line        vs its floor (the bare composition of the same line), and spdlog
//                         formatting the same line to a null sink, TZ set and unset;
//   initialise+terminate  vs the same JNI sequence written out here (release and debug
//                         library), and the host's bare OS-thread round trip.
// Runs inside the Linux host runtime on the real VM, on its application thread.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <jni.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>

#include "IwDebug.h"
#include "host_runtime.h"

namespace {

struct Extension {
    void (*function)() = nullptr;
    s3eEdkInitFunc init = nullptr;
    s3eEdkTerminateFunc terminate = nullptr;
};
Extension g_ext;       // the release library
Extension g_debugExt;  // the debug library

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

// The same class and method as the extension's object, for the raw references.
struct Raw {
    jobject obj = nullptr;
    jmethodID method = nullptr;
};

Raw MakeRaw() {
    JNIEnv* env = Env();
    const char* name = "ZarvoMediationExtension";
    jclass cls = static_cast<jclass>(RunOnOs(&FindClassGlobal, const_cast<char*>(name)));
    Raw raw;
    if (cls == nullptr) return raw;
    jobject local = env->NewObject(cls, env->GetMethodID(cls, "<init>", "()V"));
    raw.obj = env->NewGlobalRef(local);
    raw.method = env->GetMethodID(cls, "dummyZarvoMediation", "()V");
    env->DeleteLocalRef(local);
    env->DeleteGlobalRef(cls);
    return raw;
}

// ---- Extension call -------------------------------------------------------------------------

void BM_ExtensionCall(benchmark::State& state) {
    if (g_ext.init() != S3E_RESULT_SUCCESS) state.SkipWithError("initialisation failed");
    for (auto _ : state) g_ext.function();
    g_ext.terminate();
}
BENCHMARK(BM_ExtensionCall);

void BM_RawGetEnvCallCheck(benchmark::State& state) {
    Raw raw = MakeRaw();
    for (auto _ : state) {
        JNIEnv* env = nullptr;
        Vm()->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_2);
        env->CallVoidMethod(raw.obj, raw.method);
        if (env->ExceptionCheck()) env->ExceptionClear();
    }
    Env()->DeleteGlobalRef(raw.obj);
}
BENCHMARK(BM_RawGetEnvCallCheck);

void BM_RawCallCachedEnv(benchmark::State& state) {
    Raw raw = MakeRaw();
    JNIEnv* env = Env();
    for (auto _ : state) env->CallVoidMethod(raw.obj, raw.method);
    env->DeleteGlobalRef(raw.obj);
}
BENCHMARK(BM_RawCallCachedEnv);

// ---- Trace channel query --------------------------------------------------------------------

static const char kChannel[] = "BENCH_CHANNEL";

void BM_ChannelQueryHit(benchmark::State& state) {
    IwDebugTraceIsChannelOn(kChannel, 1);  // cached from here on
    for (auto _ : state) benchmark::DoNotOptimize(IwDebugTraceIsChannelOn(kChannel, 1));
}
BENCHMARK(BM_ChannelQueryHit);

void BM_UnorderedMapLookup(benchmark::State& state) {
    std::unordered_map<const void*, int> map;
    for (int i = 0; i < 64; i++) map[reinterpret_cast<const void*>(0x1000 + i * 64)] = i;
    map[kChannel] = 1;
    const void* key = kChannel;
    for (auto _ : state) {
        benchmark::DoNotOptimize(key);
        auto it = map.find(key);
        benchmark::DoNotOptimize(it->second != 0);
    }
}
BENCHMARK(BM_UnorderedMapLookup);

void BM_UncachedConfigRead(benchmark::State& state) {
    for (auto _ : state) {
        int value = 0;
        benchmark::DoNotOptimize(s3eConfigGetInt("trace", kChannel, &value));
    }
}
BENCHMARK(BM_UncachedConfigRead);

// ---- One trace line ------------------------------------------------------------------------

void SetTz(bool set) {
    if (set) {
        setenv("TZ", "Europe/Berlin", 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

void BM_TraceLine(benchmark::State& state) {
    SetTz(state.range(0) != 0);
    s3eDebugSetInt(S3E_DEBUG_TRACE_ENABLED, 0);  // the host discards the line
    for (auto _ : state) {
        IwDebugTraceSetTraceChannel("ZARVOMEDIATIONEXTENSION");
        IwDebugTraceLinePrintf("ZARVOMEDIATIONEXTENSION init success");
    }
    s3eDebugSetInt(S3E_DEBUG_TRACE_ENABLED, 1);
    SetTz(false);
}
BENCHMARK(BM_TraceLine)->ArgName("tz")->Arg(0)->Arg(1);

// The floor of a line: what composing it cannot avoid, with the date and time already formatted
// (the library reuses the last second's): copy them, read the timer for the milliseconds, add
// the prefix, format the text with vsnprintf into a stack buffer, hand the line to the host.
__attribute__((noinline)) void FloorLine(const char* stamp, size_t stampLen, const char* channel,
                                         const char* fmt, ...) {
    char line[IW_DEBUG_TRACE_LINE_SIZE];
    std::memcpy(line, stamp, stampLen);
    size_t len = stampLen;
    int millis = static_cast<int>(s3eTimerGetUTC() % 1000);
    line[len++] = '.';
    line[len++] = static_cast<char>('0' + millis / 100);
    line[len++] = static_cast<char>('0' + millis / 10 % 10);
    line[len++] = static_cast<char>('0' + millis % 10);
    line[len++] = ' ';
    size_t channelLen = std::strlen(channel);
    std::memcpy(line + len, channel, channelLen);
    len += channelLen;
    line[len++] = ':';
    line[len++] = ' ';
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(line + len, sizeof(line) - len, fmt, args);
    va_end(args);
    s3eDebugTraceLine(line);
}

void BM_TraceLineFloor(benchmark::State& state) {
    SetTz(state.range(0) != 0);
    s3eDebugSetInt(S3E_DEBUG_TRACE_ENABLED, 0);  // the host discards the line
    char stamp[32];
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    size_t stampLen = strftime(stamp, sizeof stamp, "%d/%m/%y %H:%M:%S", &local);
    for (auto _ : state) {
        FloorLine(stamp, stampLen, "ZARVOMEDIATIONEXTENSION",
                  "ZARVOMEDIATIONEXTENSION init success");
    }
    s3eDebugSetInt(S3E_DEBUG_TRACE_ENABLED, 1);
    SetTz(false);
}
BENCHMARK(BM_TraceLineFloor)->ArgName("tz")->Arg(0)->Arg(1);

void BM_SpdlogLine(benchmark::State& state) {
    SetTz(state.range(0) != 0);
    auto logger =
        std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>());
    // The same line: local date and time, milliseconds, the channel prefix, the text.
    logger->set_pattern("%d/%m/%y %H:%M:%S.%e %v");
    for (auto _ : state) {
        logger->info("{}: {}", "ZARVOMEDIATIONEXTENSION", "ZARVOMEDIATIONEXTENSION init success");
    }
    SetTz(false);
}
BENCHMARK(BM_SpdlogLine)->ArgName("tz")->Arg(0)->Arg(1);

// ---- Initialise and terminate -------------------------------------------------------------

void BM_InitTerminate(benchmark::State& state) {
    for (auto _ : state) {
        g_ext.init();
        g_ext.terminate();
    }
}
BENCHMARK(BM_InitTerminate)->UseRealTime();

// The debug library also traces its success line; the host discards it here.
void BM_InitTerminateDebug(benchmark::State& state) {
    s3eDebugSetInt(S3E_DEBUG_TRACE_ENABLED, 0);
    for (auto _ : state) {
        g_debugExt.init();
        g_debugExt.terminate();
    }
    s3eDebugSetInt(S3E_DEBUG_TRACE_ENABLED, 1);
}
BENCHMARK(BM_InitTerminateDebug)->UseRealTime();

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

void RawInit() {
    JNIEnv* env = Env();
    jclass cls =
        static_cast<jclass>(RunOnOs(&RawFindClass, const_cast<char*>("ZarvoMediationExtension")));
    jmethodID cons = env->GetMethodID(cls, "<init>", "()V");
    jobject obj = env->NewObject(cls, cons);
    g_rawMethod = env->GetMethodID(cls, "dummyZarvoMediation", "()V");
    g_rawObj = env->NewGlobalRef(obj);
    env->DeleteLocalRef(obj);
    env->DeleteGlobalRef(cls);
}

void RawTerminate() {
    JNIEnv* env = Env();
    env->DeleteGlobalRef(g_rawObj);
    g_rawObj = nullptr;
}

void BM_RawInitTerminate(benchmark::State& state) {
    for (auto _ : state) {
        RawInit();
        RawTerminate();
    }
    benchmark::DoNotOptimize(g_rawMethod);
}
BENCHMARK(BM_RawInitTerminate)->UseRealTime();

void* Nothing(void* arg) {
    return arg;
}

void BM_OsThreadRoundTrip(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(RunOnOs(&Nothing, nullptr));
}
BENCHMARK(BM_OsThreadRoundTrip)->UseRealTime();

struct Run {
    int argc;
    char** argv;
    int status;
};

void Application(void* p) {
    Run& run = *static_cast<Run*>(p);
    benchmark::Initialize(&run.argc, run.argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    run.status = 0;
}

}  // namespace

int main(int argc, char** argv) {
    void* library = dlopen(BENCH_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    void* debugLibrary = dlopen(BENCH_DEBUG_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr || debugLibrary == nullptr) {
        std::fprintf(stderr, "bench: cannot load the libraries: %s\n", dlerror());
        return 1;
    }
    s3eHostOptions options = {};
    options.classPath = BENCH_CLASSPATH;
    options.hostJar = BENCH_HOST_JAR;
    if (s3eHostStart(&options) != 0) return 1;

    // Registration and the benchmarks run on the application thread, as an application would.
    struct Both {
        void* libraries[2];
        Run* run;
    };
    Run run = {argc, argv, 1};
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
            Application(b.run);
        },
        &both);
    s3eHostStop();
    return run.status;
}
