// What the VM's shutdown would wait for: DestroyJavaVM waits for every non-daemon Java thread
// and for the shutdown hooks, and one that never ends (a thread or a hook of the application's
// classes) would hang the run.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "runtime_internal.h"

namespace {

// The names of the live non-daemon Java threads other than the caller's, ", "-separated.
std::string NonDaemonThreads(jvmtiEnv* jvmti, JNIEnv* env) {
    jint count = 0;
    jthread* threads = nullptr;
    jthread self = nullptr;
    std::string names;
    if (jvmti->GetCurrentThread(&self) != JVMTI_ERROR_NONE ||
        jvmti->GetAllThreads(&count, &threads) != JVMTI_ERROR_NONE) {
        env->DeleteLocalRef(self);
        return names;
    }
    for (jint i = 0; i < count; i++) {
        jvmtiThreadInfo info = {};
        if (!env->IsSameObject(threads[i], self) &&
            jvmti->GetThreadInfo(threads[i], &info) == JVMTI_ERROR_NONE) {
            if (!info.is_daemon) {
                names += names.empty() ? "\"" : ", \"";
                names += info.name != nullptr ? info.name : "?";
                names += "\"";
            }
            jvmti->Deallocate(reinterpret_cast<unsigned char*>(info.name));
            env->DeleteLocalRef(info.thread_group);
            env->DeleteLocalRef(info.context_class_loader);
        }
        env->DeleteLocalRef(threads[i]);
    }
    jvmti->Deallocate(reinterpret_cast<unsigned char*>(threads));
    env->DeleteLocalRef(self);
    return names;
}

}  // namespace

namespace host {

bool JavaThreadsEnd(JavaVM* vm, JNIEnv* env, std::chrono::milliseconds patience) {
    jvmtiEnv* jvmti = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&jvmti), JVMTI_VERSION_1_2) != JNI_OK) return true;
    auto until = std::chrono::steady_clock::now() + patience;
    std::string left;
    while (!(left = NonDaemonThreads(jvmti, env)).empty() &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    jvmti->DisposeEnvironment();
    if (left.empty()) return true;
    std::fprintf(stderr,
                 "s3e: Java thread(s) %s still running after %lld ms: the VM is left to end "
                 "with the process\n",
                 left.c_str(), static_cast<long long>(patience.count()));
    return false;
}

bool DestroyVm(JavaVM* vm, std::chrono::milliseconds patience) {
    // Never destroyed: a shutdown that does not end still holds it at the process's end.
    struct Shutdown {
        std::mutex mu;
        std::condition_variable done;
        bool ended = false;
    };
    static Shutdown& shutdown = *new Shutdown;
    // The shutdown runs on a thread of its own, which DestroyJavaVM attaches: the caller is
    // detached first, or the VM would wait for it too.
    vm->DetachCurrentThread();
    std::thread([vm] {
        vm->DestroyJavaVM();
        std::lock_guard<std::mutex> lock(shutdown.mu);
        shutdown.ended = true;
        shutdown.done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(shutdown.mu);
    if (shutdown.done.wait_for(lock, patience, [] { return shutdown.ended; })) {
        shutdown.ended = false;  // ready for a later start in the same process
        return true;
    }
    std::fprintf(stderr,
                 "s3e: the Java VM's shutdown did not end after %lld ms (a shutdown hook still "
                 "running): left to end with the process\n",
                 static_cast<long long>(patience.count()));
    return false;
}

}  // namespace host
