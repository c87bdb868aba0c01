// The OS thread: a Java thread of the host whose native loop runs the functions handed to it.
// Its class was loaded by the host's class loader, so FindClass there sees the application's
// classes, as on the device.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "host_runtime.h"
#include "host_runtime_testing.h"
#include "runtime_internal.h"
#include "s3e_host.h"

namespace {

constexpr int kMaxArgs = 8;

struct Task {
    s3eEdkThreadFunc func;
    void* args[kMaxArgs];
    int argc;
    bool async;
    void* result;
    std::atomic<bool> done;
};

// Never destroyed: exit() may run the static destructors on any thread (an extension's, or the
// VM's for System.exit) while the OS thread waits here, and destroying a condition variable with
// a waiter blocks for good.
std::mutex& g_mu = *new std::mutex;
std::condition_variable& g_work = *new std::condition_variable;
std::condition_variable& g_done = *new std::condition_variable;
std::deque<Task*>& g_queue = *new std::deque<Task*>;
s3eEdkThreadFunc g_current = nullptr;  // what the loop is running, for a stop that times out
bool g_running = false;
bool g_stopping = false;
bool g_ended = false;
long g_served = 0;
std::atomic<int> g_queued{0};  // tasks queued: read while spinning, without the lock
std::atomic<bool> g_stopSignal{false};
thread_local bool t_onOsThread = false;

// A hand-off that sleeps on both sides costs two wake-ups (tens of microseconds); both sides
// spin this long first, so that back-to-back hand-offs, as initialisation makes, need none.
constexpr auto kSpin = std::chrono::microseconds(50);

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

template <typename Ready>
bool SpinUntil(Ready ready) {
    auto until = std::chrono::steady_clock::now() + kSpin;
    for (unsigned i = 0;; i++) {
        if (ready()) return true;
        if ((i & 63) == 63 && std::chrono::steady_clock::now() > until) return false;
        Pause();
    }
}

template <typename F>
F As(s3eEdkThreadFunc func) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(func));
}

void* Call(const Task& t) {
    void* const* a = t.args;
    switch (t.argc) {
        case 0:
            return t.func();
        case 1:
            return As<void* (*)(void*)>(t.func)(a[0]);
        case 2:
            return As<void* (*)(void*, void*)>(t.func)(a[0], a[1]);
        case 3:
            return As<void* (*)(void*, void*, void*)>(t.func)(a[0], a[1], a[2]);
        case 4:
            return As<void* (*)(void*, void*, void*, void*)>(t.func)(a[0], a[1], a[2], a[3]);
        case 5:
            return As<void* (*)(void*, void*, void*, void*, void*)>(t.func)(a[0], a[1], a[2], a[3],
                                                                            a[4]);
        case 6:
            return As<void* (*)(void*, void*, void*, void*, void*, void*)>(t.func)(
                a[0], a[1], a[2], a[3], a[4], a[5]);
        case 7:
            return As<void* (*)(void*, void*, void*, void*, void*, void*, void*)>(t.func)(
                a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
        default:
            return As<void* (*)(void*, void*, void*, void*, void*, void*, void*, void*)>(t.func)(
                a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
    }
}

bool Fill(Task& t, s3eEdkThreadFunc func, int argc, va_list args) {
    if (func == nullptr || argc < 0 || argc > kMaxArgs) {
        std::fprintf(stderr, "s3e: OS thread call with %s (at most %d arguments)\n",
                     func == nullptr ? "no function" : "a bad argument count", kMaxArgs);
        return false;
    }
    t.func = func;
    t.argc = argc;
    for (int i = 0; i < argc; i++) t.args[i] = va_arg(args, void*);
    t.result = nullptr;
    t.done.store(false, std::memory_order_relaxed);
    return true;
}

// Runs one function with a local frame of its own: the loop never returns to Java, so
// references it leaves would pile up otherwise.
void RunOne(JNIEnv* env, Task& t) {
    bool framed = env->PushLocalFrame(16) == JNI_OK;
    t.result = Call(t);
    host::ReportPendingException(env, "an OS thread function");
    if (framed) env->PopLocalFrame(nullptr);
}

// A function handed to the OS thread: its symbol, or its offset in its library.
std::string Describe(s3eEdkThreadFunc func) {
    void* address = reinterpret_cast<void*>(func);
    Dl_info info = {};
    char text[512];
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        std::snprintf(text, sizeof text, "function %p", address);
    } else if (info.dli_sname != nullptr) {
        std::snprintf(text, sizeof text, "function %s of %s", info.dli_sname, info.dli_fname);
    } else {
        std::snprintf(
            text, sizeof text, "the function at %s+0x%zx", info.dli_fname,
            static_cast<size_t>(static_cast<char*>(address) - static_cast<char*>(info.dli_fbase)));
    }
    return text;
}

}  // namespace

