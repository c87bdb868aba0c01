// What the VM's shutdown would wait for: DestroyJavaVM waits for every non-daemon Java thread,
// and one that never ends (a thread the application's classes started) would hang the run.
#include <chrono>
#include <cstdio>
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

}  // namespace host
