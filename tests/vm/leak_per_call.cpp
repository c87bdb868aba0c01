// A bad extension: each call of its function leaves one local reference behind.
#include <jni.h>

#include "s3e_host.h"

static JNIEnv* Env() {
    JNIEnv* env = nullptr;
    static_cast<JavaVM*>(s3eEdkJNIGetVM())->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_2);
    return env;
}

static s3eResult Init() {
    return S3E_RESULT_SUCCESS;
}
static void Terminate() {}
static void Function() {
    Env()->NewStringUTF("leaked");  // never deleted
}

extern "C" __attribute__((visibility("default"))) void RegisterExt() {
    void* funcs[1] = {reinterpret_cast<void*>(&Function)};
    int flags[1] = {0};
    s3eEdkRegister("LeakPerCall", funcs, sizeof(funcs), flags, Init, Terminate, 0);
}
