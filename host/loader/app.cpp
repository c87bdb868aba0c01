// The application thread: registers the extension and drives its lifecycle, reporting after
// every entry point what it left behind.
#include "app.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// What the calls of one function of the table came to.
struct FunctionTotals {
    int index;
    std::string entryPoint;  // "function N", as reports name it
    long calls = 0;
    double ms = 0;
    uintptr_t returned = 0;  // by the last call
};

struct Totals {
    std::vector<FunctionTotals> functions;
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
        // Java's dotted name, as exthost's own lines print it, or FindClass's slashed one.
        std::string slashed = name;
        std::replace(slashed.begin(), slashed.end(), '.', '/');
        int here = s3eHostFindClassHere(slashed.c_str());
        int os = s3eHostFindClassOnOsThread(slashed.c_str());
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
    if (app.args.function && *app.args.function >= reg->funcCount) {
        app.exit =
            Fail(kNothingRegistered, "\"%s\" registered %d function(s): there is no function %ld",
                 reg->name, reg->funcCount, *app.args.function);
        return false;
    }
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
    // The usual cause: a class the extension looked up is not where the class path says. The
    // runtime names the lookups that failed, never the registration's name: an extension's
    // class may be named otherwise, and one that failed for another reason was found.
    s3eHostExplainClassPath(app.args.classPath.c_str(), nullptr);
    app.exit = kInitFailed;
    return false;
}

// The functions the run calls, in order: each of the table, or the one asked for (0 unless
// said; none when the table is empty).
std::vector<FunctionTotals> FunctionsToCall(const Args& args, const s3eHostRegistration& reg) {
    std::vector<FunctionTotals> functions;
    for (int i = 0; i < reg.funcCount; i++) {
        if (args.allFunctions || i == args.function.value_or(0)) {
            functions.push_back({i, "function " + std::to_string(i)});
        }
    }
    return functions;
}

// Every call passes the same words: the numbers given, pointers to the strings given, 0 for the
// rest. Integer and pointer parameters take them from the argument registers in order.
using WordFunction = uintptr_t (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t);

// One function, args.calls times while the outputs let the run go on; returns whether they do.
bool CallFunction(App& app, const s3eHostRegistration& reg, FunctionTotals* f) {
    uintptr_t words[kMaxCallArgs] = {};
    for (size_t i = 0; i < app.args.callArgs.size(); i++) {
        const CallArg& a = app.args.callArgs[i];
        words[i] = a.isString ? reinterpret_cast<uintptr_t>(a.string.c_str())
                              : static_cast<uintptr_t>(a.word);
    }
    auto function = reinterpret_cast<WordFunction>(reg.funcs[f->index]);
    bool goOn = true;
    auto started = std::chrono::steady_clock::now();
    for (long i = 0; i < app.args.calls && goOn; i++, f->calls++) {
        f->returned = function(words[0], words[1], words[2], words[3]);
        // A poll per call would cost as much as the call: every 256th is early enough.
        goOn = AfterEntryPoint(app, f->entryPoint.c_str(), (i & 255) == 0);
    }
    f->ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                 .count();
    return goOn;
}

// One cycle: initialise, the calls, terminate; false when the run ends with it.
bool RunCycle(App& app, const s3eHostRegistration& reg, long cycle, Totals* totals) {
    bool goOn = true;
    if (!Initialise(app, reg, cycle, &goOn)) return false;
    for (FunctionTotals& f : totals->functions) {
        if (goOn) goOn = CallFunction(app, reg, &f);
    }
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

// The word as a number and in hex; a word whose upper half is clear may be a 32-bit int
// returned on a 64-bit machine, whose sign the upper half does not carry.
std::string WordText(uintptr_t word) {
    std::string text = Format("%" PRIdPTR " (0x%" PRIxPTR, static_cast<intptr_t>(word), word);
    if (sizeof word > 4 && word > 0x7fffffffu && word <= 0xffffffffu) {
        text += Format("; %d as a 32-bit int", static_cast<int32_t>(static_cast<uint32_t>(word)));
    }
    return text + ")";
}

void Summarise(App& app, const s3eHostRegistration& reg, const Totals& totals) {
    PrintProgress("terminated\n");
    for (const FunctionTotals& f : totals.functions) {
        std::string returned = f.calls > 0 ? ", returned " + WordText(f.returned) : "";
        PrintResult(
            "summary: %ld call(s) of \"%s\" function %d in %ld cycle(s), %.3f ms (%.3f us per "
            "call)%s\n",
            f.calls, reg.name, f.index, app.args.cycles, f.ms,
            f.calls > 0 ? f.ms * 1000.0 / static_cast<double>(f.calls) : 0.0, returned.c_str());
    }
    if (totals.functions.empty()) {
        PrintResult("summary: \"%s\" registered no function to call, %ld cycle(s)\n", reg.name,
                    app.args.cycles);
    }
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
    totals.functions = FunctionsToCall(app.args, reg);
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
