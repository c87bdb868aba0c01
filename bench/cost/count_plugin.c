/* A qemu TCG plugin that counts the guest instructions executed between two markers, per
 * instruction address. The markers are the first instructions of two functions of the program
 * under test, given by address: begin=ADDR starts a phase, end=ADDR ends it and writes one line
 * per address executed in it to out=FILE ("phase N" first, then "ADDR COUNT" lines, "end").
 * Which object an address belongs to is for the reader of the file to say.
 *
 * Debian's qemu-user ships no plugin header: the few functions of qemu's documented plugin API
 * used here are declared below, as of plugin API version 1 (qemu 4.2 to 8.1). */
#include <inttypes.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef uint64_t qemu_plugin_id_t;

typedef struct qemu_info_t {
    const char* target_name;
    struct {
        int min;
        int cur;
    } version;
    bool system_emulation;
    union {
        struct {
            int smp_vcpus;
            int max_vcpus;
        } system;
    };
} qemu_info_t;

struct qemu_plugin_tb;
struct qemu_plugin_insn;

enum qemu_plugin_cb_flags { QEMU_PLUGIN_CB_NO_REGS, QEMU_PLUGIN_CB_R_REGS, QEMU_PLUGIN_CB_RW_REGS };

typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void* userdata);
typedef void (*qemu_plugin_vcpu_udata_cb_t)(unsigned int vcpu_index, void* userdata);
typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb* tb);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb* tb);
struct qemu_plugin_insn* qemu_plugin_tb_get_insn(const struct qemu_plugin_tb* tb, size_t idx);
uint64_t qemu_plugin_insn_vaddr(const struct qemu_plugin_insn* insn);
void qemu_plugin_register_vcpu_insn_exec_cb(struct qemu_plugin_insn* insn,
                                            qemu_plugin_vcpu_udata_cb_t cb,
                                            enum qemu_plugin_cb_flags flags, void* userdata);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void* userdata);
void qemu_plugin_outs(const char* string);

#define EXPORT __attribute__((visibility("default")))
EXPORT extern const int qemu_plugin_version;
EXPORT const int qemu_plugin_version = 1;

/* One record per guest address, kept across retranslations of its block. */
struct site {
    uint64_t vaddr;
    uint64_t count;
    unsigned phase; /* the phase count belongs to */
    struct site* next_in_bucket;
    struct site* next_touched;
};

enum { BUCKETS = 1 << 16 };
static struct site* table[BUCKETS];
static struct site* touched;
static uint64_t begin_addr, end_addr;
static bool active;
static unsigned phase;
static FILE* out;
static bool failed;

static void say(const char* text) {
    qemu_plugin_outs(text);
}

static struct site* site_of(uint64_t vaddr) {
    size_t b = (size_t)((vaddr >> 2) ^ (vaddr >> 18)) & (BUCKETS - 1);
    for (struct site* s = table[b]; s != NULL; s = s->next_in_bucket) {
        if (s->vaddr == vaddr) return s;
    }
    struct site* s = calloc(1, sizeof *s);
    if (s == NULL) {
        say("count_plugin: out of memory\n");
        exit(1);
    }
    s->vaddr = vaddr;
    s->next_in_bucket = table[b];
    table[b] = s;
    return s;
}

static void executed(unsigned int vcpu, void* userdata) {
    (void)vcpu;
    struct site* s = userdata;
    if (!active) return;
    if (s->phase != phase) {
        s->phase = phase;
        s->count = 0;
        s->next_touched = touched;
        touched = s;
    }
    s->count++;
}

static void begin(unsigned int vcpu, void* userdata) {
    (void)vcpu, (void)userdata;
    if (active) {
        say("count_plugin: a phase began inside a phase\n");
        exit(1);
    }
    phase++;
    touched = NULL;
    active = true;
}

static void end(unsigned int vcpu, void* userdata) {
    (void)vcpu, (void)userdata;
    if (!active) return;
    active = false;
    fprintf(out, "phase %u\n", phase);
    for (struct site* s = touched; s != NULL; s = s->next_touched) {
        fprintf(out, "%" PRIx64 " %" PRIu64 "\n", s->vaddr, s->count);
    }
    fprintf(out, "end\n");
    if (fflush(out) != 0) failed = true;
}

static void translated(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
    (void)id;
    size_t n = qemu_plugin_tb_n_insns(tb);
    for (size_t i = 0; i < n; i++) {
        struct qemu_plugin_insn* insn = qemu_plugin_tb_get_insn(tb, i);
        uint64_t vaddr = qemu_plugin_insn_vaddr(insn);
        /* The markers switch first, so that begin's own instruction is not counted and end's
         * is not either. */
        if (vaddr == begin_addr) {
            qemu_plugin_register_vcpu_insn_exec_cb(insn, begin, QEMU_PLUGIN_CB_NO_REGS, NULL);
        } else if (vaddr == end_addr) {
            qemu_plugin_register_vcpu_insn_exec_cb(insn, end, QEMU_PLUGIN_CB_NO_REGS, NULL);
            continue;
        }
        qemu_plugin_register_vcpu_insn_exec_cb(insn, executed, QEMU_PLUGIN_CB_NO_REGS,
                                               site_of(vaddr));
    }
}

static void at_exit(qemu_plugin_id_t id, void* userdata) {
    (void)id, (void)userdata;
    if (active) fprintf(out, "unfinished %u\n", phase);
    if (fclose(out) != 0 || failed) say("count_plugin: cannot write the counts\n");
}

static bool parse_address(const char* text, uint64_t* value) {
    char* rest = NULL;
    if (*text == '\0') return false;
    *value = strtoull(text, &rest, 0);
    return *rest == '\0' && *value != 0;
}

EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info, int argc, char** argv);
EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info, int argc,
                               char** argv) {
    (void)info;
    const char* path = NULL;
    for (int i = 0; i < argc; i++) {
        if (strncmp(argv[i], "begin=", 6) == 0 && parse_address(argv[i] + 6, &begin_addr)) continue;
        if (strncmp(argv[i], "end=", 4) == 0 && parse_address(argv[i] + 4, &end_addr)) continue;
        if (strncmp(argv[i], "out=", 4) == 0 && argv[i][4] != '\0') {
            path = argv[i] + 4;
            continue;
        }
        say("count_plugin: takes begin=ADDR,end=ADDR,out=FILE\n");
        return -1;
    }
    if (begin_addr == 0 || end_addr == 0 || path == NULL || begin_addr == end_addr) {
        say("count_plugin: takes begin=ADDR,end=ADDR,out=FILE\n");
        return -1;
    }
    out = fopen(path, "w");
    if (out == NULL) {
        say("count_plugin: cannot open the output file\n");
        return -1;
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, translated);
    qemu_plugin_register_atexit_cb(id, at_exit, NULL);
    return 0;
}
