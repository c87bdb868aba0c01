// Bad extensions for the host's device rule, one fault each, chosen when built:
//   FAULT_FRAME_SEQUENCE      each call makes a reference, pushes a local frame, deletes the
//                             outer reference inside it (legal JNI, refused on a device), makes
//                             one in the frame and pops it; each call is traced first
//   FAULT_EXCEPTION_OCCURRED  each call leaves the throwable ExceptionOccurred handed back
//   FAULT_IN_REGISTER         RegisterExt leaves a string
//   FAULT_IN_TERMINATE        each terminate leaves a string
#include <jni.h>

#include <cstdio>

#include "s3e_host.h"

namespace {

JNIEnv* Env() {
    JNIEnv* env = nullptr;
    static_cast<JavaVM*>(s3eEdkJNIGetVM())->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_2);
    return env;
}

s3eResult Init() {
    return S3E_RESULT_SUCCESS;
}

void Terminate() {
#ifdef FAULT_IN_TERMINATE
    Env()->NewStringUTF("left by terminate");
#endif
}

void Function() {
#ifdef FAULT_FRAME_SEQUENCE
    static int calls = 0;
    char line[32];
    std::snprintf(line, sizeof line, "frame sequence call %d", ++calls);
    s3eDebugTraceLine(line);
    JNIEnv* env = Env();
    jstring outer = env->NewStringUTF("outer");
    if (env->PushLocalFrame(4) != JNI_OK) return;
    env->DeleteLocalRef(outer);
    env->NewIntArray(1);  // released with the frame
    env->PopLocalFrame(nullptr);
#endif
#ifdef FAULT_EXCEPTION_OCCURRED
    JNIEnv* env = Env();
    if (env->FindClass("no/such/Class") == nullptr) {
        env->ExceptionOccurred();  // never deleted
        env->ExceptionClear();
    }
#endif
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void RegisterExt() {
#ifdef FAULT_IN_REGISTER
    Env()->NewStringUTF("left by RegisterExt");
#endif
    void* funcs[1] = {reinterpret_cast<void*>(&Function)};
    int flags[1] = {0};
    s3eEdkRegister("LocalRefFault", funcs, sizeof(funcs), flags, Init, Terminate, 0);
}
