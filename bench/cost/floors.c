/* Floors: for each path of the library, C that makes exactly the calls the path must make
 * under the library's contract (the same host functions, the same JNI slots, the same
 * arguments, the same bytes out) and nothing else. Built with the library's flags, once for
 * each configuration (FLOOR_DEBUG: the debug one), as a shared object of its own so that its
 * instructions are counted apart. Why each is the least its path can do is said beside it. */
#include <jni.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "s3e_host.h"

#define FLOOR_EXPORT __attribute__((visibility("default")))

/* ---- The bridge ---- */

static jobject floor_obj;
static jmethodID floor_mid;

/* Each entry point must fetch its own thread's environment (none may be cached), and with no
 * VM there is none to ask. */
static JNIEnv* floor_env(void) {
    JavaVM* vm = (JavaVM*)s3eEdkJNIGetVM();
    JNIEnv* env = NULL;
    if (vm == NULL) return NULL;
    (*vm)->GetEnv(vm, (void**)&env, JNI_VERSION_1_2);
    return env;
}

/* The contract takes the V slots through a variadic frame, as C++'s jni.h and the host's
 * variadic helpers make one. */
static jobject floor_new_object(JNIEnv* env, jclass cls, jmethodID cons, ...) {
    va_list args;
    va_start(args, cons);
    jobject obj = (*env)->NewObjectV(env, cls, cons, args);
    va_end(args);
    return obj;
}

static void floor_call_void(JNIEnv* env, jobject obj, jmethodID mid, ...) {
    va_list args;
    va_start(args, mid);
    (*env)->CallVoidMethodV(env, obj, mid, args);
    va_end(args);
}

static void* floor_run_on_os(s3eEdkThreadFunc func, int argc, ...) {
    va_list args;
    va_start(args, argc);
    void* result = s3eEdkThreadRunOnOSV(func, argc, args);
    va_end(args);
    return result;
}

#ifdef FLOOR_DEBUG
static int32_t floor_channel_query(const char* channel, int32_t defaultState);
static void floor_set_channel(const char* channel);
FLOOR_EXPORT void floor_trace_line(const char* fmt, ...);
#endif

/* On the OS thread: the lookup, the pending exception dealt with there, and the class made a
 * global reference to cross back. */
static void* floor_find_class_real(void* name) {
    JNIEnv* env = floor_env();
    if (env == NULL) return NULL;
    jclass local = (*env)->FindClass(env, (const char*)name);
    if (local == NULL) {
        jthrowable thrown = (*env)->ExceptionOccurred(env);
        if (thrown != NULL) {
#ifdef FLOOR_DEBUG
            (*env)->ExceptionDescribe(env);
#endif
            (*env)->ExceptionClear(env);
            (*env)->DeleteLocalRef(env, thrown);
        }
        return NULL;
    }
    jobject global = (*env)->NewGlobalRef(env, local);
    (*env)->DeleteLocalRef(env, local);
    return global;
}

static s3eResult floor_init_failed(JNIEnv* env, jobject obj, jclass cls) {
    jthrowable thrown = (*env)->ExceptionOccurred(env);
    if (thrown != NULL) {
        (*env)->ExceptionDescribe(env);
        (*env)->ExceptionClear(env);
        (*env)->DeleteLocalRef(env, thrown);
#ifdef FLOOR_DEBUG
        if (floor_channel_query("ZarvoMediationExtension", 1)) {
            floor_set_channel("ZarvoMediationExtension");
            floor_trace_line("One or more java methods could not be found");
        }
#endif
    }
    (*env)->DeleteLocalRef(env, obj);
    (*env)->DeleteGlobalRef(env, cls);
    return S3E_RESULT_ERROR;
}

