// Counts the JNI global references alive in the VM, by interposing NewGlobalRef and
// DeleteGlobalRef in the VM's function table. For soak runs: the figure must come back to where
// it was after each initialise/terminate cycle.
#include <atomic>

#include "host_runtime.h"
#include "runtime_internal.h"

namespace {

std::atomic<long> g_live{0};
bool g_counting = false;
jobject(JNICALL* g_newGlobalRef)(JNIEnv*, jobject) = nullptr;
void(JNICALL* g_deleteGlobalRef)(JNIEnv*, jobject) = nullptr;

jobject JNICALL CountingNewGlobalRef(JNIEnv* env, jobject ref) {
    jobject global = g_newGlobalRef(env, ref);
    if (global != nullptr) g_live++;
    return global;
}

void JNICALL CountingDeleteGlobalRef(JNIEnv* env, jobject ref) {
    if (ref != nullptr) g_live--;
    g_deleteGlobalRef(env, ref);
}

}  // namespace

namespace host {

bool StartCountingGlobalRefs(JavaVM* vm) {
    g_counting = InterposeJni(vm, "global references", [](jniNativeInterface* table) {
                     g_newGlobalRef = table->NewGlobalRef;
                     g_deleteGlobalRef = table->DeleteGlobalRef;
                     table->NewGlobalRef = &CountingNewGlobalRef;
                     table->DeleteGlobalRef = &CountingDeleteGlobalRef;
                 }) != nullptr;
    return g_counting;
}

}  // namespace host

extern "C" long s3eHostLiveGlobalRefs(void) {
    return g_counting ? g_live.load() : -1;
}
