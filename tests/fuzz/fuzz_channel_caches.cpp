// Both channel caches driven by any sequence of queries, switches, assert queries and clears,
// against the plain FIFO model of the unit tests, with its invariants checked after every step.
// Input: one byte of configuration shape, then two bytes per operation.
#include <cstdio>
#include <cstdlib>

#include "IwDebug.h"
#include "cache_model.h"
#include "fuzz_host.h"

namespace {

const int kValues[] = {0, 1, 2, 3, -1, 100};
unsigned long long g_operations = 0;

long Reads() {
    return fuzzhost::configReads;
}

// The configuration of one input, from a small generator seeded by the input, so that every
// channel can have a key of each kind without spending input bytes on it.
void Configure(model::Model& m, uint8_t shape) {
    fuzzhost::config.clear();
    fuzzhost::configReads = 0;
    if (shape & 0x80) {
        fuzzhost::config[{"trace", "all"}] = 1;
        m.traceConfig["all"] = 1;
    }
    uint32_t x = 2463534242u ^ shape;
    auto next = [&x] {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        return x;
    };
    for (int k = 0; k < model::kChannels; k++) {
        const char* ch = model::Channel(k);
        uint32_t r = next();
        if (r % 4 != 0) {
            int v = kValues[(r >> 2) % 6];
            fuzzhost::config[{"trace", ch}] = v;
            m.traceConfig[ch] = v;
        }
        if ((r >> 8) % 4 != 0) {
            int a = kValues[(r >> 10) % 6];
            fuzzhost::config[{"Assert", ch}] = a;
            m.assertConfig[ch] = a;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    IwDebugInitGlobals();
    model::Model m;
    Configure(m, data[0]);
    for (size_t i = 1; i + 1 < size; i += 2) {
        uint8_t a = data[i], b = data[i + 1];
        // The channel: the low bits of a and all of b; a few channels most of the time, so that
        // hits and evictions both happen.
        int k = ((a & 0x3) << 8 | b) % model::kChannels;
        if (a & 0x4) k %= 48;
        int32_t arg = kValues[(a >> 3) % 6];
        unsigned pick = a >> 6;  // 0..3
        model::Op op = pick == 0         ? model::Op::kTraceQuery
                       : pick == 1       ? model::Op::kTraceSwitch
                       : pick == 2       ? model::Op::kAssertQuery
                       : (b & 0x3F) == 0 ? model::Op::kClear
                                         : model::Op::kTraceQuery;
        std::string broken = model::Step(m, op, model::Channel(k), arg, Reads);
        if (!broken.empty()) {
            fprintf(stderr, "operation %zu: %s\n", i / 2, broken.c_str());
            abort();
        }
        if ((++g_operations & ((1ull << 20) - 1)) == 0) {
            fprintf(stderr, "cache operations: %llu\n", g_operations);
        }
    }
    return 0;
}
