// Android layer: drives the Java-side "ZarvoMediationExtension" object through JNI.
#include <jni.h>

#include "ZarvoMediationExtension_internal.h"
#include "edk_helpers.h"

#ifdef IW_DEBUG
#include "IwDebug.h"
#endif

// The Java object, a global reference held from a successful initialisation until termination.
static jobject g_Obj = NULL;
// A method ID, not an object: that of dummyZarvoMediation() "()V", set by initialisation. An ID
// is no reference, so nothing releases it.
static jmethodID g_dummyZarvoMediation = NULL;

static JNIEnv* s3eEdkJNIGetEnv() {
    JavaVM* jvm = static_cast<JavaVM*>(s3eEdkJNIGetVM());
    JNIEnv* rtn = NULL;
    if (jvm == NULL) return NULL;
    // The status is not needed: an unattached thread leaves rtn null.
    jvm->GetEnv(reinterpret_cast<void**>(&rtn), JNI_VERSION_1_2);
    return rtn;
}

// Runs on the OS thread, whose class loader sees the application's classes.
static jclass s3eEdkAndroidFindClass_real(const char* classname) {
    JNIEnv* env = s3eEdkJNIGetEnv();
    if (env == NULL) return NULL;

    jclass localClass = env->FindClass(classname);
    if (localClass == NULL) {
        jthrowable thrown = env->ExceptionOccurred();
        if (thrown != NULL) {
#ifdef IW_DEBUG
            env->ExceptionDescribe();
#endif
            env->ExceptionClear();
            env->DeleteLocalRef(thrown);
        }
        return NULL;
    }
    jclass clazz = static_cast<jclass>(env->NewGlobalRef(localClass));
    env->DeleteLocalRef(localClass);
    return clazz;
}

// The class crosses back to the calling thread as a global reference.
static jclass s3eEdkAndroidFindClass(const char* classname) {
    // The host calls it back with the one pointer-sized argument (through void(*)(), the
    // generic function pointer type).
    s3eEdkThreadFunc func = reinterpret_cast<s3eEdkThreadFunc>(
        reinterpret_cast<void (*)()>(&s3eEdkAndroidFindClass_real));
    return static_cast<jclass>(s3eEdkThreadRunOnOS(func, 1, classname));
}

// Every failed step of initialisation ends here: the pending exception, if any, is reported and
// cleared, and what the attempt made is released (either may be null).
static s3eResult InitFailed(JNIEnv* env, jobject obj, jclass cls) {
    jthrowable thrown = env->ExceptionOccurred();
    if (thrown != NULL) {
        env->ExceptionDescribe();
        env->ExceptionClear();
        env->DeleteLocalRef(thrown);
#ifdef IW_DEBUG
        if (IwDebugTraceIsChannelOn("ZarvoMediationExtension", 1)) {
            IwDebugTraceSetTraceChannel("ZarvoMediationExtension");
            IwDebugTraceLinePrintf("One or more java methods could not be found");
        }
#endif
    }
    env->DeleteLocalRef(obj);
    env->DeleteGlobalRef(cls);
    return S3E_RESULT_ERROR;
}

s3eResult ZarvoMediationExtensionInit_platform() {
    JNIEnv* env = s3eEdkJNIGetEnv();
    if (env == NULL) return S3E_RESULT_ERROR;

    // Global ref, released below or by InitFailed.
    jclass cls = s3eEdkAndroidFindClass("ZarvoMediationExtension");
    if (cls == NULL) return InitFailed(env, NULL, NULL);

    jmethodID cons = env->GetMethodID(cls, "<init>", "()V");
    if (cons == NULL) return InitFailed(env, NULL, cls);

    // Local ref, released below or by InitFailed.
    jobject obj = env->NewObject(cls, cons);
    if (obj == NULL) return InitFailed(env, NULL, cls);

    g_dummyZarvoMediation = env->GetMethodID(cls, "dummyZarvoMediation", "()V");
    if (g_dummyZarvoMediation == NULL) return InitFailed(env, obj, cls);

#ifdef IW_DEBUG
    if (IwDebugTraceIsChannelOn("ZARVOMEDIATIONEXTENSION", 1)) {
        IwDebugTraceSetTraceChannel("ZARVOMEDIATIONEXTENSION");
        IwDebugTraceLinePrintf("ZARVOMEDIATIONEXTENSION init success");
    }
#endif

    // A second initialisation replaces the object held, so exactly one stays alive.
    jobject previous = g_Obj;
    g_Obj = env->NewGlobalRef(obj);  // released at termination
    if (previous != NULL) env->DeleteGlobalRef(previous);

    env->DeleteLocalRef(obj);
    env->DeleteGlobalRef(cls);
    return S3E_RESULT_SUCCESS;
}

void ZarvoMediationExtensionTerminate_platform() {
    JNIEnv* env = s3eEdkJNIGetEnv();
    if (env == NULL) return;
    env->DeleteGlobalRef(g_Obj);
    g_Obj = NULL;
}

void dummyZarvoMediation_platform() {
    JNIEnv* env = s3eEdkJNIGetEnv();
    // Calling with a null object or method ID aborts the VM; with nothing set up, do nothing.
    if (env == NULL || g_Obj == NULL || g_dummyZarvoMediation == NULL) return;

    env->CallVoidMethod(g_Obj, g_dummyZarvoMediation);

    // Leave no exception pending on the host's thread: every later JNI call would be undefined.
    jthrowable thrown = env->ExceptionOccurred();
    if (thrown != NULL) {
        env->ExceptionDescribe();
        env->ExceptionClear();
        env->DeleteLocalRef(thrown);
    }
}
