/* Host runtime and Java VM stand-ins for the cost benchmark (see cost_host.h). Each call does
 * its contract's least: a lookup answers at once, a release does nothing, the OS thread runs
 * the function on the calling thread (the hand-off itself is the host's, not the library's). */
#include "cost_host.h"

#include <jni.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "s3e_host.h"

struct cost_knobs cost_knobs = {1, COST_NO_FAILURE, 1, 0, -1, 0, 0, 0};

int cost_logging;
static char log_text[16384];
/* Stays below the size of log_text, so there is room for at least the terminator. */
static size_t log_len;

static void note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
static void note(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(log_text + log_len, sizeof log_text - log_len, fmt, args);
    va_end(args);
    /* vsnprintf returns the length the whole entry needs, even when it was cut. A cut entry does
       not advance log_len, so the next one overwrites it: with 16380 bytes used, 4 remain, a
       10-character entry leaves 3 characters and the terminator, and log_len stays 16380. */
    if (n > 0) log_len += (size_t)n < sizeof log_text - log_len ? (size_t)n : 0;
}
/* The arguments are evaluated only with the log on, so a measured call pays for a test of the flag
   and not for the formatting. */
#define NOTE(...)                            \
    do {                                     \
        if (cost_logging) note(__VA_ARGS__); \
    } while (0)

void cost_log_start(void) {
    cost_logging = 1;
    log_len = 0;
    /* A path that makes no calls must still read as an empty string, not as the log of the run
       before. */
    log_text[0] = '\0';
}

void cost_log_add(const char* entry) {
    note("%s\n", entry);
}

const char* cost_log_stop(void) {
    cost_logging = 0;
    /* This is the shared buffer itself: the caller has to copy it before the next cost_log_start. */
    return log_text;
}

/* ---- Java VM ---- */

/* Handles are addresses of these; their names go into the log. */
static char the_class, the_object, the_throwable, the_ctor, the_method;
/* Raised by a failing step or a throwing method, and lowered only by ExceptionClear; resetting the
   knobs leaves it as it is. */
static int pending;

/* Fixed names in place of addresses let the logs of two sides be compared as plain text. */
static const char* name_of(const void* p) {
    if (p == NULL) return "null";
    if (p == &the_class) return "cls";
    if (p == &the_object) return "obj";
    if (p == &the_throwable) return "exc";
    if (p == &the_ctor) return "cons";
    if (p == &the_method) return "mid";
    return "?";
}

/* Exactly one step can fail. With COST_NO_OBJECT, the class and constructor lookups still hand out
   their handles, then NewObjectV returns null. With failure_throws at 0 that null comes with no
   exception pending. */
static jboolean fails(enum cost_failure step) {
    if (cost_knobs.fail != step) return JNI_FALSE;
    if (cost_knobs.failure_throws) pending = 1;
    return JNI_TRUE;
}

static jclass JNICALL find_class(JNIEnv* env, const char* name) {
    (void)env;
    NOTE("FindClass(%s)\n", name);
    return fails(COST_NO_CLASS) ? NULL : (jclass)(void*)&the_class;
}
static jthrowable JNICALL exception_occurred(JNIEnv* env) {
    (void)env;
    NOTE("ExceptionOccurred -> %s\n", pending ? "exc" : "null");
    return pending ? (jthrowable)(void*)&the_throwable : NULL;
}
static void JNICALL exception_describe(JNIEnv* env) {
    (void)env;
    NOTE("ExceptionDescribe\n");
}
static void JNICALL exception_clear(JNIEnv* env) {
    (void)env;
    NOTE("ExceptionClear\n");
    pending = 0;
}
static jobject JNICALL new_global_ref(JNIEnv* env, jobject ref) {
    (void)env;
    NOTE("NewGlobalRef(%s)\n", name_of(ref));
    /* The global reference is the same handle as the local one, so the log shows the same name for
       both. */
    return ref;
}
static void JNICALL delete_global_ref(JNIEnv* env, jobject ref) {
    (void)env;
    NOTE("DeleteGlobalRef(%s)\n", name_of(ref));
}
static void JNICALL delete_local_ref(JNIEnv* env, jobject ref) {
    (void)env;
    NOTE("DeleteLocalRef(%s)\n", name_of(ref));
}
static jmethodID JNICALL get_method_id(JNIEnv* env, jclass cls, const char* name, const char* sig) {
    (void)env;
    NOTE("GetMethodID(%s, %s, %s)\n", name_of(cls), name, sig);
    /* JNI looks up constructors through this same function under the name <init>, so the name
       decides which of the two failures applies. */
    if (strcmp(name, "<init>") == 0) {
        return fails(COST_NO_CONSTRUCTOR) ? NULL : (jmethodID)(void*)&the_ctor;
    }
    return fails(COST_NO_METHOD) ? NULL : (jmethodID)(void*)&the_method;
}
static jobject JNICALL new_object_v(JNIEnv* env, jclass cls, jmethodID ctor, va_list args) {
    (void)env, (void)args;
    NOTE("NewObjectV(%s, %s)\n", name_of(cls), name_of(ctor));
    return fails(COST_NO_OBJECT) ? NULL : (jobject)(void*)&the_object;
}
static void JNICALL call_void_method_v(JNIEnv* env, jobject obj, jmethodID mid, va_list args) {
    (void)env, (void)args;
    NOTE("CallVoidMethodV(%s, %s)\n", name_of(obj), name_of(mid));
    /* A void call has no result to show the failure; the caller learns of it only by asking for
       the pending exception. */
    if (cost_knobs.call_throws) pending = 1;
}

