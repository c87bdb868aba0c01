// A plain model of the two channel caches (a FIFO of insertions with their sequence numbers),
// the invariants of the real caches, and one step that runs an operation on both and compares
// them. Shared by the unit tests and the cache fuzz target; it uses no test framework, so each
// check returns what differs ("" when nothing does).
#ifndef ZARVO_TESTS_CACHE_MODEL_H
#define ZARVO_TESTS_CACHE_MODEL_H

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "IwDebug.h"

namespace model {

// Channel strings laid out so that many share a bucket: channel k lives at offset
// (k % 4) * 16 + (k / 4) * 256, so only four buckets of either cache are used.
constexpr int kChannels = 640;
const char* Channel(int k);

struct ModelCache {
    explicit ModelCache(int n) : capacity(n) {}
    int capacity;
    struct Entry {
        const char* channel;
        int32_t state;
        long seq;
    };
    std::deque<Entry> entries;  // oldest first
    long inserted = 0;

    Entry* Find(const char* ch);
    void Insert(const char* ch, int32_t state);
    void Clear();
};

struct Model {
    ModelCache trace = ModelCache(TraceChannelCache::kNodes);
    ModelCache assertCache = ModelCache(AssertChannelCache::kNodes);
    int allState = IW_TRACE_ALL_UNREAD;
    std::map<std::string, std::optional<int>> traceConfig, assertConfig;
    long reads = 0;

    int32_t TraceIsOn(const char* ch, int32_t def);
    int32_t TraceSwitch(const char* ch, int32_t st);
    int32_t AssertIsOn(const char* ch);
};

// What the caches are asked: the library and the model get the same operation.
enum class Op { kTraceQuery, kTraceSwitch, kAssertQuery, kClear };

// Runs op on the library and the model and compares answers, traceAllState, the number of
// configuration reads (libraryReads: what the host has counted after the step), and both
// caches against the model.
std::string Step(Model& m, Op op, const char* channel, int32_t arg, long (*libraryReads)());

// ---- Invariants of one cache ---------------------------------------------------------------

#define MODEL_REQUIRE(cond, what)    \
    do {                             \
        if (!(cond)) {               \
            std::ostringstream out_; \
            out_ << what;            \
            return out_.str();       \
        }                            \
    } while (0)

// Flat arrays indexed by node, not maps: the fuzz target checks after every one of millions of
// operations.
template <int B, int N>
std::string CheckInvariants(const ChannelCache<B, N>& c) {
    MODEL_REQUIRE(c.nextIndex >= 0 && c.nextIndex < N, "nextIndex " << c.nextIndex);
    bool linked[N] = {};
    for (int b = 0; b < B; b++) {
        int steps = 0;
        for (const ChannelNode* n = c.buckets[b]; n != nullptr; n = n->next) {
            MODEL_REQUIRE(++steps <= N, "cycle in bucket " << b);
            MODEL_REQUIRE(n >= c.nodes && n < c.nodes + N, "foreign node in bucket " << b);
            MODEL_REQUIRE(n->channel != nullptr, "free node linked into bucket " << b);
            MODEL_REQUIRE(
                (reinterpret_cast<uintptr_t>(n->channel) & (B - 1)) == static_cast<uintptr_t>(b),
                "node in another channel's bucket " << b);
            MODEL_REQUIRE(!linked[n - c.nodes], "node linked twice");
            linked[n - c.nodes] = true;
        }
    }
    const char* channels[N];
    int used = 0;
    for (int i = 0; i < N; i++) {
        const ChannelNode& n = c.nodes[i];
        if (n.channel == nullptr) {
            MODEL_REQUIRE(n.next == nullptr, "free node " << i << " still linked");
            MODEL_REQUIRE(!linked[i], "free node " << i << " in a chain");
        } else {
            MODEL_REQUIRE(linked[i], "used node " << i << " in no chain");
            channels[used++] = n.channel;
        }
    }
    std::sort(channels, channels + used);
    MODEL_REQUIRE(std::adjacent_find(channels, channels + used) == channels + used,
                  "channel cached twice");
    return "";
}

template <int B, int N>
std::string CheckMatches(const ChannelCache<B, N>& c, const ModelCache& m) {
    std::string broken = CheckInvariants(c);
    if (!broken.empty()) return broken;
    MODEL_REQUIRE(c.nextIndex == static_cast<int32_t>(m.inserted % N),
                  "nextIndex " << c.nextIndex << ", model " << m.inserted % N);
    // Nodes are taken in index order: insertion k sits at node k mod N.
    const ModelCache::Entry* want[N] = {};
    for (const auto& e : m.entries) want[e.seq % N] = &e;
    for (int i = 0; i < N; i++) {
        const ChannelNode& n = c.nodes[i];
        if (want[i] == nullptr) {
            MODEL_REQUIRE(n.channel == nullptr, "node " << i << " used, model has it free");
            continue;
        }
        MODEL_REQUIRE(n.channel == want[i]->channel,
                      "node " << i << " holds another channel than the model's");
        MODEL_REQUIRE(n.state == want[i]->state,
                      "node " << i << " state " << n.state << ", model " << want[i]->state);
    }
    // Within each chain, insertion order.
    for (int b = 0; b < B; b++) {
        long last = -1;
        for (const ChannelNode* n = c.buckets[b]; n != nullptr; n = n->next) {
            long seq = want[n - c.nodes]->seq;
            MODEL_REQUIRE(seq > last, "chain " << b << " out of insertion order");
            last = seq;
        }
    }
    return "";
}

}  // namespace model

#endif
