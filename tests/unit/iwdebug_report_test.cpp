// Assert and error reports: their forms and bounds, the callbacks, and what the host is asked
// and told.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "IwDebug.h"
#include "fake_host.h"

namespace {

// An empty format, not as a literal (the compiler rightly flags those); given one ignored
// argument so that it is not taken for an unchecked format either.
const char* volatile kEmpty = "";

// Gives the tests a reset host and freshly initialised globals, then lets them drive the report
// functions and look in two places: g_DebugGlobals holds the composed text and whatever is still
// pending, and fake::host() holds what was shown or traced. The recorder members are static
// because a callback is registered as a plain function, with no object passed along.
class Reports : public ::testing::Test {
protected:
    void SetUp() override {
        fake::ResetHost();
        IwDebugInitGlobals();
        calls.clear();
    }

    // Holds copies of the text, so a test can compare it after the report has returned and its
    // buffers have been reused. Building a std::string needs a non-null pointer, so a report
    // without a channel has to hand over "" and not null.
    struct Call {
        std::string channel, expression, file;
        int line;
        std::string report;
    };
    static std::vector<Call> calls;
    static int answer;
    static int Callback(const char* channel, const char* expression, const char* file, int line,
                        const char* report) {
        calls.push_back({channel, expression, file, line, report});
        return answer;
    }
};

std::vector<Reports::Call> Reports::calls;
// By default the callback lets the report go on to the host; any other answer ends it there.
int Reports::answer = IW_CALLBACK_CONTINUE_HANDLING;

// Builds the header expected when the UID is 0. The file must already be cut to its name. The text
// ends in a newline, so a message can follow directly, and an empty channel still gets its own
// "Channel: " line.
std::string LongForm(const char* channel, const char* file, int line, const char* expression) {
    return std::string("IwAssert failure:\nChannel: ") + channel + "\nFile: " + file +
           "\nLine: " + std::to_string(line) + "\nExpression: " + expression + "\n";
}

struct FileCase {
    const char* path;
    const char* name;
};

class FileName : public Reports, public ::testing::WithParamInterface<FileCase> {};

// Both slash kinds separate, and the last of either wins: "a\\b/c.src" gives "c.src". A path that
// ends in a separator gives an empty name, and one without a separator is kept whole. The
// "100%s.src" row shows that the name is not used as a format.
TEST_P(FileName, IsCutBehindTheLastSeparator) {
    IwDebugAssertShow("x > 0", GetParam().path, 12, 0);
    EXPECT_STREQ(g_DebugGlobals.assertText, LongForm("", GetParam().name, 12, "x > 0").c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, FileName,
                         ::testing::Values(FileCase{"src/io/reader.src", "reader.src"},
                                           FileCase{"C:\\work\\main.src", "main.src"},
                                           FileCase{"main.src", "main.src"},
                                           FileCase{"src/io/", ""}, FileCase{"", ""},
                                           FileCase{"a\\b/c.src", "c.src"},
                                           FileCase{"/x/100%s.src", "100%s.src"}));

// One report setup and its expected text. A uid of 0 selects the long header and any other value
// the one-line form, which leaves out file, line and expression.
struct FormCase {
    const char* name;
    unsigned uid;
    const char* message;   // null: none set
    const char* solution;  // null: none set
    const char* expected;  // the report, with CHANNEL and LONG substituted
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in place of
// the struct's raw bytes.
void PrintTo(const FormCase& c, std::ostream* os) {
    *os << c.name;
}

class Forms : public Reports, public ::testing::WithParamInterface<FormCase> {};

TEST_P(Forms, ComposeHeaderMessageAndSolution) {
    static const char channel[] = "io";
    IwDebugAssertIsChannelOn(channel);
    IwDebugAssertSetUID(GetParam().uid);
    // Passed through "%s", so the "bad %d" row must come out unchanged, with its percent sign as
    // text.
    if (GetParam().message) IwDebugAssertSetMessage("%s", GetParam().message);
    if (GetParam().solution) IwDebugAssertSetSolution("%s", GetParam().solution);
    IwDebugAssertShow("ptr != 0", "src/io/reader.src", 77, 1);
    std::string expected = GetParam().expected;
    // Only the long-form rows contain the placeholder, whose length is the 4 below. The short rows
    // spell out their header, channel included, and are compared as they stand.
    size_t at = expected.find("LONG");
    if (at != std::string::npos) {
        expected.replace(at, 4, LongForm("io", "reader.src", 77, "ptr != 0"));
    }
    EXPECT_EQ(std::string(g_DebugGlobals.assertText), expected);
    ASSERT_EQ(fake::host().assertShows.size(), 1u);
    EXPECT_EQ(fake::host().assertShows[0].second, expected);
    // Consumed: the next report has neither, and no channel.
    EXPECT_STREQ(g_DebugGlobals.messageText, "");
    EXPECT_STREQ(g_DebugGlobals.solutionText, "");
    EXPECT_EQ(g_DebugGlobals.assertChannel, nullptr);
}

// A solution brings its own leading newline, so a blank line precedes it even when there is no
// message. The largest 32-bit uid checks that the number is printed as unsigned.
INSTANTIATE_TEST_SUITE_P(
    Cases, Forms,
    ::testing::Values(FormCase{"HeaderAlone", 0, nullptr, nullptr, "LONG"},
                      FormCase{"WithMessage", 0, "bad %d", nullptr, "LONGMessage: bad %d\n"},
                      FormCase{"WithSolution", 0, nullptr, "retry", "LONG\nSolution: retry\n"},
                      FormCase{"WithBoth", 0, "m", "s", "LONGMessage: m\n\nSolution: s\n"},
                      FormCase{"Short", 4711, nullptr, nullptr, "IwAssert failure (io, 4711).\n"},
                      FormCase{"ShortWithBoth", 4294967295u, "m", "s",
                               "IwAssert failure (io, 4294967295).\nMessage: m\n\nSolution: s\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A channel serves one report. The second show here uses up "chan", so the third has the empty
// channel again, just like the first.
TEST_F(Reports, NoPendingChannelShowsEmptyTwice) {
    IwDebugAssertShow("e", "f.src", 1, 0);
    EXPECT_EQ(std::string(g_DebugGlobals.assertText), LongForm("", "f.src", 1, "e"));
    IwDebugAssertIsChannelOn("chan");
    IwDebugAssertShow("e", "f.src", 1, 0);
    IwDebugAssertShow("e", "f.src", 1, 0);
    EXPECT_EQ(std::string(g_DebugGlobals.assertText), LongForm("", "f.src", 1, "e"));
}

// Unlike message, solution and channel, the UID is not consumed by a report: both shows use 9, and
// only setting 0 brings the long form back.
TEST_F(Reports, UidStaysUntilSetAgain) {
    IwDebugAssertSetUID(9);
    IwDebugAssertShow("e", "f", 1, 0);
    IwDebugAssertShow("e", "f", 1, 0);
    EXPECT_STREQ(g_DebugGlobals.assertText, "IwAssert failure (, 9).\n");
    IwDebugAssertSetUID(0);
    IwDebugAssertShow("e", "f", 1, 0);
    EXPECT_EQ(std::string(g_DebugGlobals.assertText), LongForm("", "f", 1, "e"));
}

// The limits include the fixed parts. A message is 9 characters of prefix, 2037 of text and a
// newline, 2047 in all; a solution is 11, 1010 and 1, which makes 1022. The closing newline
// survives the cut because the text is shortened to leave room for it.
TEST_F(Reports, MessageAndSolutionBounds) {
    std::string huge(5000, 'm');
    IwDebugAssertSetMessage("%s", huge.c_str());
    size_t len = std::strlen(g_DebugGlobals.messageText);
    EXPECT_EQ(len, 2047u);
    EXPECT_EQ(std::string(g_DebugGlobals.messageText, 9), "Message: ");
    EXPECT_EQ(len - 9 - 1, 2037u);  // formatted text
    EXPECT_EQ(g_DebugGlobals.messageText[len - 1], '\n');

    IwDebugAssertSetSolution("%s", huge.c_str());
    len = std::strlen(g_DebugGlobals.solutionText);
    EXPECT_EQ(len, 1022u);
    EXPECT_EQ(std::string(g_DebugGlobals.solutionText, 11), "\nSolution: ");
    EXPECT_EQ(len - 11 - 1, 1010u);
    EXPECT_EQ(g_DebugGlobals.solutionText[len - 1], '\n');

    // The report holds at most 2047 characters and stays terminated.
    IwDebugAssertShow("e", "f", 1, 0);
    // The header is 58 characters here, so 1989 characters of the message fill the report and none
    // of the solution gets in.
    EXPECT_EQ(std::strlen(g_DebugGlobals.assertText), 2047u);
}

TEST_F(Reports, AHugeHeaderIsCutAt2046) {
    // Longer than the whole report by itself, so the cut also drops the header's closing newline
    // and the message starts right behind an 'e'.
    std::string expression(3000, 'e');
    IwDebugAssertSetMessage("m");
    IwDebugAssertShow(expression.c_str(), "f", 1, 0);
    // 2046 of header, then one byte of the message fits.
    EXPECT_EQ(std::strlen(g_DebugGlobals.assertText), 2047u);
    EXPECT_EQ(g_DebugGlobals.assertText[2046], 'M');
}

TEST_F(Reports, AHugeShortHeaderIsCutAt2046Too) {
    // "IwAssert failure (" is 18 characters; with this channel the cut falls inside the UID.
    std::string channel(2046 - 18 - 4, 'c');
    IwDebugAssertSetUID(12345);
    // Set directly, so the long name is pending without a channel query.
    g_DebugGlobals.assertChannel = channel.c_str();
    IwDebugAssertShow("e", "f", 1, 0);
    std::string text = g_DebugGlobals.assertText;
    EXPECT_EQ(text.size(), 2046u);
    EXPECT_EQ(text.substr(text.size() - 6), "cc, 12");
}

TEST_F(Reports, NullOrEmptyMessageEmptiesItAndStillCallsTheTextCallback) {
    // Static because a lambda must capture nothing to convert to a plain function pointer.
    static std::vector<char*> positions;
    positions.clear();
    IwAssertRegisterTextCallback([](char* end) { positions.push_back(end); });
    IwDebugAssertSetMessage("abc");
    ASSERT_EQ(positions.size(), 1u);
    // The callback gets the address of the terminator, just past the newline, where further text
    // can be added. For an emptied message that is the start of the buffer.
    EXPECT_EQ(positions[0], g_DebugGlobals.messageText + std::strlen("Message: abc\n"));
    IwDebugAssertSetMessage(nullptr);
    IwDebugAssertSetMessage(kEmpty, 0);
    ASSERT_EQ(positions.size(), 3u);
    EXPECT_EQ(positions[1], g_DebugGlobals.messageText);
    EXPECT_EQ(positions[2], g_DebugGlobals.messageText);
    EXPECT_STREQ(g_DebugGlobals.messageText, "");
    IwAssertRegisterTextCallback(nullptr);
}

TEST_F(Reports, TextLeftByTheTextCallbackJoinsTheMessage) {
    IwAssertRegisterTextCallback([](char* end) { std::strcpy(end, "extra\n"); });
    IwDebugAssertSetMessage("m");
    // Withdrawn before the report is shown: the extra text was written into the message buffer
    // when the message was set, and the report merely copies it.
    IwAssertRegisterTextCallback(nullptr);
    IwDebugAssertShow("e", "f", 1, 0);
    EXPECT_EQ(std::string(g_DebugGlobals.assertText),
              LongForm("", "f", 1, "e") + "Message: m\nextra\n");
}

// Differs from the message, which a null or empty format clears. Here such a call leaves the
// earlier solution pending.
TEST_F(Reports, NullOrEmptySolutionKeepsTheOneSetBefore) {
    IwDebugAssertSetSolution("first");
    IwDebugAssertSetSolution(nullptr);
    IwDebugAssertSetSolution(kEmpty, 0);
    EXPECT_STREQ(g_DebugGlobals.solutionText, "\nSolution: first\n");
}

struct CallbackCase {
    int answer;
    bool shown;  // reached the host
};

class AssertCallback : public Reports, public ::testing::WithParamInterface<CallbackCase> {};

// When the callback ends the report, its own answer is returned, negative ones included, and the
// host is neither asked nor given a trace line. Otherwise the host's answer is returned and
// traced. The report text is complete before the callback runs, and the pending parts are consumed
// either way.
TEST_P(AssertCallback, EndsTheReportUnlessItAnswers3) {
    answer = GetParam().answer;
    EXPECT_EQ(IwAssertRegisterCallback(&Callback), nullptr);
    IwDebugAssertIsChannelOn("chan");
    IwDebugAssertSetMessage("m");
    IwDebugAssertSetSolution("s");
    fake::host().assertAnswer = S3E_DEBUG_ANSWER_IGNORE;
    int result = IwDebugAssertShow("x", "dir/file.src", 5, 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].channel, "chan");
    EXPECT_EQ(calls[0].expression, "x");
    EXPECT_EQ(calls[0].file, "dir/file.src");  // as passed, not cut
    EXPECT_EQ(calls[0].line, 5);
    EXPECT_EQ(calls[0].report, std::string(g_DebugGlobals.assertText));
    EXPECT_STREQ(g_DebugGlobals.messageText, "");  // consumed whatever it answered
    EXPECT_STREQ(g_DebugGlobals.solutionText, "");
    EXPECT_EQ(fake::host().assertShows.size(), GetParam().shown ? 1u : 0u);
    EXPECT_EQ(fake::host().traceLines, GetParam().shown ? std::vector<std::string>{"Ignoring..."}
                                                        : std::vector<std::string>{});
    EXPECT_EQ(result, GetParam().shown ? S3E_DEBUG_ANSWER_IGNORE : GetParam().answer);
    EXPECT_EQ(IwAssertRegisterCallback(nullptr), &Callback);
}

INSTANTIATE_TEST_SUITE_P(Answers, AssertCallback,
                         ::testing::Values(CallbackCase{0, false}, CallbackCase{1, false},
                                           CallbackCase{2, false}, CallbackCase{3, true},
                                           CallbackCase{-4, false}));

// The type is the kind of dialog the host is asked for: 1 when ignoring is not allowed, 2 for any
// non-zero allowIgnore, as the row with 7 shows. The debugger flag changes only the line traced
// for a stop. An unknown answer such as 9 is returned without a trace line.
struct HostAnswerCase {
    const char* name;
    int answer;
    int debugger;
    int allowIgnore;
    int type;
    std::vector<std::string> lines;
};

void PrintTo(const HostAnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class HostAnswer : public Reports, public ::testing::WithParamInterface<HostAnswerCase> {};

TEST_P(HostAnswer, IsReturnedAndTraced) {
    fake::host().assertAnswer = GetParam().answer;
    fake::host().debuggerPresent = GetParam().debugger;
    EXPECT_EQ(IwDebugAssertShow("e", "f", 1, GetParam().allowIgnore), GetParam().answer);
    ASSERT_EQ(fake::host().assertShows.size(), 1u);
    EXPECT_EQ(fake::host().assertShows[0].first, GetParam().type);
    EXPECT_EQ(fake::host().traceLines, GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostAnswer,
    ::testing::Values(
        HostAnswerCase{"Continue", 0, 0, 0, 1, {"Continuing..."}},
        HostAnswerCase{"StopNoDebugger", 1, 0, 0, 1, {"Stop requested, no debugger present"}},
        HostAnswerCase{"StopDebugger", 1, 1, 1, 2, {"Stop requested, debugger present"}},
        HostAnswerCase{"Ignore", 2, 0, 1, 2, {"Ignoring..."}},
        HostAnswerCase{"Other", 9, 0, 7, 2, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Reports, AChannelInState2IsTracedNotShown) {
    static const char quiet[] = "quiet";
    static const char loud[] = "loud";
    fake::host().config[{"Assert", "quiet"}] = 2;
    EXPECT_EQ(IwDebugAssertIsChannelOn(quiet), 1);
    // Differs from the expected 0, so the result below cannot have come from the host.
    fake::host().assertAnswer = S3E_DEBUG_ANSWER_STOP;
    EXPECT_EQ(IwDebugAssertShow("e", "f", 1, 0), 0);
    EXPECT_EQ(fake::host().assertShows.size(), 0u);
    // The whole report goes out as a single trace line, with no line about an answer after it.
    EXPECT_EQ(fake::host().traceLines, std::vector<std::string>{LongForm("quiet", "f", 1, "e")});

    // Shown: a channel with no node, read nothing from the configuration.
    size_t reads = fake::host().configReads.size();
    // Assigning the pointer skips the query, which would have looked the channel up. The show must
    // then ask the host without reading the configuration itself.
    g_DebugGlobals.assertChannel = loud;
    EXPECT_EQ(IwDebugAssertShow("e", "f", 1, 0), S3E_DEBUG_ANSWER_STOP);
    EXPECT_EQ(fake::host().assertShows.size(), 1u);
    EXPECT_EQ(fake::host().configReads.size(), reads);
}

TEST_F(Reports, ErrorShowFormatsOrSaysError) {
    static std::vector<std::string> seen;
    seen.clear();
    static int errorAnswer;
    // Assigned apart from the declaration, since a static's initialiser runs only once and the
    // test changes the value further down.
    errorAnswer = IW_CALLBACK_CONTINUE_HANDLING;
    EXPECT_EQ(IwDebugErrorRegisterCallback([](const char* text) {
                  seen.push_back(text);
                  return errorAnswer;
              }),
              nullptr);
    fake::host().errorAnswer = 5;

    EXPECT_EQ(IwDebugErrorShow(nullptr), 5);
    EXPECT_EQ(IwDebugErrorShow(kEmpty, 0), 5);
    // The word "Error" goes to the callback and the host only; the message buffer stays empty.
    EXPECT_STREQ(g_DebugGlobals.messageText, "");
    EXPECT_EQ(IwDebugErrorShow("disk %s at %d%%", "full", 99), 5);
    EXPECT_EQ(seen, (std::vector<std::string>{"Error", "Error", "disk full at 99%"}));
    ASSERT_EQ(fake::host().errorShows.size(), 3u);
    EXPECT_EQ(fake::host().errorShows[2], (std::pair<int, std::string>{0, "disk full at 99%"}));
    EXPECT_EQ(fake::host().errorShows[0], (std::pair<int, std::string>{0, "Error"}));

    // Any answer but continue is returned as the result and keeps the error from the host.
    errorAnswer = 1;
    EXPECT_EQ(IwDebugErrorShow("again"), 1);
    EXPECT_EQ(fake::host().errorShows.size(), 3u);  // not shown
    IwDebugErrorRegisterCallback(nullptr);
}

// Error text shares the message buffer but has no "Message: " prefix and no newline, and it stops
// at 2046 characters. Each error replaces the one before, so the assert picks up just "broken
// pipe", directly behind its header.
TEST_F(Reports, ErrorTextIsBoundedAndJoinsTheNextAssert) {
    std::string huge(3000, 'e');
    IwDebugErrorShow("%s", huge.c_str());
    EXPECT_EQ(std::strlen(g_DebugGlobals.messageText), 2046u);
    IwDebugErrorShow("broken pipe");
    IwDebugAssertShow("x", "f", 1, 0);
    EXPECT_EQ(std::string(g_DebugGlobals.assertText), LongForm("", "f", 1, "x") + "broken pipe");
}

// An error report empties the message first, so a message set before it never reaches the
// next assert, even when the error had no text of its own.
class ErrorBeforeAssert : public Reports, public ::testing::WithParamInterface<const char*> {};

TEST_P(ErrorBeforeAssert, LeavesNoMessageForTheNextAssert) {
    IwDebugAssertSetMessage("stale");
    IwDebugErrorShow(GetParam(), 0);
    EXPECT_STREQ(g_DebugGlobals.messageText, "");
    IwDebugAssertShow("x", "f", 1, 0);
    EXPECT_EQ(std::string(g_DebugGlobals.assertText), LongForm("", "f", 1, "x"));
}

INSTANTIATE_TEST_SUITE_P(NullOrEmptyFormat, ErrorBeforeAssert,
                         ::testing::Values(static_cast<const char*>(nullptr), kEmpty));

// The null query answers 0 and also clears the channel left pending by the query before it.
// Otherwise the next report would carry "io" and follow that channel's state.
TEST_F(Reports, ANullChannelQueryWithdrawsTheNamedOne) {
    static const char io[] = "io";
    fake::host().config[{"Assert", "io"}] = 2;  // "io" would be traced, not shown
    EXPECT_EQ(IwDebugAssertIsChannelOn(io), 1);
    EXPECT_EQ(IwDebugAssertIsChannelOn(nullptr), 0);
    EXPECT_EQ(g_DebugGlobals.assertChannel, nullptr);

    IwAssertRegisterCallback(Callback);
    EXPECT_EQ(IwDebugAssertShow("e", "f", 1, 0), S3E_DEBUG_ANSWER_CONTINUE);
    IwAssertRegisterCallback(nullptr);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].channel, "");
    EXPECT_EQ(calls[0].report, LongForm("", "f", 1, "e"));
    // Shown through the host, not routed to the trace output as "io" would be.
    ASSERT_EQ(fake::host().assertShows.size(), 1u);
    EXPECT_EQ(fake::host().assertShows[0].second, LongForm("", "f", 1, "e"));
    EXPECT_EQ(fake::host().traceLines, std::vector<std::string>{"Continuing..."});
}

TEST_F(Reports, RegisteringReturnsTheCallbackBefore) {
    auto text = [](char*) {};
    auto error = [](const char*) { return 0; };
    EXPECT_EQ(IwAssertRegisterTextCallback(text), nullptr);
    // The cast turns the lambda into the function pointer type, so that the two can be compared.
    EXPECT_EQ(IwAssertRegisterTextCallback(nullptr), static_cast<IwAssertTextCallbackFunc>(text));
    EXPECT_EQ(IwDebugErrorRegisterCallback(error), nullptr);
    EXPECT_EQ(IwDebugErrorRegisterCallback(error), static_cast<IwDebugErrorCallbackFunc>(error));
    EXPECT_EQ(IwDebugErrorRegisterCallback(nullptr), static_cast<IwDebugErrorCallbackFunc>(error));
}

// Channel, message, expression and file name each carry a conversion. If one were used as a
// format, it would be replaced or would read arguments that were never passed.
TEST_F(Reports, PercentInPathsAndMessagesIsText) {
    IwDebugAssertIsChannelOn("c%s");
    IwDebugAssertSetMessage("%s", "50%n done");
    IwDebugAssertShow("a %d b", "dir/%x.src", 3, 0);
    EXPECT_EQ(std::string(g_DebugGlobals.assertText),
              LongForm("c%s", "%x.src", 3, "a %d b") + "Message: 50%n done\n");
}

}  // namespace
