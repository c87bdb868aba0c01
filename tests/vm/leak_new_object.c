/* A bad extension in C: each call leaves the object it made with the variadic NewObject. */
#include <jni.h>

#include "s3e_host.h"

static JNIEnv* Env(void) {
    JNIEnv* env = NULL;
    JavaVM* vm = (JavaVM*)s3eEdkJNIGetVM();
    (*vm)->GetEnv(vm, (void**)&env, JNI_VERSION_1_2);
    return env;
}

static s3eResult Init(void) {
    return S3E_RESULT_SUCCESS;
}

static void Terminate(void) {}

static void Function(void) {
    JNIEnv* env = Env();
    jclass cls = (*env)->FindClass(env, "java/lang/Object");
    jmethodID init = (*env)->GetMethodID(env, cls, "<init>", "()V");
    (*env)->NewObject(env, cls, init); /* never deleted */
    (*env)->DeleteLocalRef(env, cls);
}

__attribute__((visibility("default"))) void RegisterExt(void) {
    void* funcs[1] = {(void*)&Function};
    int flags[1] = {0};
    s3eEdkRegister("LeakNewObject", funcs, sizeof(funcs), flags, Init, Terminate, 0);
}
