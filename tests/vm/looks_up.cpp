// A bad extension that registers as "LooksUp" and, in initialise, looks up the class LOOKS_UP
// (a name other than its registration's) with FindClass, on the OS thread as the library does,
// or, with LOOKS_UP_HERE, on the calling thread. A class not found, or found but broken, fails
// the initialisation; the exception is cleared and nothing is said, as the release library does.
#include <jni.h>

#include "edk_helpers.h"

namespace {

void* Find(void* name) {
    JNIEnv* env = nullptr;
    static_cast<JavaVM*>(s3eEdkJNIGetVM())->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_2);
    jclass cls = env->FindClass(static_cast<const char*>(name));
    if (cls == nullptr) {
        env->ExceptionClear();
        return nullptr;
    }
    env->DeleteLocalRef(cls);
    return name;
}

s3eResult Init() {
    void* name = const_cast<char*>(LOOKS_UP);
#ifdef LOOKS_UP_HERE
    void* found = Find(name);
#else
    void* found = s3eEdkThreadRunOnOS(
        reinterpret_cast<s3eEdkThreadFunc>(reinterpret_cast<void (*)()>(&Find)), 1, name);
#endif
    return found != nullptr ? S3E_RESULT_SUCCESS : S3E_RESULT_ERROR;
}

void Function() {}
void Terminate() {}

}  // namespace

extern "C" __attribute__((visibility("default"))) void RegisterExt() {
    void* funcs[1] = {reinterpret_cast<void*>(&Function)};
    int flags[1] = {0};
    s3eEdkRegister("LooksUp", funcs, sizeof(funcs), flags, Init, Terminate, 0);
}
