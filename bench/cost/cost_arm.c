/* The cost benchmark on the device's core: loads a shipped device file (and its floors) into
 * the host and VM stand-ins, runs each path of the library and its floor once with the call log
 * on, and fails when the two made different calls; then runs each again between the markers
 * that the counting plugin of qemu watches. Its output names the phases in order and the code
 * regions of the process; the counts are the plugin's. tools/cost.py runs it and reads both.
 * Usage: cost_arm release|debug LIBRARY SYMBOLS FLOORS */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "cost_host.h"
#include "elf_symbol.h"
#include "s3e_host.h"

/* The plugin's markers: a phase is what runs between the first instruction of each. */
__attribute__((noinline)) void cost_begin(void) {
    __asm__ volatile("" ::: "memory");
}
__attribute__((noinline)) void cost_end(void) {
    __asm__ volatile("" ::: "memory");
}

typedef void (*void_fn)(void);
typedef s3eResult (*init_fn)(void);
typedef int32_t (*query_fn)(const char*, int32_t);
typedef void (*channel_fn)(const char*);
typedef void (*line_fn)(const char*, ...);
typedef int32_t (*assert_query_fn)(const char*);
typedef int (*assert_show_fn)(const char*, const char*, int, int);
typedef int (*error_fn)(const char*, ...);

/* One side: the library or its floor. */
struct side {
    const char* name;
    void_fn register_ext;
    init_fn init;
    void_fn terminate;
    void_fn function;
    query_fn trace_query;
    channel_fn set_channel;
    line_fn line;
    assert_query_fn assert_query;
    assert_show_fn assert_show;
    error_fn error_show;
    void_fn clear_caches;
};
static struct side sides[2];
enum { LIBRARY, FLOOR };
static int debug;

static void* need(void* p) {
    if (p == NULL) exit(3);
    return p;
}

/* ---- Knobs and states ---- */

static const struct cost_knobs defaults = {1, COST_NO_FAILURE, 1,         0, -1,
                                           0, 1703000000123LL, 1703000000};
/* A second of its own for each pair: new to the line before, the same for both sides. */
static time_t pair_second(void) {
    static int next;
    return 1703000001 + next++ / 2;
}

static void reset(void) {
    cost_knobs = defaults;
}

/* Harness channels: in the chars of one array shorter than the bucket count, so that each lies
 * in a bucket of its own wherever the array is placed. */
static const char channels[] = "HIT\0ASSERT\0TRACED\0M0\0M1\0M2\0M3\0M4\0M5\0M6\0M7\0ALL";
#define HIT_CHANNEL (channels + 0)
#define ASSERT_CHANNEL (channels + 4)
#define TRACED_CHANNEL (channels + 11)
#define FIRST_CHANNEL (channels + 42)
static const char* miss_channel(void) {
    static int next;
    return channels + 18 + 3 * (next++ / 2 % 8); /* the same one for both sides */
}

