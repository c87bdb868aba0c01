// A bad extension: each initialisation leaves the class it looked up as a local reference.
#include <jni.h>

#include "s3e_host.h"

static s3eResult Init() {
    JNIEnv* env = nullptr;
    static_cast<JavaVM*>(s3eEdkJNIGetVM())->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_2);
    jclass cls = env->FindClass("java/lang/Object");  // never deleted
    return cls != nullptr ? S3E_RESULT_SUCCESS : S3E_RESULT_ERROR;
}
static void Terminate() {}
static void Function() {}

extern "C" __attribute__((visibility("default"))) void RegisterExt() {
    void* funcs[1] = {reinterpret_cast<void*>(&Function)};
    int flags[1] = {0};
    s3eEdkRegister("LeakPerInit", funcs, sizeof(funcs), flags, Init, Terminate, 0);
}
