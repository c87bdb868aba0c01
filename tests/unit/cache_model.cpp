/*
 * Runs each operation on the debug library and on a simple model of it, and returns the first
 * difference as text, or an empty string when they agree. Step compares the results, then the
 * all-channels state, the number of configuration reads and both caches. Channels are told apart
 * by pointer, not by text, so names must come from Channel. Both sides must start from the same
 * state.
 */
#include "cache_model.h"

#include <cstdio>

namespace model {

namespace {
// Static storage starts zeroed, which is how Channel recognises a name not yet written. The extra
// row covers the remainder of the division.
alignas(256) char g_pool[(kChannels / 4 + 1) * 256];
}

const char* Channel(int k) {
    // Four names share a 256-byte row, 16 bytes apart: k = 6 lies at 2 * 16 + 1 * 256 = 288.
    char* p = g_pool + (k % 4) * 16 + (k / 4) * 256;
    if (p[0] == '\0') std::snprintf(p, 16, "ch%d", k);
    return p;
}

ModelCache::Entry* ModelCache::Find(const char* ch) {
    for (Entry& e : entries) {
        if (e.channel == ch) return &e;
    }
    return nullptr;
}

void ModelCache::Insert(const char* ch, int32_t state) {
    // The oldest insertion goes first; finding an entry does not renew it.
    if (static_cast<int>(entries.size()) == capacity) entries.pop_front();
    entries.push_back({ch, state, inserted++});
}

void ModelCache::Clear() {
    entries.clear();
    inserted = 0;
}

static std::optional<int32_t> Valid(const std::optional<int>& v) {
    // The cast turns -1 into 4294967295, so one comparison refuses negatives as well as values
    // above 2.
    if (v && static_cast<uint32_t>(*v) <= 2) return *v;
    return std::nullopt;
}

int32_t Model::TraceIsOn(const char* ch, int32_t def) {
    if (allState == IW_TRACE_ALL_ON) return 1;
    if (auto* e = trace.Find(ch)) return e->state != 0;
    if (allState == IW_TRACE_ALL_UNREAD) {
        // Set before the read, so "all" is read once even when it is absent.
        allState = IW_TRACE_ALL_OFF;
        reads++;
        auto all = traceConfig["all"];
        if (all && *all == 1) {
            allState = IW_TRACE_ALL_ON;
            return 1;
        }
    }
    reads++;
    int32_t state = Valid(traceConfig[ch]).value_or(def);
    // The default is cached like a read value, so a later query with another default still gets
    // this one.
    trace.Insert(ch, state);
    return state != 0;
}

int32_t Model::TraceSwitch(const char* ch, int32_t st) {
    int32_t r = TraceIsOn(ch, st);
    if (auto* e = trace.Find(ch)) {
        int32_t old = e->state;
        e->state = st;
        return old != 0;
    }
    // Reached when all channels are on: the query answered 1 without caching or reading.
    trace.Insert(ch, st);
    return r;
}

int32_t Model::AssertIsOn(const char* ch) {
    if (auto* e = assertCache.Find(ch)) return e->state != 0;
    reads++;
    int32_t state = Valid(assertConfig[ch]).value_or(1);
    assertCache.Insert(ch, state);
    return state != 0;
}

std::string Step(Model& m, Op op, const char* ch, int32_t arg, long (*libraryReads)()) {
    switch (op) {
        case Op::kTraceQuery: {
            int32_t got = IwDebugTraceIsChannelOn(ch, arg), want = m.TraceIsOn(ch, arg);
            MODEL_REQUIRE(got == want,
                          "trace query " << ch << " gave " << got << ", model " << want);
            break;
        }
        case Op::kTraceSwitch: {
            int32_t got = IwDebugTraceChannelSwitch(ch, arg), want = m.TraceSwitch(ch, arg);
            MODEL_REQUIRE(got == want, "switch " << ch << " gave " << got << ", model " << want);
            break;
        }
        case Op::kAssertQuery: {
            int32_t got = IwDebugAssertIsChannelOn(ch), want = m.AssertIsOn(ch);
            MODEL_REQUIRE(got == want,
                          "assert query " << ch << " gave " << got << ", model " << want);
            MODEL_REQUIRE(g_DebugGlobals.assertChannel == ch, "assert channel not recorded");
            break;
        }
        case Op::kClear:
            // The all-channels state is kept, so "all" is not read again.
            IwDebugClearConfigCache();
            m.trace.Clear();
            m.assertCache.Clear();
            break;
    }
    MODEL_REQUIRE(
        g_DebugGlobals.traceAllState == m.allState,
        "traceAllState " << int(g_DebugGlobals.traceAllState) << ", model " << m.allState);
    MODEL_REQUIRE(libraryReads() == m.reads, libraryReads()
                                                 << " configuration reads, model " << m.reads);
    std::string broken = CheckMatches(g_DebugGlobals.traceCache, m.trace);
    if (!broken.empty()) return "trace cache: " + broken;
    broken = CheckMatches(g_DebugGlobals.assertCache, m.assertCache);
    if (!broken.empty()) return "assert cache: " + broken;
    return "";
}

}  // namespace model
