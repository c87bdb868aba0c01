/* Loads a built libZarvoMediationExtension.so into the recording host and checks what it
 * registers: the name, one entry, its size in bytes (4 on 32-bit ARM), the flag 0, the last
 * argument 0; then that initialisation without a VM fails cleanly and the rest is harmless.
 * Then it hands the library a VM whose class cannot be found: initialisation fails through its
 * exception path, and the debug library writes its failure line, which exercises the C library
 * functions the file imports (on a device file under qemu: through the libc.so stand-in).
 * Usage: load_library LIBRARY.so EXPECTED_TABLE_SIZE [release|debug] */
#include <dlfcn.h>
#include <jni.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "exports.h"
#include "s3e_host.h"

extern int recorded_registrations;
extern const char* recorded_name;
extern int recorded_size, recorded_entries, recorded_flag, recorded_reserved;
extern void* recorded_func;
extern s3eEdkInitFunc recorded_init;
extern s3eEdkTerminateFunc recorded_terminate;
extern void* recorded_vm;
extern int recorded_os_calls;
extern char recorded_trace[4096];

/* A VM whose only thread has a pending exception from the failed class lookup; every JNI slot
 * that a failed initialisation must not reach stays null, so reaching one crashes the test. */
static int pending = 1, described = 0, cleared = 0;
static int exception_object; /* any address stands for the throwable */
static jthrowable JNICALL exception_occurred(JNIEnv* env) {
    (void)env;
    return pending ? (jthrowable)(void*)&exception_object : NULL;
}
static void JNICALL exception_describe(JNIEnv* env) {
    (void)env;
    described++;
}
static void JNICALL exception_clear(JNIEnv* env) {
    (void)env;
    cleared++;
    pending = 0;
}
static void JNICALL delete_ref(JNIEnv* env, jobject ref) {
    (void)env, (void)ref;
}
static struct JNINativeInterface_ env_table;
static JNIEnv env_value = &env_table;
static jint JNICALL get_env(JavaVM* vm, void** out, jint version) {
    (void)vm, (void)version;
    *out = &env_value;
    return JNI_OK;
}
static struct JNIInvokeInterface_ vm_table;
static JavaVM vm_value = &vm_table;

static int failures = 0;
#define CHECK(cond)                                                   \
    do {                                                              \
        if (!(cond)) {                                                \
            fprintf(stderr, "FAIL: %s (line %d)\n", #cond, __LINE__); \
            failures++;                                               \
        }                                                             \
    } while (0)

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: load_library LIBRARY.so EXPECTED_TABLE_SIZE [release|debug]\n");
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) {
        fprintf(stderr, "FAIL: cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    void (*registerExt)(void) = (void (*)(void))dlsym(lib, "RegisterExt");
    void (*marker)(void) = (void (*)(void))dlsym(lib, ZARVO_MARKER_NAME);
    CHECK(registerExt != NULL);
    CHECK(marker != NULL);
    CHECK(dlsym(lib, "dummyZarvoMediation") == NULL); /* hidden */
    if (registerExt == NULL || marker == NULL) return 1;

    marker();
    registerExt();
    CHECK(recorded_registrations == 1);
    CHECK(recorded_name != NULL && strcmp(recorded_name, "ZarvoMediationExtension") == 0);
    CHECK(recorded_size == atoi(argv[2]));
    CHECK(recorded_entries == 1);
    CHECK(recorded_flag == 0);
    CHECK(recorded_reserved == 0);
    CHECK(recorded_func != NULL && recorded_init != NULL && recorded_terminate != NULL);

    /* No VM here: no environment, so initialisation fails and nothing touches JNI. */
    CHECK(recorded_init() == S3E_RESULT_ERROR);
    ((void (*)(void))recorded_func)();
    recorded_terminate();
    registerExt();
    CHECK(recorded_registrations == 2);

    env_table.ExceptionOccurred = exception_occurred;
    env_table.ExceptionDescribe = exception_describe;
    env_table.ExceptionClear = exception_clear;
    env_table.DeleteLocalRef = delete_ref;
    env_table.DeleteGlobalRef = delete_ref;
    vm_table.GetEnv = get_env;
    recorded_vm = &vm_value;
    recorded_trace[0] = '\0';
    CHECK(recorded_init() == S3E_RESULT_ERROR);
    CHECK(recorded_os_calls == 1);
    CHECK(described == 1 && cleared == 1);
    /* The debug library's failure line: a 17-character date and time, the recording host's
     * milliseconds (0), the channel prefix and the text. */
    if (argc == 4 && strcmp(argv[3], "debug") == 0) {
        const char* tail = " ZarvoMediationExtension: One or more java methods could not be found";
        CHECK(strlen(recorded_trace) == 21 + strlen(tail));
        CHECK(strncmp(recorded_trace + 17, ".000", 4) == 0);
        CHECK(strcmp(recorded_trace + 21, tail) == 0);
        CHECK(recorded_trace[2] == '/' && recorded_trace[5] == '/' && recorded_trace[8] == ' ');
    } else {
        CHECK(recorded_trace[0] == '\0');
    }

    printf("%s: registered \"%s\", table %d bytes, flag %d: %s\n", argv[1],
           recorded_name ? recorded_name : "?", recorded_size, recorded_flag,
           failures ? "FAILED" : "OK");
    return failures ? 1 : 0;
}
