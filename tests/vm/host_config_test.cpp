// The host runtime's configuration reader: what s3eConfigGetInt answers for a given text, and
// which lines are reported.
#include <gtest/gtest.h>

#include <string>

#include "host_runtime.h"
#include "host_runtime_testing.h"
#include "s3e_host.h"

namespace {

// One question to s3eConfigGetInt and its expected answer. Both names are matched in exact case.
struct Lookup {
    const char* group;
    const char* key;
    bool found;
    // Looked at only when found is true; the cases write 0 otherwise.
    int value;
};

struct ConfigCase {
    const char* name;
    // A std::string and not a C string, because one case has a NUL byte inside its text.
    std::string text;
    std::vector<Lookup> lookups;
    int reported;  // malformed lines
};

// In MalformedLinesAreSkipped five lines are reported: the pair before any group, the unclosed
// header, the line without an equals sign, the empty key and the empty group name. The bad headers
// leave [g] in force, so the last k=2 still belongs to it. A duplicate key does not add to the
// reported count.
std::vector<ConfigCase> Cases() {
    return {
        {"GroupsAndKeys",
         "[trace]\nall=1\nZARVO = 2 \n\n[Assert]\nchan=0\n",
         {{"trace", "all", true, 1},
          {"trace", "ZARVO", true, 2},
          {"Assert", "chan", true, 0},
          {"assert", "chan", false, 0},  // exact case
          {"trace", "zarvo", false, 0},
          {"trace", "chan", false, 0}},
         0},
        {"CommentsAndBlankLines",
         "; comment\n# another\n   \n[g]\n  ; indented comment\nk=5\r\n",
         {{"g", "k", true, 5}},
         0},
        {"OnlyWellFormedIntegers",
         "[g]\nneg=-3\nplus=+4\nhex=0x10\nfloat=1.5\ntext=yes\nempty=\nspace=1 2\n"
         "big=99999999999\nmin=-2147483648\nmax=2147483647\nover=2147483648\n",
         {{"g", "neg", true, -3},
          {"g", "plus", true, 4},
          {"g", "hex", false, 0},
          {"g", "float", false, 0},
          {"g", "text", false, 0},
          {"g", "empty", false, 0},
          {"g", "space", false, 0},
          {"g", "big", false, 0},
          {"g", "min", true, -2147483647 - 1},
          {"g", "max", true, 2147483647},
          {"g", "over", false, 0}},
         7},  // each value that is not one is reported
        {"TrailingCommentIsNoValue",
         "[trace]\nZARVOMEDIATIONEXTENSION = 0 ; comment\nother = 1 # note\nok = 1\n",
         {{"trace", "ZARVOMEDIATIONEXTENSION", false, 0},
          {"trace", "other", false, 0},
          {"trace", "ok", true, 1}},
         2},
        {"BadValueLeavesTheEarlierOne", "[g]\nk=1\nk=one\n", {{"g", "k", true, 1}}, 1},
        {"MalformedLinesAreSkipped",
         "k=1\n[g]\n[unclosed\nnot a pair\n=novalue\n[]\nk=2\n",
         {{"g", "k", true, 2}, {"", "k", false, 0}},
         5},
        {"DuplicateKeyLaterWins", "[g]\nk=1\nk=2\n", {{"g", "k", true, 2}}, 0},
        {"ControlCharactersAndOverlongLines",
         std::string("[g]\nbin=\x01\x02\nok=3\n") + "long=" + std::string(5000, '7') + "\n" +
             std::string("nul=\0x", 6) + "\n",
         {{"g", "ok", true, 3}, {"g", "bin", false, 0}, {"g", "long", false, 0}},
         3},
        {"Empty", "", {{"trace", "all", false, 0}}, 0},
    };
}

// Lets GoogleTest show a failing case by its name; it must stay in the namespace of ConfigCase.
void PrintTo(const ConfigCase& c, std::ostream* os) {
    *os << c.name;
}

class ConfigReader : public ::testing::TestWithParam<ConfigCase> {};

// Loads the text, then asks for each value. s3eConfigGetInt takes no handle, so it answers from
// state that the load left in the process, and the load must come first.
TEST_P(ConfigReader, AnswersAndReports) {
    const ConfigCase& c = GetParam();
    ::testing::internal::CaptureStderr();
    // The size is passed along, so a NUL byte in the text does not end it early.
    int reported = s3eHostConfigLoadText(c.text.data(), c.text.size(), "test.cfg");
    // Ends the capture before the first check, so that what the reader wrote can be added to a
    // failure message.
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(reported, c.reported) << err;
    for (const Lookup& l : c.lookups) {
        // A value that no case expects, so a write made by a failed lookup would show.
        int value = 12345;
        s3eResult r = s3eConfigGetInt(l.group, l.key, &value);
        EXPECT_EQ(r, l.found ? S3E_RESULT_SUCCESS : S3E_RESULT_ERROR) << l.group << "/" << l.key;
        // On failure the value is left alone.
        EXPECT_EQ(value, l.found ? l.value : 12345) << l.group << "/" << l.key;
    }
}

// Names each test after its case, so the names must be unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, ConfigReader, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigReaderReports, NameTheLineOnce) {
    ::testing::internal::CaptureStderr();
    const char text[] = "[g]\nok=1\nbroken\n[g]\nk=1\nk=2\n";
    // Takes one off the size to leave out the terminating NUL, which would otherwise count as part
    // of the text.
    s3eHostConfigLoadText(text, sizeof(text) - 1, "app.cfg");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("app.cfg:3: not a group or a key=value line, skipped: broken"),
              std::string::npos)
        << err;
    // The report names the later line, the one whose value wins.
    EXPECT_NE(err.find("app.cfg:6: duplicate key k in [g]"), std::string::npos) << err;
    // Two newlines mean two reports, so neither line is reported twice.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
}

