/*
 * Records the host calls of the library in one global Host and answers them from values the tests
 * set there. Thread hand-offs go to a single worker thread, and the calling thread blocks until
 * the function has run, for the asynchronous form too. With a fake VM installed, some of the calls
 * are also noted in its log, which puts them in order with the JNI calls. A test resets the host
 * first, then sets its VM and answers, since a reset drops both.
 */
#include "fake_host.h"

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "fake_jni.h"

namespace fake {

namespace {

Host g_host;

// The OS thread: one long-lived worker, attached to the fake VM as "os".
class OsThread {
public:
    OsThread() : worker_([this] { Loop(); }) {}
    // stop_ is set under the mutex so that the worker cannot miss it between testing its condition
    // and going to sleep.
    ~OsThread() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        worker_.join();
    }

    // Hands over one call and sleeps until Loop sets done_. func must not be null, because a
    // non-null func_ is what wakes the worker.
    void* Run(s3eEdkThreadFunc func, const std::vector<void*>& args) {
        std::unique_lock<std::mutex> lock(mu_);
        func_ = func;
        args_ = args;
        done_ = false;
        cv_.notify_all();
        // Waiting releases mu_, which lets the worker pick up the call. Both directions share cv_,
        // so each side rechecks its own condition.
        cv_.wait(lock, [this] { return done_; });
        return result_;
    }

private:
    void Loop() {
        std::unique_lock<std::mutex> lock(mu_);
        for (;;) {
            cv_.wait(lock, [this] { return stop_ || func_ != nullptr; });
            if (stop_) return;
            s3eEdkThreadFunc func = func_;
            std::vector<void*> args = args_;
            // Cleared once taken, or the loop would run the same call again.
            func_ = nullptr;
            lock.unlock();
            // Set before each call because the worker outlives a single test and its VM. Without a
            // VM the thread counts as unattached.
            Jvm::SetCurrentThreadEnv(Jvm::current != nullptr ? Jvm::current->osEnv() : nullptr);
            void* result = Call(func, args);
            lock.lock();
            result_ = result;
            done_ = true;
            cv_.notify_all();
        }
    }

    template <typename F>
    static F As(s3eEdkThreadFunc func) {
        return reinterpret_cast<F>(reinterpret_cast<void (*)()>(func));
    }

    // C++ cannot build an argument list at run time, so each supported count has its own cast and
    // call.
    static void* Call(s3eEdkThreadFunc func, const std::vector<void*>& a) {
        switch (a.size()) {
            case 0:
                return func();
            case 1:
                return As<void* (*)(void*)>(func)(a[0]);
            case 2:
                return As<void* (*)(void*, void*)>(func)(a[0], a[1]);
            case 3:
                return As<void* (*)(void*, void*, void*)>(func)(a[0], a[1], a[2]);
            case 4:
                return As<void* (*)(void*, void*, void*, void*)>(func)(a[0], a[1], a[2], a[3]);
            default:
                std::fprintf(stderr, "fake host: RunOnOS with %zu arguments\n", a.size());
                std::abort();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    s3eEdkThreadFunc func_ = nullptr;
    std::vector<void*> args_;
    void* result_ = nullptr;
    bool done_ = false;
    bool stop_ = false;
    // Declared last so that the mutex, the condition variable and the flags exist before the
    // thread starts using them.
    std::thread worker_;
};

OsThread& os() {
    static OsThread thread;
    return thread;
}

void Note(const std::string& entry) {
    if (g_host.jvm != nullptr) g_host.jvm->Note(entry);
}

// Reads argc pointers, so the caller must have passed at least that many, all of pointer type.
std::vector<void*> TakeArgs(int argc, va_list args) {
    std::vector<void*> out;
    for (int i = 0; i < argc; i++) out.push_back(va_arg(args, void*));
    return out;
}

}  // namespace

Host& host() {
    return g_host;
}

void ResetHost() {
    g_host = Host();
}

}  // namespace fake

using fake::g_host;

extern "C" {

s3eResult s3eEdkRegister(const char* name, void** funcPtrs, int funcPtrsSize, const int* flags,
                         s3eEdkInitFunc init, s3eEdkTerminateFunc terminate, int reserved) {
    fake::Registration r;
    r.name = name;
    // The size is in bytes: 32 bytes with 8-byte pointers make 4 entries, and flags must hold as
    // many.
    size_t entries = static_cast<size_t>(funcPtrsSize) / sizeof(void*);
    r.funcs.assign(funcPtrs, funcPtrs + entries);
    r.funcsSize = funcPtrsSize;
    r.flags.assign(flags, flags + entries);
    r.init = init;
    r.terminate = terminate;
    r.reserved = reserved;
    g_host.registrations.push_back(r);
    return S3E_RESULT_SUCCESS;
}

void* s3eEdkJNIGetVM(void) {
    return g_host.jvm != nullptr ? g_host.jvm->vm() : nullptr;
}

void* s3eEdkThreadRunOnOSV(s3eEdkThreadFunc func, int argc, va_list args) {
    std::vector<void*> a = fake::TakeArgs(argc, args);
    g_host.runOnOsCalls++;
    g_host.runOnOsArgs.push_back(a);
    // Noted before the hand-off, so the log shows this entry ahead of the JNI calls made by the
    // function.
    fake::Note("host RunOnOS(" + std::to_string(argc) + ")");
    return fake::os().Run(func, a);
}

// The function's own return value is dropped; the caller gets the result the test has set.
s3eResult s3eEdkThreadRunOnOSAsyncV(s3eEdkThreadFunc func, int argc, va_list args) {
    std::vector<void*> a = fake::TakeArgs(argc, args);
    g_host.asyncCalls.push_back({func, a});
    fake::os().Run(func, a);
    return g_host.asyncResult;
}

s3eResult s3eEdkErrorSetStringV(const char* fmt, va_list args) {
    char text[256];
    // Longer text is cut to 255 characters plus the terminator.
    std::vsnprintf(text, sizeof text, fmt, args);
    g_host.errorStrings.push_back(text);
    return g_host.errorStringResult;
}

s3eResult s3eConfigGetInt(const char* group, const char* key, int* value) {
    g_host.configReads.push_back(std::string(group) + "/" + key);
    fake::Note(std::string("host s3eConfigGetInt(") + group + ", " + key + ")");
    auto it = g_host.config.find({group, key});
    // A missing key leaves *value untouched. The read has been recorded by then, so tests count
    // failed lookups too.
    if (it == g_host.config.end()) return S3E_RESULT_ERROR;
    *value = it->second;
    return S3E_RESULT_SUCCESS;
}

s3eResult s3eDebugTraceLine(const char* line) {
    g_host.traceLines.push_back(line);
    fake::Note(std::string("host s3eDebugTraceLine(") + line + ")");
    return S3E_RESULT_SUCCESS;
}

int s3eDebugAssertShow(int type, const char* text) {
    g_host.assertShows.emplace_back(type, text);
    return g_host.assertAnswer;
}

int s3eDebugIsDebuggerPresent(void) {
    return g_host.debuggerPresent;
}

int s3eDebugErrorShow(int type, const char* text) {
    g_host.errorShows.emplace_back(type, text);
    return g_host.errorAnswer;
}

s3eResult s3eDebugSetInt(int property, int value) {
    g_host.setIntCalls.emplace_back(property, value);
    return g_host.setIntResult;
}

int64_t s3eTimerGetUTC(void) {
    if (g_host.utc.empty()) return 0;
    int64_t t = g_host.utc.front();
    g_host.utc.pop_front();
    return t;
}

}  // extern "C"
