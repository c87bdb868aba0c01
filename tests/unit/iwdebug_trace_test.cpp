// Trace lines: the timestamp, the milliseconds from the host's timer, the channel prefix and
// the text, and their bound.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "IwDebug.h"
#include "fake_host.h"

namespace {

constexpr size_t kStamp = 22;  // "dd/mm/yy HH:MM:SS.mmm "

class Trace : public ::testing::Test {
protected:
    void SetUp() override {
        fake::ResetHost();
        IwDebugInitGlobals();
    }
    // The one line emitted, without its date and time.
    std::string Line() {
        EXPECT_EQ(fake::host().traceLines.size(), 1u);
        if (fake::host().traceLines.empty()) return "";
        std::string l = fake::host().traceLines.back();
        fake::host().traceLines.clear();
        return l.size() >= 17 ? l.substr(17) : l;
    }
};

// Whether stamp is the local date and time of a second from before to after.
bool IsLocalTimeBetween(const std::string& stamp, time_t before, time_t after) {
    for (time_t t = before; t <= after; t++) {
        struct tm local;
        localtime_r(&t, &local);
        char want[32];
        strftime(want, sizeof want, "%d/%m/%y %H:%M:%S", &local);
        if (stamp == want) return true;
    }
    return false;
}

struct MillisCase {
    int64_t utc;
    const char* text;
};

class Millis : public Trace, public ::testing::WithParamInterface<MillisCase> {};

TEST_P(Millis, AreTheTimerModulo1000) {
    fake::host().utc = {GetParam().utc};
    IwDebugTraceLinePrintf(nullptr);
    EXPECT_EQ(Line(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, Millis,
                         ::testing::Values(MillisCase{0, ".000 "}, MillisCase{7, ".007 "},
                                           MillisCase{1234567, ".567 "},
                                           MillisCase{1703000000999, ".999 "},
                                           // a signed remainder, as the timer gives it
                                           MillisCase{-7, ".-07 "},
                                           MillisCase{INT64_MIN, ".-808 "}));

TEST_F(Trace, ALineWithChannelAndText) {
    fake::host().utc = {1234567};
    static const char channel[] = "CHAN";
    IwDebugTraceSetTraceChannel(channel);
    IwDebugTraceLinePrintf("value %d of %s", 42, "x");
    EXPECT_EQ(Line(), ".567 CHAN: value 42 of x");
}

TEST_F(Trace, TheChannelPrefixIsConsumedByTheNextLine) {
    IwDebugTraceSetTraceChannel("CHAN");
    IwDebugTraceLinePrintf("first");
    EXPECT_EQ(Line(), ".000 CHAN: first");
    EXPECT_EQ(g_DebugGlobals.traceChannel, nullptr);
    IwDebugTraceLinePrintf("second");
    EXPECT_EQ(Line(), ".000 second");
}

TEST_F(Trace, NullChannelDropsAPendingPrefix) {
    IwDebugTraceSetTraceChannel("CHAN");
    IwDebugTraceSetTraceChannel(nullptr);
    IwDebugTraceLinePrintf("text");
    EXPECT_EQ(Line(), ".000 text");
}

TEST_F(Trace, NullFormatGivesTheStampAndAnyPrefix) {
    IwDebugTraceLinePrintf(nullptr);
    std::string whole = fake::host().traceLines.at(0);
    EXPECT_EQ(whole.size(), kStamp);
    EXPECT_EQ(whole.back(), ' ');
    Line();
    IwDebugTraceSetTraceChannel("CHAN");
    IwDebugTraceLinePrintf(nullptr);
    EXPECT_EQ(Line(), ".000 CHAN: ");
}

TEST_F(Trace, PercentInAChannelNameIsText) {
    IwDebugTraceSetTraceChannel("100%s%n%d");
    IwDebugTraceLinePrintf("ok");
    EXPECT_EQ(Line(), ".000 100%s%n%d: ok");
}

TEST_F(Trace, ALongTextIsCutAtTheBound) {
    std::string text(5000, 'x');
    IwDebugTraceSetTraceChannel("CHAN");
    IwDebugTraceLinePrintf("%s", text.c_str());
    const std::string& whole = fake::host().traceLines.at(0);
    EXPECT_EQ(whole.size(), 2047u);
    EXPECT_EQ(whole.substr(kStamp, 6), "CHAN: ");
    EXPECT_EQ(whole.find_first_not_of('x', kStamp + 6), std::string::npos);
}

TEST_F(Trace, AChannelThatFillsTheLineLeavesNoRoomForText) {
    std::string channel(3000, 'c');
    IwDebugTraceSetTraceChannel(channel.c_str());
    IwDebugTraceLinePrintf("text");
    const std::string& whole = fake::host().traceLines.at(0);
    EXPECT_EQ(whole.size(), 2047u);
    EXPECT_EQ(whole.find("text"), std::string::npos);
    EXPECT_EQ(whole.substr(kStamp), std::string(2047 - kStamp, 'c'));
    EXPECT_EQ(g_DebugGlobals.traceChannel, nullptr);
}

TEST_F(Trace, ExactlyFullAndOneShortOfFull) {
    for (size_t textLen : {2047 - kStamp - 1, 2047 - kStamp, 2047 - kStamp + 1}) {
        std::string text(textLen, 't');
        IwDebugTraceLinePrintf("%s", text.c_str());
        EXPECT_EQ(fake::host().traceLines.at(0).size(), std::min<size_t>(kStamp + textLen, 2047));
        fake::host().traceLines.clear();
    }
}

// Writes one line and checks that its date and time are the local time of that moment.
void ExpectALineStampedNow() {
    fake::host().traceLines.clear();
    time_t before = time(nullptr);
    IwDebugTraceLinePrintf("x");
    time_t after = time(nullptr);
    std::string stamp = fake::host().traceLines.at(0).substr(0, 17);
    EXPECT_TRUE(IsLocalTimeBetween(stamp, before, after)) << stamp;
}

TEST_F(Trace, TheDateAndTimeAreTheLocalTimeNow) {
    ExpectALineStampedNow();
}

TEST_F(Trace, TheDateAndTimeMoveOnWithTheClock) {
    // Lines reuse the last second's date and time; the next second must show.
    IwDebugTraceLinePrintf("x");
    time_t first = time(nullptr);
    while (time(nullptr) == first) {
        struct timespec pause = {0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    ExpectALineStampedNow();
}

TEST_F(Trace, DisableSetsTheHostSwitchAndPassesItsResultBack) {
    struct Case {
        int disable;
        int value;
    } cases[] = {{0, 1}, {1, 0}, {-5, 0}, {100, 0}};
    for (const Case& c : cases) {
        fake::host().setIntCalls.clear();
        fake::host().setIntResult = c.disable == 1 ? S3E_RESULT_ERROR : S3E_RESULT_SUCCESS;
        EXPECT_EQ(IwDebugTraceDisable(c.disable), fake::host().setIntResult);
        EXPECT_EQ(fake::host().setIntCalls, (std::vector<std::pair<int, int>>{{0, c.value}}));
    }
    // Lines are still composed and handed over.
    IwDebugTraceLinePrintf("still");
    EXPECT_EQ(Line(), ".000 still");
}

TEST(Strlcat, BoundsAndTermination) {
    struct Case {
        const char* dst;
        const char* src;
        size_t size;
        const char* result;
        size_t returned;
    } cases[] = {
        {"ab", "cd", 10, "abcd", 4}, {"ab", "cd", 4, "abc", 4}, {"ab", "cd", 3, "ab", 4},
        {"abc", "", 4, "abc", 3},    {"", "xyz", 1, "", 3},     {"", "xyz", 4, "xyz", 3},
        {"abcd", "e", 3, "abcd", 4},  // dst not terminated within size: left alone
    };
    for (const Case& c : cases) {
        char buf[16];
        std::memset(buf, '#', sizeof buf);
        std::strcpy(buf, c.dst);
        EXPECT_EQ(IwDebugStrlcat(buf, c.src, c.size), c.returned) << c.dst << "+" << c.src;
        EXPECT_STREQ(buf, c.result) << c.dst << "+" << c.src << " in " << c.size;
        size_t used = std::strlen(buf) + 1;
        for (size_t i = used; i < sizeof buf; i++) EXPECT_EQ(buf[i], '#') << "wrote past the text";
    }
}

}  // namespace