FLOOR_EXPORT s3eResult floor_init(void);
FLOOR_EXPORT s3eResult floor_init(void) {
    JNIEnv* env = floor_env();
    if (env == NULL) return S3E_RESULT_ERROR;
    s3eEdkThreadFunc find = (s3eEdkThreadFunc)(void (*)(void))floor_find_class_real;
    jclass cls = (jclass)floor_run_on_os(find, 1, "ZarvoMediationExtension");
    if (cls == NULL) return floor_init_failed(env, NULL, NULL);
    jmethodID cons = (*env)->GetMethodID(env, cls, "<init>", "()V");
    if (cons == NULL) return floor_init_failed(env, NULL, cls);
    jobject obj = floor_new_object(env, cls, cons);
    if (obj == NULL) return floor_init_failed(env, NULL, cls);
    floor_mid = (*env)->GetMethodID(env, cls, "dummyZarvoMediation", "()V");
    if (floor_mid == NULL) return floor_init_failed(env, obj, cls);
#ifdef FLOOR_DEBUG
    if (floor_channel_query("ZARVOMEDIATIONEXTENSION", 1)) {
        floor_set_channel("ZARVOMEDIATIONEXTENSION");
        floor_trace_line("ZARVOMEDIATIONEXTENSION init success");
    }
#endif
    /* Exactly one object stays alive across a second initialisation. */
    jobject previous = floor_obj;
    floor_obj = (*env)->NewGlobalRef(env, obj);
    if (previous != NULL) (*env)->DeleteGlobalRef(env, previous);
    (*env)->DeleteLocalRef(env, obj);
    (*env)->DeleteGlobalRef(env, cls);
    return S3E_RESULT_SUCCESS;
}

FLOOR_EXPORT void floor_terminate(void);
FLOOR_EXPORT void floor_terminate(void) {
    JNIEnv* env = floor_env();
    if (env == NULL) return;
    (*env)->DeleteGlobalRef(env, floor_obj);
    floor_obj = NULL;
}

/* A null object or method ID would abort the VM; and no exception may stay pending on the
 * host's thread. */
FLOOR_EXPORT void floor_function(void);
FLOOR_EXPORT void floor_function(void) {
    JNIEnv* env = floor_env();
    if (env == NULL || floor_obj == NULL || floor_mid == NULL) return;
    floor_call_void(env, floor_obj, floor_mid);
    jthrowable thrown = (*env)->ExceptionOccurred(env);
    if (thrown != NULL) {
        (*env)->ExceptionDescribe(env);
        (*env)->ExceptionClear(env);
        (*env)->DeleteLocalRef(env, thrown);
    }
}

/* The table and the flags are locals handed over during the one call. */
FLOOR_EXPORT void floor_register(void);
FLOOR_EXPORT void floor_register(void) {
    void* funcs[1] = {(void*)&floor_function};
    int flags[1] = {0};
    s3eEdkRegister("ZarvoMediationExtension", funcs, sizeof funcs, flags, floor_init,
                   floor_terminate, 0);
}

#ifdef FLOOR_DEBUG

/* ---- Channel query: the cache the contract fixes (buckets by the address's low bits, chains
 * in insertion order, a pool taken in turn) ---- */

struct floor_node {
    struct floor_node* next;
    const char* channel;
    int32_t state;
};
enum { TRACE_BUCKETS = 64, TRACE_NODES = 128, ASSERT_BUCKETS = 128, ASSERT_NODES = 256 };

/* The one state record the contract fixes, field for field: where a field lies costs address
 * arithmetic on ARM (offsets past 4 KB take an add of their own), and the floor pays it too. */
static struct {
    int (*error_callback)(const char*);
    char message_text[2048];
    char solution_text[1024];
    uint32_t assert_uid;
    const char* assert_channel;
    char assert_text[2048];
    void (*assert_text_callback)(char*);
    int (*assert_callback)(const char*, const char*, const char*, int, const char*);
    struct floor_node* assert_buckets[ASSERT_BUCKETS];
    struct floor_node assert_nodes[ASSERT_NODES];
    int32_t assert_next;
    uint8_t trace_all;
    const char* pending_channel;
    struct floor_node* trace_buckets[TRACE_BUCKETS];
    struct floor_node trace_nodes[TRACE_NODES];
    int32_t trace_next;
} rec = {.trace_all = 2}; /* "all" not read yet */

