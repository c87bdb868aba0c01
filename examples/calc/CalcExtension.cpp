// CalcExtension: a sample extension, the one to copy for your own. It registers two functions,
// calcHello() and calcAdd(a, b), each calling a method of one Java object of the application's
// class com.example.calc.CalcHelper; initialise creates the object, terminate releases it.
#include <jni.h>

#include "edk_helpers.h"  // s3eEdkThreadRunOnOS, s3eEdkErrorSetString: variadic forms
#include "s3e_host.h"

// As FindClass takes it: the package's parts joined by '/'.
static const char kHelperClass[] = "com/example/calc/CalcHelper";

// Set by a successful initialisation, released by termination.
static jobject g_helper = NULL;
static jmethodID g_hello = NULL;
static jmethodID g_add = NULL;

// The calling thread's JNIEnv. The host calls us only on threads attached to its VM; none is
// kept, as each thread has its own.
static JNIEnv* GetEnv() {
    JavaVM* vm = static_cast<JavaVM*>(s3eEdkJNIGetVM());
    JNIEnv* env = NULL;
    if (vm != NULL) vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_2);
    return env;
}

// Runs on the host's OS thread: only its class loader sees the application's classes. The
// class goes back to the waiting thread as a global reference (a local one dies here).
static void* FindClassOnOsThread(const char* name) {
    JNIEnv* env = GetEnv();
    if (env == NULL) return NULL;
    jclass local = env->FindClass(name);
    if (local == NULL) {
        env->ExceptionClear();  // initialisation says what was missed
        return NULL;
    }
    jobject global = env->NewGlobalRef(local);
    env->DeleteLocalRef(local);
    return global;
}

// A Java exception left pending would break every later JNI call on this thread: describe it
// and clear it. True when there was one.
static bool ClearException(JNIEnv* env) {
    if (!env->ExceptionCheck()) return false;
    env->ExceptionDescribe();
    env->ExceptionClear();
    return true;
}

// Ends a failed initialisation: the host shows the error text to whoever runs the app.
static s3eResult InitFailed(JNIEnv* env, jclass cls, const char* why) {
    ClearException(env);
    env->DeleteGlobalRef(cls);  // null does nothing
    s3eEdkErrorSetString("CalcExtension: %s", why);
    return S3E_RESULT_ERROR;
}

static s3eResult CalcInit() {
    JNIEnv* env = GetEnv();
    if (env == NULL) {
        s3eEdkErrorSetString("CalcExtension: this thread has no JNIEnv");
        return S3E_RESULT_ERROR;
    }
    // The OS-thread function is called with one pointer-sized argument, the class name.
    s3eEdkThreadFunc find =
        reinterpret_cast<s3eEdkThreadFunc>(reinterpret_cast<void (*)()>(&FindClassOnOsThread));
    jclass cls = static_cast<jclass>(s3eEdkThreadRunOnOS(find, 1, kHelperClass));
    if (cls == NULL) return InitFailed(env, NULL, "class com.example.calc.CalcHelper not found");

    jmethodID constructor = env->GetMethodID(cls, "<init>", "()V");
    if (constructor == NULL) return InitFailed(env, cls, "CalcHelper has no CalcHelper()");
    g_hello = env->GetMethodID(cls, "hello", "()V");
    if (g_hello == NULL) return InitFailed(env, cls, "CalcHelper has no void hello()");
    g_add = env->GetMethodID(cls, "add", "(II)I");
    if (g_add == NULL) return InitFailed(env, cls, "CalcHelper has no int add(int, int)");

    jobject helper = env->NewObject(cls, constructor);
    if (helper == NULL) return InitFailed(env, cls, "new CalcHelper() failed");
    g_helper = env->NewGlobalRef(helper);  // outlives this call: a global reference
    // Local references on the host's thread live until deleted: delete each one made.
    env->DeleteLocalRef(helper);
    env->DeleteGlobalRef(cls);
    return S3E_RESULT_SUCCESS;
}

static void CalcTerminate() {
    JNIEnv* env = GetEnv();
    if (env == NULL) return;
    env->DeleteGlobalRef(g_helper);
    g_helper = NULL;
}

static void calcHello() {
    JNIEnv* env = GetEnv();
    if (env == NULL || g_helper == NULL) return;  // not initialised
    env->CallVoidMethod(g_helper, g_hello);
    ClearException(env);
}

static int calcAdd(int a, int b) {
    JNIEnv* env = GetEnv();
    if (env == NULL || g_helper == NULL) return 0;
    jint sum = env->CallIntMethod(g_helper, g_add, static_cast<jint>(a), static_cast<jint>(b));
    return ClearException(env) ? 0 : sum;
}

// The host loads the library and calls this, its one entry point.
extern "C" __attribute__((visibility("default"))) void RegisterExt() {
    // The host copies the table and the flags during the call: locals will do.
    void* functions[] = {reinterpret_cast<void*>(&calcHello), reinterpret_cast<void*>(&calcAdd)};
    int flags[] = {0, 0};
    // The table's size goes in bytes, not entries.
    s3eEdkRegister("CalcExtension", functions, sizeof functions, flags, CalcInit, CalcTerminate, 0);
}