static void set_tz(int set) {
    if (set) {
        setenv("TZ", "Europe/Berlin", 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

/* ---- Paths: set up, then run, for one side ---- */

struct path {
    const char* name;
    int debug_only;
    void (*setup)(struct side*);
    void (*run)(struct side*);
};

static void initialised(struct side* s) {
    reset();
    s->terminate();
    if (s->init() != S3E_RESULT_SUCCESS) exit(4);
}
static void terminated(struct side* s) {
    reset();
    s->terminate();
}

static void setup_none(struct side* s) {
    (void)s;
    reset();
}
static void setup_no_vm(struct side* s) {
    terminated(s);
    cost_knobs.vm_present = 0;
}
static void setup_no_class(struct side* s) {
    terminated(s);
    cost_knobs.fail = COST_NO_CLASS;
}
static void setup_no_ctor(struct side* s) {
    terminated(s);
    cost_knobs.fail = COST_NO_CONSTRUCTOR;
}
static void setup_no_object(struct side* s) {
    terminated(s);
    cost_knobs.fail = COST_NO_OBJECT;
}
static void setup_no_object_quiet(struct side* s) {
    setup_no_object(s);
    cost_knobs.failure_throws = 0;
}
static void setup_no_method(struct side* s) {
    terminated(s);
    cost_knobs.fail = COST_NO_METHOD;
}
static void setup_call_throws(struct side* s) {
    initialised(s);
    cost_knobs.call_throws = 1;
}
static void setup_hit(struct side* s) {
    reset();
    s->trace_query(HIT_CHANNEL, 1);
}
static const char* the_miss;
static void setup_miss(struct side* s) {
    reset();
    the_miss = miss_channel();
    (void)s;
}
static void same_second(struct side* s) {
    reset();
    set_tz(0);
    s->line(NULL);  // the second's date and time are converted by now
}
static void new_second(struct side* s) {
    (void)s;
    reset();
    set_tz(0);
    cost_knobs.now = pair_second();
}
static void new_second_tz(struct side* s) {
    new_second(s);
    set_tz(1);
}
static void setup_assert(struct side* s) {
    reset();
    s->assert_query(ASSERT_CHANNEL);
    s->assert_show("", "", 0, 0);  // consumes the channel
}
static void setup_traced(struct side* s) {
    reset();
    cost_knobs.config_value = 2;
    s->assert_query(TRACED_CHANNEL);
    s->assert_show("", "", 0, 0);
}

static void run_register(struct side* s) {
    s->register_ext();
}
static void run_init(struct side* s) {
    s->init();
}
static void run_function(struct side* s) {
    s->function();
}
static void run_terminate(struct side* s) {
    s->terminate();
}
static void run_hit(struct side* s) {
    s->trace_query(HIT_CHANNEL, 1);
}
static void run_miss(struct side* s) {
    s->trace_query(the_miss, 1);
}
static void run_line(struct side* s) {
    s->set_channel("ZARVOMEDIATIONEXTENSION");
    s->line("ZARVOMEDIATIONEXTENSION init success");
}
static void run_formatted(struct side* s) {
    s->line("%d channels on", 42);
}
static void run_assert(struct side* s) {
    s->assert_query(ASSERT_CHANNEL);
    s->assert_show("count == 1", "src/io/reader.src", 42, 1);
}
static void run_traced(struct side* s) {
    s->assert_query(TRACED_CHANNEL);
    s->assert_show("count == 1", "src/io/reader.src", 42, 1);
}
static void run_error(struct side* s) {
    s->error_show("Disk %s is full", "A");
}

/* In this order: the channel paths meet caches that hold only their own channels, and the
 * error report, which leaves its text as the next assert's message, comes last. */
static const struct path paths[] = {
    {"RegisterExt", 0, setup_none, run_register},
    {"channel query, hit", 1, setup_hit, run_hit},
    {"channel query, miss", 1, setup_miss, run_miss},
    {"trace line, same second", 1, same_second, run_line},
    {"trace line, new second, TZ unset", 1, new_second, run_line},
    {"trace line, new second, TZ set", 1, new_second_tz, run_line},
    {"trace line, formatted", 1, same_second, run_formatted},
    {"assert report, shown", 1, setup_assert, run_assert},
    {"assert report, traced", 1, setup_traced, run_traced},
    {"error report", 1, setup_none, run_error},
    {"initialise", 0, terminated, run_init},
    {"initialise, no VM", 0, setup_no_vm, run_init},
    {"initialise, class not found", 0, setup_no_class, run_init},
    {"initialise, no constructor", 0, setup_no_ctor, run_init},
    {"initialise, no object", 0, setup_no_object, run_init},
    {"initialise, no object, nothing pending", 0, setup_no_object_quiet, run_init},
    {"initialise, no method", 0, setup_no_method, run_init},
    {"function", 0, initialised, run_function},
    {"function, the method throws", 0, setup_call_throws, run_function},
    {"function, not initialised", 0, terminated, run_function},
    {"terminate", 0, initialised, run_terminate},
};

/* ---- Loading ---- */

static void* load(const char* file) {
    void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (handle == NULL) {
        fprintf(stderr, "cost: cannot load %s: %s\n", file, dlerror());
        exit(3);
    }
    return handle;
}

static void* sym(void* handle, const char* name) {
    void* p = dlsym(handle, name);
    if (p == NULL) fprintf(stderr, "cost: no %s\n", name);
    return need(p);
}

static const char* library_file;
static const char* floors_file;

static int region(struct dl_phdr_info* info, size_t size, void* data) {
    (void)size, (void)data;
    const char* name = info->dlpi_name;
    const char* kind = "other";
    if (name[0] == '\0') {
        kind = "harness";
    } else if (strcmp(name, library_file) == 0) {
        kind = "library";
    } else if (strcmp(name, floors_file) == 0) {
        kind = "floor";
    } else if (strstr(name, "libs3e_android") != NULL) {
        kind = "host";
    } else if (strstr(name, "/libc.so") != NULL || strstr(name, "/libm.so") != NULL) {
        kind = "libc";
    } else if (strstr(name, "/ld-linux") != NULL) {
        kind = "loader";
    }
    if (strcmp(kind, "library") == 0) printf("base library %#lx\n", (unsigned long)info->dlpi_addr);
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr)* ph = &info->dlpi_phdr[i];
        if (ph->p_type != PT_LOAD || !(ph->p_flags & PF_X)) continue;
        unsigned long start = (unsigned long)(info->dlpi_addr + ph->p_vaddr);
        printf("region %s %#lx %#lx %s\n", kind, start, start + (unsigned long)ph->p_memsz,
               name[0] ? name : "(harness)");
    }
    return 0;
}

static void bind_sides(const char* symbols) {
    void* floors = load(floors_file);
    void* lib = load(library_file);
    struct side* l = &sides[LIBRARY];
    struct side* f = &sides[FLOOR];
    l->name = "library";
    f->name = "floor";
    l->register_ext = (void_fn)sym(lib, "RegisterExt");
    l->init = (init_fn)need(elf_hidden_symbol(lib, symbols, "_Z27ZarvoMediationExtensionInitv"));
    l->terminate =
        (void_fn)need(elf_hidden_symbol(lib, symbols, "_Z32ZarvoMediationExtensionTerminatev"));
    l->function = (void_fn)need(elf_hidden_symbol(lib, symbols, "dummyZarvoMediation"));
    f->register_ext = (void_fn)sym(floors, "floor_register");
    f->init = (init_fn)sym(floors, "floor_init");
    f->terminate = (void_fn)sym(floors, "floor_terminate");
    f->function = (void_fn)sym(floors, "floor_function");
    if (!debug) return;
    l->trace_query =
        (query_fn)need(elf_hidden_symbol(lib, symbols, "_Z23IwDebugTraceIsChannelOnPKci"));
    l->set_channel =
        (channel_fn)need(elf_hidden_symbol(lib, symbols, "_Z27IwDebugTraceSetTraceChannelPKc"));
    l->line = (line_fn)need(elf_hidden_symbol(lib, symbols, "_Z22IwDebugTraceLinePrintfPKcz"));
    l->assert_query =
        (assert_query_fn)need(elf_hidden_symbol(lib, symbols, "_Z24IwDebugAssertIsChannelOnPKc"));
    l->assert_show =
        (assert_show_fn)need(elf_hidden_symbol(lib, symbols, "_Z17IwDebugAssertShowPKcS0_ii"));
    l->error_show = (error_fn)need(elf_hidden_symbol(lib, symbols, "_Z16IwDebugErrorShowPKcz"));
    l->clear_caches =
        (void_fn)need(elf_hidden_symbol(lib, symbols, "_Z23IwDebugClearConfigCachev"));
    f->trace_query = (query_fn)sym(floors, "floor_trace_is_channel_on");
    f->set_channel = (channel_fn)sym(floors, "floor_set_trace_channel");
    f->line = (line_fn)sym(floors, "floor_trace_line");
    f->assert_query = (assert_query_fn)sym(floors, "floor_assert_is_channel_on");
    f->assert_show = (assert_show_fn)sym(floors, "floor_assert_show");
    f->error_show = (error_fn)sym(floors, "floor_error_show");
    f->clear_caches = (void_fn)sym(floors, "floor_clear_caches");
}

/* A floor's calls may differ from the library's only in what names its own functions. */
static char* logged(const struct path* p, struct side* s) {
    p->setup(s);
    cost_log_start();
    p->run(s);
    char* log = strdup(cost_log_stop());
    return need(log);
}

int main(int argc, char** argv) {
    if (argc != 5 || (strcmp(argv[1], "release") != 0 && strcmp(argv[1], "debug") != 0)) {
        fprintf(stderr, "usage: cost_arm release|debug LIBRARY SYMBOLS FLOORS\n");
        return 2;
    }
    debug = strcmp(argv[1], "debug") == 0;
    library_file = argv[2];
    floors_file = argv[4];
    bind_sides(argv[3]);
    if (fflush(stdout) != 0) return 10;

    /* The first query since load reads "all"; the paths measure the queries after it. */
    reset();
    if (debug) {
        sides[LIBRARY].trace_query(FIRST_CHANNEL, 1);
        sides[FLOOR].trace_query(FIRST_CHANNEL, 1);
    }

    int failures = 0;
    for (size_t i = 0; i < sizeof paths / sizeof paths[0]; i++) {
        const struct path* p = &paths[i];
        if (p->debug_only && !debug) continue;
        /* From the bridge on, the caches start again: the library's channels and the floor's
         * are strings of their own, which may fall into other buckets than the harness's. */
        if (strcmp(p->name, "initialise") == 0 && debug) {
            sides[LIBRARY].clear_caches();
            sides[FLOOR].clear_caches();
        }
        char* want = logged(p, &sides[LIBRARY]);
        char* got = logged(p, &sides[FLOOR]);
        if (strcmp(want, got) != 0) {
            fprintf(stderr, "cost: the floor of \"%s\" makes other calls.\nlibrary:\n%sfloor:\n%s",
                    p->name, want, got);
            failures++;
        }
        free(want);
        free(got);
        for (int side = LIBRARY; side <= FLOOR; side++) {
            p->setup(&sides[side]);
            printf("phase %s|%s\n", sides[side].name, p->name);
            fflush(stdout);
            cost_begin();
            p->run(&sides[side]);
            cost_end();
        }
    }
    dl_iterate_phdr(region, NULL);
    if (fflush(stdout) != 0 || ferror(stdout)) return 10;
    return failures ? 1 : 0;
}