#define trace_buckets rec.trace_buckets
#define trace_nodes rec.trace_nodes
#define trace_next rec.trace_next
#define assert_buckets rec.assert_buckets
#define assert_nodes rec.assert_nodes
#define assert_next rec.assert_next
#define trace_all rec.trace_all
#define pending_channel rec.pending_channel
#define assert_channel rec.assert_channel
#define message_text rec.message_text
#define solution_text rec.solution_text
#define assert_text rec.assert_text
#define floor_assert_callback rec.assert_callback
#define floor_error_callback rec.error_callback

/* The least insertion: unlink what the node held, then append at the tail of the chain. */
static void floor_insert(struct floor_node** buckets, unsigned mask, struct floor_node* nodes,
                         int32_t count, int32_t* next, const char* channel, int32_t state) {
    struct floor_node* n = &nodes[*next];
    if (n->channel != NULL) {
        struct floor_node** link = &buckets[(uintptr_t)n->channel & mask];
        while (*link != NULL && *link != n) link = &(*link)->next;
        if (*link == n) *link = n->next;
        n->next = NULL;
    }
    n->channel = channel;
    n->state = state;
    *next = *next + 1 == count ? 0 : *next + 1;
    struct floor_node** tail = &buckets[(uintptr_t)channel & mask];
    while (*tail != NULL) tail = &(*tail)->next;
    *tail = n;
}

/* A hit is the mask, the chain's compares and the state; a miss reads the configuration (and
 * "all" once per load) and inserts. A null channel is never cached: only a miss can meet it. */
static __attribute__((noinline)) int32_t floor_channel_miss(const char* channel,
                                                            int32_t defaultState) {
    if (channel == NULL) return 0;
    if (trace_all == 2) {
        int all = 0;
        trace_all = 0;
        if (s3eConfigGetInt("trace", "all", &all) == S3E_RESULT_SUCCESS && all == 1) {
            trace_all = 1;
            return 1;
        }
    }
    int value = 0;
    int32_t state = defaultState;
    if (s3eConfigGetInt("trace", channel, &value) == S3E_RESULT_SUCCESS && (uint32_t)value <= 2) {
        state = value;
    }
    floor_insert(trace_buckets, TRACE_BUCKETS - 1, trace_nodes, TRACE_NODES, &trace_next, channel,
                 state);
    return state != 0;
}

static int32_t floor_channel_query(const char* channel, int32_t defaultState) {
    if (trace_all == 1) return 1;
    for (struct floor_node* n = trace_buckets[(uintptr_t)channel & (TRACE_BUCKETS - 1)]; n != NULL;
         n = n->next) {
        if (n->channel == channel) return n->state != 0;
    }
    return floor_channel_miss(channel, defaultState);
}

FLOOR_EXPORT int32_t floor_trace_is_channel_on(const char* channel, int32_t defaultState);
FLOOR_EXPORT int32_t floor_trace_is_channel_on(const char* channel, int32_t defaultState) {
    return floor_channel_query(channel, defaultState);
}

FLOOR_EXPORT int32_t floor_assert_is_channel_on(const char* channel);
FLOOR_EXPORT int32_t floor_assert_is_channel_on(const char* channel) {
    assert_channel = channel;
    if (channel == NULL) return 0;
    for (struct floor_node* n = assert_buckets[(uintptr_t)channel & (ASSERT_BUCKETS - 1)];
         n != NULL; n = n->next) {
        if (n->channel == channel) return n->state != 0;
    }
    int value = 0;
    int32_t state = 1;
    if (s3eConfigGetInt("Assert", channel, &value) == S3E_RESULT_SUCCESS && (uint32_t)value <= 2) {
        state = value;
    }
    floor_insert(assert_buckets, ASSERT_BUCKETS - 1, assert_nodes, ASSERT_NODES, &assert_next,
                 channel, state);
    return state != 0;
}

