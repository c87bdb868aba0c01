/* Loads a built libZarvoMediationExtension.so into the recording host and checks what it
 * registers: the name, one entry, its size in bytes (4 on 32-bit ARM), the flag 0, the last
 * argument 0; then that initialisation without a VM fails cleanly and the rest is harmless.
 * Usage: load_library LIBRARY.so EXPECTED_TABLE_SIZE */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "s3e_host.h"

extern int recorded_registrations;
extern const char* recorded_name;
extern int recorded_size, recorded_entries, recorded_flag, recorded_reserved;
extern void* recorded_func;
extern s3eEdkInitFunc recorded_init;
extern s3eEdkTerminateFunc recorded_terminate;

static int failures = 0;
#define CHECK(cond)                                                   \
    do {                                                              \
        if (!(cond)) {                                                \
            fprintf(stderr, "FAIL: %s (line %d)\n", #cond, __LINE__); \
            failures++;                                               \
        }                                                             \
    } while (0)

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: load_library LIBRARY.so EXPECTED_TABLE_SIZE\n");
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) {
        fprintf(stderr, "FAIL: cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    void (*registerExt)(void) = (void (*)(void))dlsym(lib, "RegisterExt");
    void (*marker)(void) =
        (void (*)(void))dlsym(lib, "libplaceholderplaceholderplaceholderplaceholderplaceholder");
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

    printf("%s: registered \"%s\", table %d bytes, flag %d: %s\n", argv[1],
           recorded_name ? recorded_name : "?", recorded_size, recorded_flag,
           failures ? "FAILED" : "OK");
    return failures ? 1 : 0;
}
