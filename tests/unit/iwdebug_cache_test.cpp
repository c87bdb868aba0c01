// The channel switches and their caches, against a plain FIFO model, plus the direct cases that
// matter most.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "IwDebug.h"
#include "cache_model.h"
#include "fake_host.h"

namespace {

using model::Channel;
using model::kChannels;

// Starts each test with an empty configuration, no recorded reads and freshly initialised library
// globals. The globals outlive a test, so without this the cached channels of one would answer the
// questions of the next.
class Caches : public ::testing::Test {
protected:
    void SetUp() override {
        fake::ResetHost();
        IwDebugInitGlobals();
    }
    // May be called in the middle of a test. The library sees the new value at its next read, not
    // for a channel it has already cached.
    void Config(const std::string& group, const std::string& key, int value) {
        fake::host().config[{group, key}] = value;
    }
    size_t Reads() { return fake::host().configReads.size(); }
};

// A plain function rather than the fixture's Reads, because model::Step takes a function pointer
// without a context.
long LibraryReads() {
    return static_cast<long>(fake::host().configReads.size());
}

// Drives the library and the model with the same random operations and compares them after each
// one. The seeds are fixed and std::mt19937 is specified exactly, so a failing seed and step can
// be replayed.
TEST_F(Caches, RandomOperationsMatchTheFifoModel) {
    for (unsigned seed = 1; seed <= 6; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        fake::ResetHost();
        // The model below starts empty for each seed, so the library has to as well.
        IwDebugInitGlobals();
        std::mt19937 rng(seed);
        model::Model fifo;
        // Mixes the states 0, 1 and 2 with values the library does not accept as a configured
        // state, which make it fall back to a default.
        const int values[] = {0, 1, 2, 3, -1, 100};
        // "all" is 1 for one seed in three, so that regime is explored too.
        if (seed % 3 == 0) {
            // Each setting goes to both sides; a key given to one alone would show up as a false
            // difference.
            Config("trace", "all", 1);
            fifo.traceConfig["all"] = 1;
        }
        for (int k = 0; k < kChannels; k++) {
            if (rng() % 4 == 0) continue;  // no key
            int v = values[rng() % 6];
            Config("trace", Channel(k), v);
            fifo.traceConfig[Channel(k)] = v;
            // Drawn separately from the trace value, so a lookup in the wrong group can be
            // noticed.
            int a = values[rng() % 6];
            Config("Assert", Channel(k), a);
            fifo.assertConfig[Channel(k)] = a;
        }
        for (int step = 0; step < 4000; step++) {
            // Skewed towards a few channels so that hits, misses and evictions all happen.
            int k =
                (rng() % 2) ? static_cast<int>(rng() % 40) : static_cast<int>(rng() % kChannels);
            int32_t arg = values[rng() % 6];
            unsigned pick = rng() % 100;
            // Of 100 draws, 45 are trace queries, 15 switches, 39 assert queries and 1 a clear.
            // Clears have to be rare, about one in 100 steps, or the caches would seldom fill up
            // far enough to evict.
            model::Op op = pick < 45   ? model::Op::kTraceQuery
                           : pick < 60 ? model::Op::kTraceSwitch
                           : pick < 99 ? model::Op::kAssertQuery
                                       : model::Op::kClear;
            // Stops at the first difference, since the two sides have diverged by then and later
            // comparisons would say nothing new.
            ASSERT_EQ(model::Step(fifo, op, Channel(k), arg, LibraryReads), "") << "step " << step;
        }
    }
}

// ---- Direct cases ---------------------------------------------------------------------------

TEST_F(Caches, LoadStateIsEmptyAndReadsNothing) {
    const IwDebugGlobals& g = g_DebugGlobals;
    EXPECT_EQ(g.traceAllState, IW_TRACE_ALL_UNREAD);
    EXPECT_EQ(g.errorCallback, nullptr);
    EXPECT_EQ(g.assertTextCallback, nullptr);
    EXPECT_EQ(g.assertCallback, nullptr);
    EXPECT_EQ(g.assertChannel, nullptr);
    EXPECT_EQ(g.traceChannel, nullptr);
    EXPECT_EQ(g.assertUID, 0u);
    EXPECT_STREQ(g.messageText, "");
    EXPECT_STREQ(g.solutionText, "");
    EXPECT_STREQ(g.assertText, "");
    EXPECT_EQ(g.traceCache.nextIndex, 0);
    EXPECT_EQ(g.assertCache.nextIndex, 0);
    for (const ChannelNode* b : g.traceCache.buckets) EXPECT_EQ(b, nullptr);
    for (const ChannelNode& n : g.assertCache.nodes) EXPECT_EQ(n.channel, nullptr);
    EXPECT_EQ(Reads(), 0u);
}

// result is the 0 or 1 the caller gets, while cached is the raw state kept in the node. The two
// differ for a state such as 2, which is stored as 2 and answered as 1.
struct TraceValueCase {
    const char* name;
    std::optional<int> configured;
    int32_t defaultState;
    int32_t result;
    int32_t cached;
};

void PrintTo(const TraceValueCase& c, std::ostream* os) {
    *os << c.name;
}

// Caches is already a ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would add a second Test base.
class TraceValues : public Caches, public ::testing::WithParamInterface<TraceValueCase> {};

// The configuration is looked up by text, but the node must hold this very pointer, hence the
// named array.
TEST_P(TraceValues, GiveTheStateOrTheDefault) {
    static const char channel[] = "chan";
    if (GetParam().configured) Config("trace", "chan", *GetParam().configured);
    EXPECT_EQ(IwDebugTraceIsChannelOn(channel, GetParam().defaultState), GetParam().result);
    // The first insertion into an empty cache takes node 0. The ASSERT keeps the state check from
    // looking at an unused node.
    ASSERT_EQ(g_DebugGlobals.traceCache.nodes[0].channel, channel);
    EXPECT_EQ(g_DebugGlobals.traceCache.nodes[0].state, GetParam().cached);
    // The order matters: the first trace query reads "all" before the channel's own key.
    EXPECT_EQ(fake::host().configReads, (std::vector<std::string>{"trace/all", "trace/chan"}));
}

// Configured 0, 1 and 2 win over the default; 3, 100, -1 and a missing key give way to it. A
// default of 7 is cached as 7 and answered as 1, so the answer is "not zero" and the default is
// stored unchecked.
INSTANTIATE_TEST_SUITE_P(
    Cases, TraceValues,
    ::testing::Values(TraceValueCase{"Off", 0, 1, 0, 0}, TraceValueCase{"On", 1, 0, 1, 1},
                      TraceValueCase{"Two", 2, 0, 1, 2},
                      TraceValueCase{"ThreeDefaultOff", 3, 0, 0, 0},
                      TraceValueCase{"ThreeDefaultOn", 3, 1, 1, 1},
                      TraceValueCase{"HundredDefaultOn", 100, 1, 1, 1},
                      TraceValueCase{"NegativeDefaultOff", -1, 0, 0, 0},
                      TraceValueCase{"MissingDefaultOn", std::nullopt, 1, 1, 1},
                      TraceValueCase{"MissingDefaultOff", std::nullopt, 0, 0, 0},
                      TraceValueCase{"MissingDefaultKeptAsPassed", std::nullopt, 7, 1, 7}),
    [](const auto& info) { return std::string(info.param.name); });

struct AssertValueCase {
    const char* name;
    std::optional<int> configured;
    int32_t result;
    int32_t cached;
};

void PrintTo(const AssertValueCase& c, std::ostream* os) {
    *os << c.name;
}

class AssertValues : public Caches, public ::testing::WithParamInterface<AssertValueCase> {};

// Assert queries take no default: a missing or unaccepted value counts as 1. They do not read an
// "all" key, so one read is expected, and the channel asked about is left in assertChannel.
TEST_P(AssertValues, GiveTheStateOrOn) {
    static const char channel[] = "achan";
    if (GetParam().configured) Config("Assert", "achan", *GetParam().configured);
    EXPECT_EQ(IwDebugAssertIsChannelOn(channel), GetParam().result);
    EXPECT_EQ(g_DebugGlobals.assertChannel, channel);
    ASSERT_EQ(g_DebugGlobals.assertCache.nodes[0].channel, channel);
    EXPECT_EQ(g_DebugGlobals.assertCache.nodes[0].state, GetParam().cached);
    EXPECT_EQ(fake::host().configReads, std::vector<std::string>{"Assert/achan"});
}

// State 2 is kept as 2 and still answers on, whereas 3 and -1 are replaced by 1 before they are
// cached.
INSTANTIATE_TEST_SUITE_P(Cases, AssertValues,
                         ::testing::Values(AssertValueCase{"Missing", std::nullopt, 1, 1},
                                           AssertValueCase{"Off", 0, 0, 0},
                                           AssertValueCase{"On", 1, 1, 1},
                                           AssertValueCase{"TraceOnly", 2, 1, 2},
                                           AssertValueCase{"Three", 3, 1, 1},
                                           AssertValueCase{"Negative", -1, 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// "all" set to 1 overrides even a channel configured as 0. The clear empties the caches but keeps
// traceAllState, so the later query needs no further read.
TEST_F(Caches, AllOnAnswersOnWithoutReadsEvenAfterAClear) {
    Config("trace", "all", 1);
    Config("trace", "ch0", 0);
    EXPECT_EQ(IwDebugTraceIsChannelOn(Channel(0), 0), 1);
    EXPECT_EQ(IwDebugTraceIsChannelOn(Channel(1), 0), 1);
    IwDebugClearConfigCache();
    EXPECT_EQ(IwDebugTraceIsChannelOn(Channel(0), 0), 1);
    EXPECT_EQ(fake::host().configReads, std::vector<std::string>{"trace/all"});
    EXPECT_EQ(g_DebugGlobals.traceCache.nodes[0].channel, nullptr);  // nothing cached
    EXPECT_EQ(g_DebugGlobals.traceAllState, IW_TRACE_ALL_ON);
}

// A value other than 1, or no value, means "not all on", and that answer is remembered as well.
// The first entry of the list stands for the missing key.
TEST_F(Caches, AllIsReadOncePerLoadWhateverItSays) {
    for (std::optional<int> all :
         {std::optional<int>(), std::optional<int>(0), std::optional<int>(2), std::optional<int>(3),
          std::optional<int>(-1)}) {
        // "all" is read once after the globals are initialised, so each value needs a fresh start.
        fake::ResetHost();
        IwDebugInitGlobals();
        if (all) Config("trace", "all", *all);
        Config("trace", "ch0", 0);
        EXPECT_EQ(IwDebugTraceIsChannelOn(Channel(0), 1), 0);
        IwDebugClearConfigCache();
        EXPECT_EQ(IwDebugTraceIsChannelOn(Channel(0), 1), 0);
        EXPECT_EQ(IwDebugTraceIsChannelOn(Channel(1), 1), 1);
        // "trace/ch0" appears twice because the clear dropped its node, while "trace/all" is not
        // read again.
        EXPECT_EQ(fake::host().configReads,
                  (std::vector<std::string>{"trace/all", "trace/ch0", "trace/ch0", "trace/ch1"}));
        EXPECT_EQ(g_DebugGlobals.traceAllState, IW_TRACE_ALL_OFF);
    }
}

// The default of the first query is cached as the channel's state, so neither a later default nor
// a later configuration value changes the answer.
TEST_F(Caches, ASecondQueryReadsNothingAndIgnoresANewDefault) {
    EXPECT_EQ(IwDebugTraceIsChannelOn(Channel(0), 0), 0);
    Config("trace", "ch0", 1);  // changed after the first read: not seen
    EXPECT_EQ(IwDebugTraceIsChannelOn(Channel(0), 1), 0);
    EXPECT_EQ(Reads(), 2u);  // "all" and ch0, once
}

TEST_F(Caches, SameTextAtTwoAddressesIsTwoChannels) {
    static const char a[] = "twin";
    static const char b[] = "twin";
    // Two named arrays are distinct objects. Two equal literals could be merged into one address,
    // and the test would then prove nothing.
    ASSERT_NE(static_cast<const void*>(a), static_cast<const void*>(b));
    Config("trace", "twin", 0);
    EXPECT_EQ(IwDebugTraceIsChannelOn(a, 1), 0);
    // Returns the state before the switch, 0, and changes the entry for a alone.
    EXPECT_EQ(IwDebugTraceChannelSwitch(a, 1), 0);
    EXPECT_EQ(IwDebugTraceIsChannelOn(b, 1), 0);  // its own entry, from the configuration
    EXPECT_EQ(IwDebugTraceIsChannelOn(a, 0), 1);
    // Two reads of the key, one per address; switching the cached channel reads nothing.
    EXPECT_EQ(fake::host().configReads,
              (std::vector<std::string>{"trace/all", "trace/twin", "trace/twin"}));
}

// The trace cache has 128 nodes that are reused in a circle, so the oldest insertion goes first,
// however recently it was asked for.
TEST_F(Caches, The129thTraceChannelEvictsTheFirst) {
    for (int k = 0; k < 128; k++) IwDebugTraceIsChannelOn(Channel(k), 1);
    EXPECT_EQ(g_DebugGlobals.traceCache.nextIndex, 0);  // wrapped after node 127
    size_t reads = Reads();
    IwDebugTraceIsChannelOn(Channel(128), 1);
    EXPECT_EQ(g_DebugGlobals.traceCache.nodes[0].channel, Channel(128));
    EXPECT_EQ(g_DebugGlobals.traceCache.nextIndex, 1);
    IwDebugTraceIsChannelOn(Channel(0), 1);  // asked again: read again, evicts the second
    // One read for channel 128 and one for channel 0, which had lost its node.
    EXPECT_EQ(Reads(), reads + 2);
    EXPECT_EQ(g_DebugGlobals.traceCache.nodes[1].channel, Channel(0));
    EXPECT_EQ(model::CheckInvariants(g_DebugGlobals.traceCache), "");
}

// The same circle with the 256 nodes of the assert cache.
TEST_F(Caches, The257thAssertChannelEvictsTheFirst) {
    for (int k = 0; k < 256; k++) IwDebugAssertIsChannelOn(Channel(k));
    EXPECT_EQ(g_DebugGlobals.assertCache.nextIndex, 0);
    IwDebugAssertIsChannelOn(Channel(256));
    EXPECT_EQ(g_DebugGlobals.assertCache.nodes[0].channel, Channel(256));
    size_t reads = Reads();
    // Has to be asked before channel 0, because channel 0 then takes node 1, which is the node
    // holding channel 1.
    IwDebugAssertIsChannelOn(Channel(1));  // still cached
    EXPECT_EQ(Reads(), reads);
    IwDebugAssertIsChannelOn(Channel(0));
    EXPECT_EQ(Reads(), reads + 1);
    EXPECT_EQ(model::CheckInvariants(g_DebugGlobals.assertCache), "");
}

// Channels 0, 4, 8, ... share one bucket; channels 1, 5, 9, ... another.
std::vector<const char*> Chain(const char* any) {
    // Lists the chain in link order. The bucket is picked by the low six address bits, so a
    // channel of the bucket selects it even when it is no longer cached. Channels 1 and 5 lie at
    // offsets 16 and 272, 256 apart, and so share those bits.
    std::vector<const char*> out;
    const TraceChannelCache& c = g_DebugGlobals.traceCache;
    for (const ChannelNode* n = c.buckets[reinterpret_cast<uintptr_t>(any) & 63]; n != nullptr;
         n = n->next)
        out.push_back(n->channel);
    return out;
}

// Two copies of one text 128 bytes apart share a bucket in both caches (64 and 128 buckets), so
// only the address compare keeps them apart on the chain.
struct TwinsInOneBucket {
    // The alignment puts first on a multiple of 128 and second exactly 128 bytes later, so the low
    // seven bits of both addresses are zero.
    alignas(128) char first[128] = "twin";
    char second[128] = "twin";
};

TEST_F(Caches, SameTextInOneBucketIsTwoChannelsInBothCaches) {
    static TwinsInOneBucket twins;
    const char* a = twins.first;
    const char* b = twins.second;
    // Equal low seven bits give the same bucket among 128, and therefore also among 64.
    ASSERT_EQ(reinterpret_cast<uintptr_t>(a) & 127, reinterpret_cast<uintptr_t>(b) & 127);

    // No value configured: each trace channel keeps the default it was first asked with.
    EXPECT_EQ(IwDebugTraceIsChannelOn(a, 0), 0);
    EXPECT_EQ(IwDebugTraceIsChannelOn(b, 1), 1);
    // Would be 1 if the lookup matched on text and found the other twin, or if the new default
    // replaced the cached one.
    EXPECT_EQ(IwDebugTraceIsChannelOn(a, 1), 0);
    EXPECT_EQ(Chain(a), (std::vector<const char*>{a, b}));

    // The configuration changes between the two first questions: each reads its own value.
    Config("Assert", "twin", 0);
    EXPECT_EQ(IwDebugAssertIsChannelOn(a), 0);
    Config("Assert", "twin", 1);
    EXPECT_EQ(IwDebugAssertIsChannelOn(b), 1);
    // The key now says 1, so a 0 here shows that a is answered from its own node and not from b's
    // or from a new read.
    EXPECT_EQ(IwDebugAssertIsChannelOn(a), 0);
    EXPECT_EQ(fake::host().configReads,
              (std::vector<std::string>{"trace/all", "trace/twin", "trace/twin", "Assert/twin",
                                        "Assert/twin"}));
}

// Follows the chain links through two evictions in a full cache: one where the evicted node
// returns to the same chain, and one where it moves to another.
TEST_F(Caches, EvictingTheHeadAndReappendingToTheSameChain) {
    const TraceChannelCache& c = g_DebugGlobals.traceCache;
    IwDebugTraceIsChannelOn(Channel(0), 1);                                        // node 0
    IwDebugTraceIsChannelOn(Channel(4), 1);                                        // node 1
    IwDebugTraceIsChannelOn(Channel(8), 1);                                        // node 2
    // 3 + 125 = 128 insertions fill the cache exactly, so the next one reuses node 0. These
    // channels, 1, 5 and up to 497, sit in another bucket and leave the chain under test alone.
    for (int j = 0; j < 125; j++) IwDebugTraceIsChannelOn(Channel(1 + 4 * j), 1);  // 3..127
    ASSERT_EQ(Chain(Channel(0)), (std::vector<const char*>{Channel(0), Channel(4), Channel(8)}));

    // Node 0 is taken by a channel of its own bucket: unlinked, then appended at the tail.
    IwDebugTraceIsChannelOn(Channel(12), 1);
    EXPECT_EQ(Chain(Channel(0)), (std::vector<const char*>{Channel(4), Channel(8), Channel(12)}));
    EXPECT_EQ(c.nodes[2].next, &c.nodes[0]);
    // The reused node must lose its old link to node 1. Keeping it would close the chain into a
    // cycle: 1, 2, 0, 1.
    EXPECT_EQ(c.nodes[0].next, nullptr);

    // Node 1 (now the head) is taken by another bucket's channel.
    IwDebugTraceIsChannelOn(Channel(2), 1);
    // The head was evicted, so the bucket pointer itself has to move on to channel 8.
    EXPECT_EQ(Chain(Channel(0)), (std::vector<const char*>{Channel(8), Channel(12)}));
    EXPECT_EQ(Chain(Channel(2)), std::vector<const char*>{Channel(2)});
    EXPECT_EQ(model::CheckInvariants(c), "");
}

// Eviction is FIFO and chains keep insertion order, so the operations only ever evict a
// chain's head. The relinking of a middle node is shown on an arranged cache.
TEST_F(Caches, EvictingFromTheMiddleLinksPredecessorToSuccessor) {
    TraceChannelCache& c = g_DebugGlobals.traceCache;
    IwDebugTraceIsChannelOn(Channel(0), 1);  // node 0
    IwDebugTraceIsChannelOn(Channel(4), 1);  // node 1
    IwDebugTraceIsChannelOn(Channel(8), 1);  // node 2
    // Makes the next insertion take node 1 although free nodes remain. Ordinary operations would
    // have gone on to node 3.
    c.nextIndex = 1;
    IwDebugTraceIsChannelOn(Channel(1), 1);  // takes node 1 from the middle
    EXPECT_EQ(Chain(Channel(0)), (std::vector<const char*>{Channel(0), Channel(8)}));
    // Channel 0 must now point past the removed node to channel 8; a stale link would lead into
    // the chain of channel 1.
    EXPECT_EQ(c.nodes[0].next, &c.nodes[2]);
    EXPECT_EQ(c.nextIndex, 2);
    EXPECT_EQ(model::CheckInvariants(c), "");
}

// configured is the value in the configuration before the switch, and result is what the switch
// reports about the state before it.
struct SwitchCase {
    const char* name;
    std::optional<int> configured;
    int32_t newState;
    int32_t result;
};

void PrintTo(const SwitchCase& c, std::ostream* os) {
    *os << c.name;
}

class SwitchUncached : public Caches, public ::testing::WithParamInterface<SwitchCase> {};

// Switching a channel that is not cached first looks up its old state, then stores the new one in
// node 0.
TEST_P(SwitchUncached, ReturnsWhetherItWasOn) {
    static const char channel[] = "sw";
    if (GetParam().configured) Config("trace", "sw", *GetParam().configured);
    EXPECT_EQ(IwDebugTraceChannelSwitch(channel, GetParam().newState), GetParam().result);
    // The default of 0 has no effect here, since the answer comes from the state the switch
    // stored.
    EXPECT_EQ(IwDebugTraceIsChannelOn(channel, 0), GetParam().newState != 0);
    EXPECT_EQ(g_DebugGlobals.traceCache.nodes[0].state, GetParam().newState);
}

// With no usable value the new state doubles as the default, so the switch reports that instead:
// on for 1, off for 0, and on for the invalid 9 switched to 2.
INSTANTIATE_TEST_SUITE_P(Cases, SwitchUncached,
                         ::testing::Values(SwitchCase{"ConfiguredOffSwitchedOn", 0, 1, 0},
                                           SwitchCase{"ConfiguredOnSwitchedOff", 1, 0, 1},
                                           SwitchCase{"NoValueSwitchedOn", std::nullopt, 1, 1},
                                           SwitchCase{"NoValueSwitchedOff", std::nullopt, 0, 0},
                                           SwitchCase{"InvalidValueSwitchedTo2", 9, 2, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Walks one channel through the states 0, 2, 0 and 5. Each switch returns the state before it as 0
// or 1, so leaving state 2 returns 1.
TEST_F(Caches, SwitchingACachedChannelReturnsItsPreviousState) {
    static const char channel[] = "sw";
    IwDebugTraceIsChannelOn(channel, 0);
    EXPECT_EQ(IwDebugTraceChannelSwitch(channel, 2), 0);
    EXPECT_EQ(g_DebugGlobals.traceCache.nodes[0].state, 2);  // stored as passed
    EXPECT_EQ(IwDebugTraceChannelSwitch(channel, 0), 1);
    EXPECT_EQ(IwDebugTraceIsChannelOn(channel, 1), 0);
    // A switch does not check the range as a configuration read does: 5 is kept and counts as on
    // in the next query.
    EXPECT_EQ(IwDebugTraceChannelSwitch(channel, 5), 0);
    EXPECT_EQ(IwDebugTraceIsChannelOn(channel, 0), 1);
    IwDebugClearConfigCache();  // switches are forgotten
    EXPECT_EQ(IwDebugTraceIsChannelOn(channel, 0), 0);
}

// While all channels are on, the first switch reports on, although without "all" a missing value
// switched to 0 would report off. Later switches report the state stored by the one before.
TEST_F(Caches, SwitchWhileAllAreOn) {
    static const char channel[] = "sw";
    Config("trace", "all", 1);
    EXPECT_EQ(IwDebugTraceChannelSwitch(channel, 0), 1);  // first switch
    EXPECT_EQ(IwDebugTraceChannelSwitch(channel, 1), 0);  // previous switch was 0
    EXPECT_EQ(IwDebugTraceChannelSwitch(channel, 0), 1);
    // The last switch stored 0, yet the query answers 1, because "all" is decided before the
    // channel's own state.
    EXPECT_EQ(IwDebugTraceIsChannelOn(channel, 0), 1);
}

// A clear empties both caches and restarts their node index. The remembered "all" answer and the
// current assert and trace channels stay.
TEST_F(Caches, ClearKeepsTheRestOfTheRecord) {
    static const char t[] = "t";
    static const char a[] = "a";
    IwDebugTraceIsChannelOn(t, 1);
    IwDebugAssertIsChannelOn(a);
    IwDebugTraceSetTraceChannel(t);
    IwDebugClearConfigCache();
    EXPECT_EQ(g_DebugGlobals.traceAllState, IW_TRACE_ALL_OFF);
    EXPECT_EQ(g_DebugGlobals.assertChannel, a);
    EXPECT_EQ(g_DebugGlobals.traceChannel, t);
    EXPECT_EQ(g_DebugGlobals.traceCache.nextIndex, 0);
    EXPECT_EQ(g_DebugGlobals.traceCache.nodes[0].channel, nullptr);
    EXPECT_EQ(g_DebugGlobals.assertCache.nodes[0].channel, nullptr);
    // Counted after the clear, so the difference covers just the two queries that follow.
    size_t reads = Reads();
    IwDebugTraceIsChannelOn(t, 1);
    IwDebugAssertIsChannelOn(a);
    EXPECT_EQ(Reads(), reads + 2);  // read again; "all" not
}

// Null is turned away before anything is looked up. It therefore reads no configuration, takes no
// node, and stays off even when "all" is 1.
TEST_F(Caches, NullChannelIsOffAndNeverCached) {
    EXPECT_EQ(IwDebugTraceIsChannelOn(nullptr, 1), 0);
    EXPECT_EQ(IwDebugTraceChannelSwitch(nullptr, 1), 0);
    EXPECT_EQ(IwDebugAssertIsChannelOn(nullptr), 0);
    EXPECT_EQ(g_DebugGlobals.assertChannel, nullptr);
    Config("trace", "all", 1);
    EXPECT_EQ(IwDebugTraceIsChannelOn(nullptr, 1), 0);
    EXPECT_EQ(g_DebugGlobals.traceCache.nextIndex, 0);
    EXPECT_EQ(g_DebugGlobals.assertCache.nextIndex, 0);
    // Zero reads also means that "all" is still unread, so the first query with a real channel
    // would read it.
    EXPECT_EQ(Reads(), 0u);
}

}  // namespace