/* Not a floor: puts both caches back to empty, as the library's IwDebugClearConfigCache. */
FLOOR_EXPORT void floor_clear_caches(void);
FLOOR_EXPORT void floor_clear_caches(void) {
    memset(trace_buckets, 0, sizeof trace_buckets);
    memset(trace_nodes, 0, sizeof trace_nodes);
    trace_next = 0;
    memset(assert_buckets, 0, sizeof assert_buckets);
    memset(assert_nodes, 0, sizeof assert_nodes);
    assert_next = 0;
}

/* ---- Trace line ---- */

enum { LINE = 2048 };

static void floor_set_channel(const char* channel) {
    pending_channel = channel;
}

FLOOR_EXPORT void floor_set_trace_channel(const char* channel);
FLOOR_EXPORT void floor_set_trace_channel(const char* channel) {
    floor_set_channel(channel);
}

/* Within one second the date and time cannot change: converting them once a second is the
 * least (the conversion is the dear part of a line). */
static time_t stamp_second;
static char stamp[32];
static size_t stamp_len;

/* The timer's signed 64-bit milliseconds modulo 1000, exactly, with 32-bit arithmetic: ARMv6
 * has no divide instruction, and libgcc's 64-bit division is ten times this. */
static int floor_millis(int64_t ms) {
    uint64_t u = ms < 0 ? 0 - (uint64_t)ms : (uint64_t)ms;
    uint32_t hi = (uint32_t)(u >> 32) % 1000u, lo = (uint32_t)u % 1000u;
    int r = (int)((hi * 296u + lo) % 1000u); /* 2^32 = 4294967 * 1000 + 296 */
    return ms < 0 ? -r : r;
}

/* time for the second, the date and time (converted when the second changed), the timer's
 * milliseconds, the prefix and the text, each cut at the end of the line, and the hand-off:
 * the calls and the bytes the contract fixes. The text is copied as it is read, and handed to
 * vsnprintf only from its first '%' on: the least a printf-style text without a conversion
 * can cost. */
static void floor_trace_vline(const char* fmt, va_list args);

/* The variadic line hands its list to the va_list form, as the contract's two operations do. */
FLOOR_EXPORT void floor_trace_line(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    floor_trace_vline(fmt, args);
    va_end(args);
}

static __attribute__((noinline)) void floor_trace_vline(const char* fmt, va_list args) {
    char line[LINE];
    time_t now = time(NULL);
    if (stamp_len == 0 || now != stamp_second) {
        struct tm local;
        stamp_len = 0;
        if (localtime_r(&now, &local) != NULL) {
            stamp_len = strftime(stamp, sizeof stamp, "%d/%m/%y %H:%M:%S", &local);
        }
        stamp[stamp_len] = '\0';
        stamp_second = now;
    }
    memcpy(line, stamp, stamp_len + 1);
    size_t len = stamp_len;

    int millis = floor_millis(s3eTimerGetUTC());
    if (millis >= 0) {
        line[len++] = '.';
        line[len++] = (char)('0' + millis / 100);
        line[len++] = (char)('0' + millis / 10 % 10);
        line[len++] = (char)('0' + millis % 10);
        line[len++] = ' ';
    } else {
        len += (size_t)snprintf(line + len, LINE - len, ".%03d ", millis);
    }

    const char* channel = pending_channel;
    if (channel != NULL) {
        pending_channel = NULL;
        while (*channel != '\0' && len < LINE - 1) line[len++] = *channel++;
        if (len < LINE - 1) line[len++] = ':';
        if (len < LINE - 1) line[len++] = ' ';
    }
    if (fmt != NULL) {
        size_t start = len;
        const char* p = fmt;
        while (*p != '\0' && *p != '%' && len < LINE - 1) line[len++] = *p++;
        if (*p == '%' && len < LINE - 1) {
            vsnprintf(line + start, LINE - start, fmt, args);
            s3eDebugTraceLine(line);
            return;
        }
    }
    line[len] = '\0';
    s3eDebugTraceLine(line);
}

