// The classes extensions look up. FindClass is interposed so that, when initialisation fails,
// the host can name the class the extension missed instead of guessing it.
#include <jni.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "host_runtime.h"
#include "runtime_internal.h"

namespace {

std::mutex g_mu;
long g_missed = 0;
std::string g_lastMissed;
jclass(JNICALL* g_findClass)(JNIEnv*, const char*) = nullptr;  // the function in force before

jclass JNICALL FindClass(JNIEnv* env, const char* name) {
    jclass cls = g_findClass(env, name);
    if (cls == nullptr && name != nullptr) {
        std::lock_guard<std::mutex> lock(g_mu);
        g_missed++;
        g_lastMissed = name;
    }
    return cls;
}

}  // namespace

namespace host {

bool StartRecordingClassLookups(JavaVM* vm) {
    return InterposeJni(vm, "missed classes", [](jniNativeInterface* table) {
               g_findClass = table->FindClass;
               table->FindClass = &FindClass;
           }) != nullptr;
}

}  // namespace host

extern "C" long s3eHostMissedClass(char* name, unsigned long size) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (name != nullptr && size > 0) {
        size_t length = std::min(g_lastMissed.size(), static_cast<size_t>(size - 1));
        std::memcpy(name, g_lastMissed.data(), length);
        name[length] = '\0';
    }
    return g_missed;
}
