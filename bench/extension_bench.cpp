// Speed of the library's paths, each beside its reference measured in the same run:
//   extension call        vs raw GetEnv + CallVoidMethod + exception check, and a cached env;
//   trace channel query   vs std::unordered_map lookup, and an uncached configuration read;
//   one trace line        vs spdlog formatting the same line to a null sink, TZ set and unset;
//   initialise+terminate  vs the host's bare OS-thread round trip.
// Runs inside the Linux host runtime on the real VM, on its application thread.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <jni.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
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
Extension g_ext;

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
    if (library == nullptr) {
        std::fprintf(stderr, "bench: cannot load %s: %s\n", BENCH_LIBRARY, dlerror());
        return 1;
    }
    s3eHostOptions options = {};
    options.classPath = BENCH_CLASSPATH;
    options.hostJar = BENCH_HOST_JAR;
    if (s3eHostStart(&options) != 0) return 1;

    // Registration and the benchmarks run on the application thread, as an application would.
    struct Both {
        void* library;
        Run* run;
    };
    Run run = {argc, argv, 1};
    Both both = {library, &run};
    s3eHostRunApplication(
        [](void* p) {
            Both& b = *static_cast<Both*>(p);
            reinterpret_cast<void (*)()>(dlsym(b.library, "RegisterExt"))();
            s3eHostRegistration reg;
            if (s3eHostGetRegistration(0, &reg) == 0 || reg.funcCount == 0) {
                std::fprintf(stderr, "bench: nothing registered\n");
                return;
            }
            g_ext.function = reinterpret_cast<void (*)()>(reg.funcs[0]);
            g_ext.init = reg.init;
            g_ext.terminate = reg.terminate;
            Application(b.run);
        },
        &both);
    s3eHostStop();
    return run.status;
}