/* ---- Assert and error reports ---- */

/* The error text is formatted into the message's buffer, as the record has it. */
#define error_text message_text

/* Appends within size; src is usually empty, and then costs its one test. */
static size_t floor_append(char* dst, size_t len, const char* src, size_t size) {
    while (*src != '\0' && len < size - 1) dst[len++] = *src++;
    dst[len] = '\0';
    return len;
}

/* The header by the one snprintf its form fixes (the long one here), the file name cut at its last
 * separator, message and solution behind it (empty here: their one test each), both consumed,
 * the callback offered it, the cached state looked up, the host's answer and its trace line. */
FLOOR_EXPORT int floor_assert_show(const char* expression, const char* file, int line,
                                   int allowIgnore);
FLOOR_EXPORT int floor_assert_show(const char* expression, const char* file, int line,
                                   int allowIgnore) {
    const char* channel = assert_channel != NULL ? assert_channel : "";
    assert_channel = NULL;
    const char* name = file;
    for (const char* p = file; *p != '\0'; p++) {
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    int n;
    if (rec.assert_uid != 0) {
        n = snprintf(assert_text, sizeof assert_text - 1, "IwAssert failure (%s, %u).\n", channel,
                     (unsigned)rec.assert_uid);
    } else {
        n = snprintf(assert_text, sizeof assert_text - 1,
                     "IwAssert failure:\nChannel: %s\nFile: %s\nLine: %d\nExpression: %s\n",
                     channel, name, line, expression);
    }
    size_t len = n < 0                                ? 0
                 : (size_t)n < sizeof assert_text - 2 ? (size_t)n
                                                      : sizeof assert_text - 2;
    len = floor_append(assert_text, len, message_text, sizeof assert_text);
    floor_append(assert_text, len, solution_text, sizeof assert_text);
    message_text[0] = '\0';
    solution_text[0] = '\0';
    if (floor_assert_callback != NULL) {
        int answer = floor_assert_callback(channel, expression, file, line, assert_text);
        if (answer != 3) return answer;
    }

    for (struct floor_node* node = assert_buckets[(uintptr_t)channel & (ASSERT_BUCKETS - 1)];
         node != NULL; node = node->next) {
        if (node->channel == channel) {
            if (node->state == 2) {
                s3eDebugTraceLine(assert_text);
                return 0;
            }
            break;
        }
    }
    int answer = s3eDebugAssertShow(allowIgnore ? 2 : 1, assert_text);
    switch (answer) {
        case 1:
            s3eDebugTraceLine(s3eDebugIsDebuggerPresent() ? "Stop requested, debugger present"
                                                          : "Stop requested, no debugger present");
            break;
        case 0:
            s3eDebugTraceLine("Continuing...");
            break;
        case 2:
            s3eDebugTraceLine("Ignoring...");
            break;
        default:
            break;
    }
    return answer;
}

/* The text formatted by the one vsnprintf the contract fixes, offered to the callback, then
 * shown. */
FLOOR_EXPORT int floor_error_show(const char* fmt, ...);
FLOOR_EXPORT int floor_error_show(const char* fmt, ...) {
    const char* text = "Error";
    message_text[0] = '\0';
    if (fmt != NULL && fmt[0] != '\0') {
        va_list args;
        va_start(args, fmt);
        vsnprintf(error_text, sizeof error_text - 1, fmt, args);
        va_end(args);
        text = error_text;
    }
    if (floor_error_callback != NULL) {
        int answer = floor_error_callback(text);
        if (answer != 3) return answer;
    }
    return s3eDebugErrorShow(0, text);
}

#endif
