// The application thread: registers the extension and drives its lifecycle, reporting after
// every entry point what it left behind.
#include "app.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host_runtime.h"
#include "output.h"

namespace exthost {
namespace {

struct App {
    const Args& args;
    void (*registerExt)();
    OutputWatch watch;
    Exit exit = kOk;
};

struct Totals {
    long calls = 0;
    double ms = 0;
    long refsFirst = 0, refsLast = 0;
    long residentFirst = 0, residentLast = 0;
};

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

// After each entry point: reports what it left behind, and tells whether the run goes on.
bool AfterEntryPoint(App& app, const char* entryPoint, bool pollPipe = true) {
    s3eHostCheckPendingException(entryPoint);
    s3eHostCheckLocalRefs(entryPoint);
    return OutputsWritable(app.watch, pollPipe);
}

void ProbeClasses(const Args& args) {
    for (const std::string& name : args.probeClasses) {
        int here = s3eHostFindClassHere(name.c_str());
        int os = s3eHostFindClassOnOsThread(name.c_str());
        PrintResult("probe %s: application thread %s, OS thread %s\n", name.c_str(),
                    here ? "found" : "not found", os ? "found" : "not found");
    }
}

// Calls RegisterExt and takes the first registration; false when the run ends there.
bool Register(App& app, s3eHostRegistration* reg) {
    app.registerExt();
    if (!AfterEntryPoint(app, "RegisterExt")) return false;
    int count = s3eHostRegistrationCount();
    if (count == 0) {
        app.exit = Fail(kNothingRegistered, "%s registered no extension", app.args.library.c_str());
        return false;
    }
    s3eHostGetRegistration(0, reg);
    if (count > 1) Warn("%d registrations; driving the first", count);
    std::string flags;
    for (int i = 0; i < reg->funcCount; i++) {
        flags += (i ? ", " : "") + std::to_string(reg->flags[i]);
    }
    PrintProgress("registered \"%s\": %d function(s), table %d bytes, flags [%s]\n", reg->name,
                  reg->funcCount, reg->funcsSize, flags.c_str());
    // Initialise looks the class up by this name: a FIFO in its place would block the VM.
    if (s3eHostCheckClassPath(app.args.classPath.c_str(), reg->name)) {
        app.exit = kBadFile;
        return false;
    }
    return true;
}

// The initialise callback; false when it failed, having said why. *goOn: whether the outputs
// let the run go on.
bool Initialise(App& app, const s3eHostRegistration& reg, long cycle, bool* goOn) {
    s3eResult result = reg.init != nullptr ? reg.init() : S3E_RESULT_SUCCESS;
    *goOn = AfterEntryPoint(app, "initialise");
    if (cycle == 0 || result != S3E_RESULT_SUCCESS) {
        PrintProgress("init: %d (%s)\n", static_cast<int>(result),
                      result == S3E_RESULT_SUCCESS ? "success" : "error");
    }
    if (result == S3E_RESULT_SUCCESS) return true;
    const char* error = s3eHostErrorString();
    Warn("initialisation of \"%s\" failed%s%s", reg.name, *error ? ": " : "", error);
    // The usual cause: the application's class, which carries the extension's name, is not
    // where the class path says.
    s3eHostExplainClassPath(app.args.classPath.c_str(), reg.name);
    app.exit = kInitFailed;
    return false;
}

// Function 0, args.calls times while the outputs let the run go on; returns whether they do.
bool CallFunction(App& app, const s3eHostRegistration& reg, Totals* totals) {
    bool goOn = true;
    if (reg.funcCount == 0) return goOn;
    auto function = reinterpret_cast<void (*)()>(reg.funcs[0]);
    for (long i = 0; i < app.args.calls && goOn; i++, totals->calls++) {
        function();
        // A poll per call would cost as much as the call: every 256th is early enough.
        goOn = AfterEntryPoint(app, "function 0", (i & 255) == 0);
    }
    return goOn;
}

// One cycle: initialise, the calls, terminate; false when the run ends with it.
bool RunCycle(App& app, const s3eHostRegistration& reg, long cycle, Totals* totals) {
    bool goOn = true;
    if (!Initialise(app, reg, cycle, &goOn)) return false;
    auto started = std::chrono::steady_clock::now();
    if (goOn) goOn = CallFunction(app, reg, totals);
    totals->ms +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    // Initialised, so terminated, even when the run ends here.
    if (reg.terminate != nullptr) reg.terminate();
    goOn = AfterEntryPoint(app, "terminate") && goOn;
    if (!goOn) return false;
    if (cycle == 0) {
        totals->refsFirst = s3eHostLiveGlobalRefs();
        totals->residentFirst = ResidentKiB();
    }
    totals->refsLast = s3eHostLiveGlobalRefs();
    totals->residentLast = ResidentKiB();
    return true;
}

void Summarise(App& app, const s3eHostRegistration& reg, const Totals& totals) {
    PrintProgress("terminated\n");
    PrintResult(
        "summary: %ld call(s) of \"%s\" function 0 in %ld cycle(s), %.3f ms (%.3f us per call)\n",
        totals.calls, reg.name, app.args.cycles, totals.ms,
        totals.calls > 0 ? totals.ms * 1000.0 / static_cast<double>(totals.calls) : 0.0);
    if (app.args.countRefs) {
        PrintResult(
            "memory: global refs %ld after the first cycle, %ld after the last; resident "
            "%ld KiB after the first cycle, %ld KiB after the last\n",
            totals.refsFirst, totals.refsLast, totals.residentFirst, totals.residentLast);
    }
    OutputsWritable(app.watch, true);
}

void Application(void* p) {
    App& app = *static_cast<App*>(p);
    ProbeClasses(app.args);
    s3eHostRegistration reg;
    if (!Register(app, &reg)) return;
    Totals totals;
    for (long cycle = 0; cycle < app.args.cycles; cycle++) {
        if (!RunCycle(app, reg, cycle, &totals)) return;
    }
    Summarise(app, reg, totals);
}

}  // namespace

AppOutcome RunApplication(const Args& args, void (*registerExt)()) {
    App app = {args, registerExt, WatchOutputs(args.traceFile ? args.traceFile->c_str() : nullptr)};
    Exit status = s3eHostRunApplication(&Application, &app) != 0 ? kHostFailed
                  : app.watch.failed                             ? kOutputFailed
                                                                 : app.exit;
    return {status, app.watch.readerGone};
}

}  // namespace exthost