TEST(ConfigReaderReports, QuoteTheLineEscaped) {
    ::testing::internal::CaptureStderr();
    // The literal is split before the last 1 because a hex escape takes every hex digit that
    // follows: \x8f1 would be read as one escape.
    const char text[] =
        "[g]\nk = 0 ; off\n\x1b[2J\n\xff\xfe garbage\nn=\xe2\x80\x8f"
        "1\n";
    // The file name holds an escape byte too, since it is printed in front of each report and must
    // be escaped like the line.
    s3eHostConfigLoadText(text, sizeof(text) - 1, "app\x1b.cfg");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("app\\x1b.cfg:2: value of k is not a whole decimal integer within the "
                       "range of an int, skipped: 0 ; off\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("app\\x1b.cfg:4: not a group or a key=value line, skipped: \\xff\\xfe "
                       "garbage\n"),
              std::string::npos)
        << err;
    // The three bytes before the 1 are an invisible character in UTF-8. Escaping them shows why a
    // value that looks like 1 was refused.
    EXPECT_NE(err.find("app\\x1b.cfg:5: value of n is not a whole decimal integer within the "
                       "range of an int, skipped: \\xe2\\x80\\x8f1\n"),
              std::string::npos)
        << err;
    // A line with control characters is reported without being quoted.
    EXPECT_NE(err.find("app\\x1b.cfg:3: line holds control characters, skipped\n"),
              std::string::npos)
        << err;
    // Nothing but printable text and line ends reaches the terminal.
    for (unsigned char c : err) {
        // The loop variable is unsigned, so a byte above 0x7f compares as 128 or more and not as a
        // negative number, which keeps the printed code readable.
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << static_cast<int>(c) << "\n" << err;
    }
}

// Loads a good text first, so the failed lookup afterwards proves that a file that cannot be read
// clears the earlier values and does not leave them in force.
TEST(ConfigReaderReports, MissingFileMeansNoValues) {
    ::testing::internal::CaptureStderr();
    const char text[] = "[g]\nk=1\n";
    s3eHostConfigLoadText(text, sizeof(text) - 1, "first.cfg");
    // The return value counts malformed lines, so it is 0 here; the failure shows only in the
    // message on stderr.
    EXPECT_EQ(s3eHostConfigLoadFile("/nonexistent/none.cfg"), 0);
    std::string err = ::testing::internal::GetCapturedStderr();
    int value = 0;
    EXPECT_EQ(s3eConfigGetInt("g", "k", &value), S3E_RESULT_ERROR);
    EXPECT_NE(err.find("/nonexistent/none.cfg: cannot be read"), std::string::npos);
}

// Passes one null at a time, so each of the three arguments is shown to be refused by itself.
TEST(ConfigReaderReports, NullArgumentsAreNoValue) {
    int value = 0;
    EXPECT_EQ(s3eConfigGetInt(nullptr, "k", &value), S3E_RESULT_ERROR);
    EXPECT_EQ(s3eConfigGetInt("g", nullptr, &value), S3E_RESULT_ERROR);
    EXPECT_EQ(s3eConfigGetInt("g", "k", nullptr), S3E_RESULT_ERROR);
}

}  // namespace