namespace host {

bool OnOsThread() {
    return t_onOsThread;
}

void RunOsLoop(JNIEnv* env) {
    t_onOsThread = true;
    std::unique_lock<std::mutex> lock(g_mu);
    g_running = true;
    g_done.notify_all();
    for (;;) {
        if (g_queue.empty() && !g_stopping) {
            lock.unlock();
            SpinUntil([] { return g_queued.load(std::memory_order_acquire) > 0 || g_stopSignal; });
            lock.lock();
        }
        g_work.wait(lock, [] { return g_stopping || !g_queue.empty(); });
        if (g_queue.empty()) break;  // stopping, and nothing left to run
        Task* t = g_queue.front();
        g_queue.pop_front();
        g_queued.fetch_sub(1, std::memory_order_relaxed);
        g_served++;
        g_current = t->func;
        lock.unlock();
        RunOne(env, *t);
        if (t->async) {
            delete t;
        } else {
            // The caller may be spinning on done and return at once: t is not touched after.
            t->done.store(true, std::memory_order_release);
        }
        lock.lock();
        g_current = nullptr;
        g_done.notify_all();
    }
    g_running = false;
    g_ended = true;
    g_done.notify_all();
}

bool WaitForOsLoop() {
    std::unique_lock<std::mutex> lock(g_mu);
    g_done.wait(lock, [] { return g_running || g_ended; });
    return g_running;
}

bool StopOsLoop(std::chrono::milliseconds patience) {
    std::unique_lock<std::mutex> lock(g_mu);
    g_stopping = true;
    g_stopSignal = true;
    g_work.notify_all();
    if (!g_done.wait_for(lock, patience, [] { return !g_running; })) {
        // The process ends around it, as a device's does.
        std::fprintf(stderr,
                     "s3e: the OS thread is still running %s after %lld ms, with %zu more "
                     "function(s) queued: left unfinished\n",
                     Describe(g_current).c_str(), static_cast<long long>(patience.count()),
                     g_queue.size());
        return false;
    }
    // Ready for a later start in the same process.
    g_stopping = false;
    g_stopSignal = false;
    g_ended = false;
    return true;
}

}  // namespace host

extern "C" {

void* s3eEdkThreadRunOnOSV(s3eEdkThreadFunc func, int argc, va_list args) {
    Task t;
    if (!Fill(t, func, argc, args)) return nullptr;
    t.async = false;
    if (t_onOsThread) return Call(t);  // already there: waiting on ourselves would never end

    std::unique_lock<std::mutex> lock(g_mu);
    if (!g_running) {
        std::fprintf(stderr, "s3e: OS thread call while the OS thread is not running\n");
        return nullptr;
    }
    g_queue.push_back(&t);
    g_queued.fetch_add(1, std::memory_order_release);
    g_work.notify_one();
    lock.unlock();
    if (!SpinUntil([&t] { return t.done.load(std::memory_order_acquire); })) {
        lock.lock();
        g_done.wait(lock, [&t] { return t.done.load(std::memory_order_acquire); });
    }
    return t.result;
}

s3eResult s3eEdkThreadRunOnOSAsyncV(s3eEdkThreadFunc func, int argc, va_list args) {
    Task* t = new Task;
    if (!Fill(*t, func, argc, args)) {
        delete t;
        return S3E_RESULT_ERROR;
    }
    t->async = true;
    std::lock_guard<std::mutex> lock(g_mu);
    if (!g_running) {
        delete t;
        return S3E_RESULT_ERROR;
    }
    g_queue.push_back(t);
    g_queued.fetch_add(1, std::memory_order_release);
    g_work.notify_one();
    return S3E_RESULT_SUCCESS;
}

void* s3eHostRunOnOS(s3eEdkThreadFunc func, int argc, ...) {
    va_list args;
    va_start(args, argc);
    void* result = s3eEdkThreadRunOnOSV(func, argc, args);
    va_end(args);
    return result;
}

long s3eHostOsThreadCalls(void) {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_served;
}

}  // extern "C"
