// A bad extension that returns from one entry point (PENDING_IN: 0 RegisterExt, 1 initialise,
// 2 the function, 3 terminate) with a Java exception pending, and says nothing of it.
#include <jni.h>

#include "s3e_host.h"

static void LeavePending() {
    JNIEnv* env = nullptr;
    static_cast<JavaVM*>(s3eEdkJNIGetVM())->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_2);
    env->FindClass("no/Such");  // NoClassDefFoundError, never checked
}

static s3eResult Init() {
    if (PENDING_IN == 1) LeavePending();
    return S3E_RESULT_SUCCESS;
}
static void Terminate() {
    if (PENDING_IN == 3) LeavePending();
}
static void Function() {
    if (PENDING_IN == 2) LeavePending();
}

extern "C" __attribute__((visibility("default"))) void RegisterExt() {
    void* funcs[1] = {reinterpret_cast<void*>(&Function)};
    int flags[1] = {0};
    s3eEdkRegister("PendingException", funcs, sizeof(funcs), flags, Init, Terminate, 0);
    if (PENDING_IN == 0) LeavePending();
}