static struct JNINativeInterface_ env_table;
/* A JNIEnv is itself a pointer to the function table, so callers get the address of this variable
   and go through two pointers, as with a real VM. */
static JNIEnv env_value = &env_table;

static jint JNICALL get_env(JavaVM* vm, void** out, jint version) {
    (void)vm;
    NOTE("GetEnv(0x%x)\n", (unsigned)version);
    *out = &env_value;
    /* The calling thread always counts as attached, whatever version is asked for. */
    return JNI_OK;
}
static struct JNIInvokeInterface_ vm_table;
static JavaVM vm_value = &vm_table;

/* Slots the library must not use stay null: reaching one crashes the run. */
__attribute__((constructor)) static void fill_tables(void) {
    env_table.FindClass = find_class;
    env_table.ExceptionOccurred = exception_occurred;
    env_table.ExceptionDescribe = exception_describe;
    env_table.ExceptionClear = exception_clear;
    env_table.NewGlobalRef = new_global_ref;
    env_table.DeleteGlobalRef = delete_global_ref;
    env_table.DeleteLocalRef = delete_local_ref;
    env_table.GetMethodID = get_method_id;
    env_table.NewObjectV = new_object_v;
    env_table.CallVoidMethodV = call_void_method_v;
    vm_table.GetEnv = get_env;
}

/* ---- Host runtime ---- */

s3eResult s3eEdkRegister(const char* name, void** funcPtrs, int funcPtrsSize, const int* flags,
                         s3eEdkInitFunc init, s3eEdkTerminateFunc terminate, int reserved) {
    /* Pointers are logged only as present or null, because the functions of the library and of its
       floor lie at different addresses. */
    NOTE("s3eEdkRegister(%s, %s, %d, %d, %s, %s, %d)\n", name, funcPtrs[0] ? "fn" : "null",
         funcPtrsSize, flags[0], init ? "init" : "null", terminate ? "term" : "null", reserved);
    return S3E_RESULT_SUCCESS;
}
void* s3eEdkJNIGetVM(void) {
    NOTE("s3eEdkJNIGetVM\n");
    return cost_knobs.vm_present ? &vm_value : NULL;
}
void* s3eEdkThreadRunOnOSV(s3eEdkThreadFunc func, int argc, va_list args) {
    NOTE("s3eEdkThreadRunOnOSV(%d)\n", argc);
    /* Any other argument count returns null without running func, since the call below passes
       exactly one pointer. */
    if (argc != 1) return NULL;
    void* arg = va_arg(args, void*);
    return ((void* (*)(void*))func)(arg);
}
s3eResult s3eEdkThreadRunOnOSAsyncV(s3eEdkThreadFunc func, int argc, va_list args) {
    (void)func, (void)argc, (void)args;
    /* Reports failure, and func is not run. */
    return S3E_RESULT_ERROR;
}
s3eResult s3eEdkErrorSetStringV(const char* fmt, va_list args) {
    (void)fmt, (void)args;
    return S3E_RESULT_SUCCESS;
}
s3eResult s3eConfigGetInt(const char* group, const char* key, int* value) {
    NOTE("s3eConfigGetInt(%s, %s)\n", group, key);
    /* On failure *value is left untouched. Zero counts as a value that was found. */
    if (cost_knobs.config_value < 0) return S3E_RESULT_ERROR;
    *value = cost_knobs.config_value;
    return S3E_RESULT_SUCCESS;
}
s3eResult s3eDebugTraceLine(const char* line) {
    /* The whole text is logged, so any time printed in the line has to be the same for both sides. */
    NOTE("s3eDebugTraceLine(%s)\n", line);
    return S3E_RESULT_SUCCESS;
}
int s3eDebugAssertShow(int type, const char* text) {
    NOTE("s3eDebugAssertShow(%d, %s)\n", type, text);
    return cost_knobs.assert_answer;
}
int s3eDebugIsDebuggerPresent(void) {
    NOTE("s3eDebugIsDebuggerPresent\n");
    return 0;
}
int s3eDebugErrorShow(int type, const char* text) {
    NOTE("s3eDebugErrorShow(%d, %s)\n", type, text);
    return 0;
}
s3eResult s3eDebugSetInt(int property, int value) {
    NOTE("s3eDebugSetInt(%d, %d)\n", property, value);
    return S3E_RESULT_SUCCESS;
}
int64_t s3eTimerGetUTC(void) {
    NOTE("s3eTimerGetUTC\n");
    /* Stands still until the knob changes, so two sides run under the same setting read the same
       time. */
    return cost_knobs.timer_ms;
}
