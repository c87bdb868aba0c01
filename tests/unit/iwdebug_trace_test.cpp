// Trace lines: the timestamp, the milliseconds from the host's timer, the channel prefix and
// the text, and their bound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "IwDebug.h"
#include "fake_host.h"
#include "fixed_clock.h"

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

// The stamp's exact text for fixed instants in a fixed zone (three hours east of UTC, no
// daylight saving), whatever the time of day the suite runs at.
struct StampCase {
    const char* name;
    time_t utc;
    const char* stamp;
};
void PrintTo(const StampCase& c, std::ostream* os) {
    *os << c.name;
}

class Stamp : public Trace, public ::testing::WithParamInterface<StampCase> {
protected:
    void SetUp() override {
        Trace::SetUp();
        const char* tz = getenv("TZ");
        hadTz_ = tz != nullptr;
        if (hadTz_) savedTz_ = tz;
        setenv("TZ", "ZZZ-3", 1);
        tzset();
    }
    void TearDown() override {
        fake::RunClock();
        if (hadTz_) {
            setenv("TZ", savedTz_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    bool hadTz_ = false;
    std::string savedTz_;
};

TEST_P(Stamp, IsTheLocalDateAndTimeOnA24HourClock) {
    fake::StopClockAt(GetParam().utc);
    fake::host().utc = {42};
    IwDebugTraceLinePrintf("x");
    ASSERT_EQ(fake::host().traceLines.size(), 1u);
    EXPECT_EQ(fake::host().traceLines[0], std::string(GetParam().stamp) + ".042 x");
}

INSTANTIATE_TEST_SUITE_P(Instants, Stamp,
                         ::testing::Values(
                             // 2024-03-05 12:04:09 UTC: an afternoon hour, one-digit day and month
                             StampCase{"Afternoon", 1709640249, "05/03/24 15:04:09"},
                             // 2024-12-31 21:00:00 UTC: local midnight of the next day and year
                             StampCase{"Midnight", 1735678800, "01/01/25 00:00:00"},
                             // 2024-07-09 09:30:05 UTC: local half past noon
                             StampCase{"Noon", 1720517405, "09/07/24 12:30:05"},
                             // 1999-12-31 20:59:59 UTC: the last second of a century's year
                             StampCase{"LastSecondOf1999", 946673999, "31/12/99 23:59:59"}),
                         [](const auto& info) { return std::string(info.param.name); });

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

// The remainder is taken without a 64-bit division. Swept over every place where a 32-bit split
// of the value could go wrong (around 0, the 32-bit boundaries, the multiples of 2^32, of 1000
// and of both, and the ends of the range), each checked against the compiler's own signed %.
std::vector<int64_t> MillisSweep() {
    std::vector<int64_t> centres = {0,
                                    1000,
                                    INT32_MAX,
                                    INT64_C(1) << 31,
                                    UINT32_MAX,
                                    INT64_C(1) << 32,
                                    INT64_C(1000) << 32,
                                    INT64_C(999) << 32,
                                    INT64_C(1001) << 32,
                                    INT64_C(4294967296000),  // 2^32 * 1000
                                    INT64_C(1703000000000),  // a timer of our time
                                    INT64_C(1) << 62,
                                    INT64_MAX - 1001,
                                    INT64_MIN + 1002};
    for (int shift = 33; shift < 63; shift += 3) centres.push_back(INT64_C(1) << shift);
    std::vector<int64_t> values;
    for (int64_t c : centres) {
        for (int64_t d = -1001; d <= 1001; d++) {
            values.push_back(c + d);
            values.push_back(-(c + d));
        }
    }
    values.push_back(INT64_MAX);
    values.push_back(INT64_MIN);
    values.push_back(INT64_MIN + 1);
    // A spread over the whole range, the same every run.
    uint64_t x = 0x9E3779B97F4A7C15u;
    for (int i = 0; i < 20000; i++) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        values.push_back(static_cast<int64_t>(x));
    }
    return values;
}

TEST_F(Trace, MillisAreTheSignedRemainderOverTheWholeRange) {
    std::vector<int64_t> values = MillisSweep();
    for (int64_t v : values) fake::host().utc.push_back(v);
    for (size_t i = 0; i < values.size(); i++) IwDebugTraceLinePrintf(nullptr);
    ASSERT_EQ(fake::host().traceLines.size(), values.size());
    int wrong = 0;
    for (size_t i = 0; i < values.size(); i++) {
        char want[16];
        snprintf(want, sizeof want, ".%03d ", static_cast<int>(values[i] % 1000));
        const std::string& line = fake::host().traceLines[i];
        std::string got = line.size() >= 17 ? line.substr(17) : line;
        if (got != want && wrong++ < 5) {
            ADD_FAILURE() << "timer " << values[i] << ": " << got << " instead of " << want;
        }
    }
    EXPECT_EQ(wrong, 0);
}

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
