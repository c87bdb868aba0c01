// The sample extension CalcExtension, and exthost's choice of function and arguments, on the
// real Java VM; exthost runs in a child process.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "run_child.h"

namespace {

using Args = std::vector<std::string>;

// Taken from the test's own pointer size, so the expected texts fit only an exthost built for the
// same width.
constexpr bool kWord64 = sizeof(void*) == 8;

// Takes the list by value, because the program path goes in at the front and the caller's copy
// must stay as it was.
ChildResult Exthost(Args args) {
    args.insert(args.begin(), EXTHOST);
    return RunChild(args);
}

// How the summary prints a 32-bit int result: on a 64-bit machine the upper half of the word
// is clear, so the number is read both ways.
std::string IntResult(int32_t value) {
    // The cast wraps modulo 2^32 and keeps the bits: -4 becomes 4294967292, which prints as
    // 0xfffffffc.
    uint32_t bits = static_cast<uint32_t>(value);
    // The longest text, a ten-digit number with an eleven-character negative, is 62 characters, so
    // nothing is cut off.
    char text[96];
    // Only a negative int on a 64-bit machine reads two ways: -4 gives "returned 4294967292
    // (0xfffffffc; -4 as a 32-bit int)". On a 32-bit machine the int fills the word and the same
    // value gives "returned -4 (0xfffffffc)".
    if (kWord64 && value < 0) {
        std::snprintf(text, sizeof text, "returned %u (0x%x; %d as a 32-bit int)\n", bits, bits,
                      value);
    } else {
        std::snprintf(text, sizeof text, "returned %d (0x%x)\n", value, bits);
    }
    return text;
}

// Each variant is a folder below FIXTURES with a calc.jar of its own, so a case swaps the Java
// side while the native library stays CALC_LIB.
std::string Jar(const std::string& variant) {
    return std::string(FIXTURES) + "/" + variant + "/calc.jar";
}

// Builds the registration line from after the count, which the caller writes itself. TableLine(2)
// on a 64-bit machine gives "function(s), table 16 bytes, flags [0, 0]", and 8 bytes on a 32-bit
// one. All flags are expected to be zero.
std::string TableLine(int functions) {
    std::string flags;
    for (int i = 0; i < functions; i++) flags += i ? ", 0" : "0";
    return "function(s), table " + std::to_string(functions * static_cast<int>(sizeof(void*))) +
           " bytes, flags [" + flags + "]\n";
}

// One exthost run and what it must show. An empty out or err checks nothing on that stream; it
// does not demand silence. To require that a text is missing, a case has to list it in absent, and
// since the fields are filled by position it must then write {} for times first.
struct RunCase {
    const char* name;
    Args args;  // the options; the library comes last
    const char* library;
    // The cases use 0 for a completed run, 5 for a function index outside the table and 6 for a
    // failed initialisation.
    int exitCode;
    std::vector<std::string> out;                         // found on stdout in this order
    std::vector<std::string> err;                         // found on stderr in this order
    // Needed where a text may not appear too often, since the ordered search on out accepts extra
    // copies.
    std::vector<std::pair<std::string, int>> times = {};  // how often each appears on stdout
    std::vector<std::string> absent = {};                 // on neither
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RunCase. Without it a failing case would be shown as raw bytes and not by its name.
void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

// Other text may stand between the parts, but each search starts where the previous match ended.
// Parts therefore cannot overlap, and a part listed twice must occur twice.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& parts) {
    size_t at = 0;
    for (const std::string& part : parts) {
        size_t found = text.find(part, at);
        EXPECT_NE(found, std::string::npos) << "'" << part << "' (in order) in:\n" << text;
        // A missing part leaves the position alone, so the parts after it are still looked for
        // from the last match and one miss does not make the others fail with it.
        if (found != std::string::npos) at = found + part.size();
    }
}

// Puts the JNI check and the sample's own jar before the options of the case. Cases that need
// another class path, or none, spell out their options and do not come through here.
Args Calc(Args options) {
    options.insert(options.begin(), {"--check-jni", "--classpath", CALC_JAR});
    return options;
}

// Stops at the comma after the cycles, because a measured time follows that differs from run to
// run. calls is the total over all cycles: two calls in each of three cycles is Summary(6, 0, 3).
std::string Summary(int calls, int function, int cycles = 1) {
    return "summary: " + std::to_string(calls) + " call(s) of \"CalcExtension\" function " +
           std::to_string(function) + " in " + std::to_string(cycles) + " cycle(s), ";
}

// Builds the table at run time, since many texts depend on the word size or on paths set by the
// build. Names become test names, so each must be unique and hold only letters, digits and
// underscores.
std::vector<RunCase> Runs() {
    std::vector<RunCase> runs = {
        // The sample: each function, its arguments.
        {"DefaultIsFunctionZero",
         Calc({}),
         CALC_LIB,
         0,
         {"registered \"CalcExtension\": 2 " + TableLine(2), "init: 0 (success)\n",
          "CalcHelper: hello\n", "terminated\n", Summary(1, 0)},
         {},
         {},
         {"function 1", "CalcHelper: 0"}},
        {"HelloByIndex",
         Calc({"--function", "0"}),
         CALC_LIB,
         0,
         {"CalcHelper: hello\n", Summary(1, 0)},
         {},
         {{"CalcHelper: hello\n", 1}}},
        {"AddTwoAndThree",
         Calc({"--function", "1", "--arg", "2", "--arg", "3"}),
         CALC_LIB,
         0,
         {"CalcHelper: 2 + 3 = 5\n", Summary(1, 1), " us per call), returned 5 (0x5)\n"},
         {},
         {},
         {"CalcHelper: hello"}},
        {"AddANegative",
         Calc({"--function", "1", "--arg", "-7", "--arg", "3"}),
         CALC_LIB,
         0,
         {"CalcHelper: -7 + 3 = -4\n", IntResult(-4)},
         {}},
        {"AddWrapsAsJavaDoes",
         Calc({"--function", "1", "--arg", "2147483647", "--arg", "1"}),
         CALC_LIB,
         0,
         {"CalcHelper: 2147483647 + 1 = -2147483648\n", IntResult(INT32_MIN)},
         {}},
        {"AddTheLowestInts",
         Calc({"--function", "1", "--arg", "-2147483648", "--arg", "-1"}),
         CALC_LIB,
         0,
         {"CalcHelper: -2147483648 + -1 = 2147483647\n", IntResult(INT32_MAX)},
         {}},
        {"AnArgumentNotGivenIsZero",
         Calc({"--function", "1", "--arg", "9"}),
         CALC_LIB,
         0,
         {"CalcHelper: 9 + 0 = 9\n", IntResult(9)},
         {}},
        {"AllFunctionsInTurn",
         Calc({"--all-functions", "--arg", "2", "--arg", "3"}),
         CALC_LIB,
         0,
         {"CalcHelper: hello\n", "CalcHelper: 2 + 3 = 5\n", Summary(1, 0), Summary(1, 1),
          "returned 5 (0x5)\n"},
         {}},
        {"AllFunctionsEachCallInEachCycle",
         Calc({"--all-functions", "--calls", "2", "--cycles", "3", "--arg", "1", "--arg", "1"}),
         CALC_LIB,
         0,
         {"CalcHelper: hello\nCalcHelper: hello\nCalcHelper: 1 + 1 = 2\nCalcHelper: 1 + 1 = 2\n",
          Summary(6, 0, 3), Summary(6, 1, 3)},
         {},
         {{"CalcHelper: hello\n", 6}, {"CalcHelper: 1 + 1 = 2\n", 6}}},
        {"NoCallsNoResult",
         Calc({"--function", "1", "--calls", "0"}),
         CALC_LIB,
         0,
         {Summary(0, 1)},
         {},
         {},
         {"returned", "CalcHelper: 0"}},
        // Exceptions of the Java side: the sample describes and clears them, the run goes on.
        {"AddThrowsAndTheSampleClearsIt",
         {"--check-jni", "--classpath", Jar("calc_add_throws"), "--function", "1", "--calls", "2",
          "--arg", "-1", "--arg", "2"},
         CALC_LIB,
         0,
         {Summary(2, 1), IntResult(0)},
         {"java.lang.IllegalArgumentException: fixture: add takes no negatives"}},

        // What exthost passes and reads back, on a fixture that shows it.
        {"WordsInOrder",
         {"--arg", "1", "--arg", "2", "--arg", "3", "--arg", "4"},
         LIB_CALL_ARGS,
         0,
         {"Weigh(1, 2, 3, 4)\n", "returned 4321 (0x10e1)\n"},
         {}},
        {"WordsNotGivenAreZero",
         {"--arg", "7"},
         LIB_CALL_ARGS,
         0,
         {"Weigh(7, 0, 0, 0)\n", "returned 7 (0x7)\n"},
         {}},
        {"NoArguments", {}, LIB_CALL_ARGS, 0, {"Weigh(0, 0, 0, 0)\n", "returned 0 (0x0)\n"}, {}},
        {"AString",
         {"--function", "1", "--arg", "str:hello"},
         LIB_CALL_ARGS,
         0,
         {"Length(\"hello\")\n", "returned 5 (0x5)\n"},
         {}},
        {"AnEmptyString",
         {"--function", "1", "--arg", "str:"},
         LIB_CALL_ARGS,
         0,
         {"Length(\"\")\n", "returned 0 (0x0)\n"},
         {}},
        {"AStringAsWritten",
         {"--function", "1", "--arg", "str:str: a -1"},
         LIB_CALL_ARGS,
         0,
         {"Length(\"str: a -1\")\n", "returned 9 (0x9)\n"},
         {}},
        {"NegativeNumbersFillTheWord",
         {"--function", "3", "--arg", "5"},
         LIB_CALL_ARGS,
         0,
         {kWord64 ? "returned -5 (0xfffffffffffffffb)\n" : "returned -5 (0xfffffffb)\n"},
         {}},
        {"ANegativeArgumentFillsTheWord",
         {"--function", "3", "--arg", "-7"},
         LIB_CALL_ARGS,
         0,
         {"returned 7 (0x7)\n"},
         {}},
        {"TheLargestWordBack",
         {"--function", "2", "--arg", kWord64 ? "18446744073709551615" : "4294967295"},
         LIB_CALL_ARGS,
         0,
         {kWord64 ? "returned -1 (0xffffffffffffffff)\n" : "returned -1 (0xffffffff)\n"},
         {}},
        {"TheLowestWordBack",
         {"--function", "2", "--arg", kWord64 ? "-9223372036854775808" : "-2147483648"},
         LIB_CALL_ARGS,
         0,
         {kWord64 ? "returned -9223372036854775808 (0x8000000000000000)\n"
                  : "returned -2147483648 (0x80000000)\n"},
         {}},

        // An index outside the table: one line, nothing called.
        {"FunctionPastTheTable",
         Calc({"--function", "2"}),
         CALC_LIB,
         5,
         {},
         {"exthost: \"CalcExtension\" registered 2 function(s): there is no function 2\n"},
         {},
         {"init:", "summary:", "CalcHelper"}},
        {"FunctionFarPastTheTable",
         Calc({"--function", "2147483647"}),
         CALC_LIB,
         5,
         {},
         {"exthost: \"CalcExtension\" registered 2 function(s): there is no function "
          "2147483647\n"},
         {},
         {"init:", "summary:"}},
        {"FunctionPastTheFixturesTable",
         {"--function", "4"},
         LIB_CALL_ARGS,
         5,
         {},
         {"exthost: \"CallArgs\" registered 4 function(s): there is no function 4\n"},
         {},
         {"summary:"}},

        // Initialisation failures: the sample's own words, then the class it missed, by its name.
        {"ClassMissing",
         {"--check-jni", "--classpath", SAMPLE_JAR},
         CALC_LIB,
         6,
         {"init: 1 (error)\n"},
         {"exthost: initialisation of \"CalcExtension\" failed: CalcExtension: class "
          "com.example.calc.CalcHelper not found\n",
          "s3e: class com.example.calc.CalcHelper is not on the class path " SAMPLE_JAR "\n"},
         {},
         {"class CalcExtension", "summary:"}},
        {"ClassPathAnEmptyFolder",
         {"--check-jni", "--classpath", FIXTURES "/absent"},
         CALC_LIB,
         6,
         {"init: 1 (error)\n"},
         {"failed: CalcExtension: class com.example.calc.CalcHelper not found\n",
          "s3e: class path entry " FIXTURES "/absent is an empty folder\n"},
         {},
         {"summary:"}},
        {"NoClassPath",
         {"--check-jni"},
         CALC_LIB,
         6,
         {"init: 1 (error)\n"},
         {"failed: CalcExtension: class com.example.calc.CalcHelper not found\n",
          "s3e: the application's class path is empty\n"},
         {},
         {"summary:"}},
        {"AddMissing",
         {"--check-jni", "--classpath", Jar("calc_no_add")},
         CALC_LIB,
         6,
         {"init: 1 (error)\n"},
         {"java.lang.NoSuchMethodError: Lcom/example/calc/CalcHelper;.add(II)I\n",
          "exthost: initialisation of \"CalcExtension\" failed: CalcExtension: CalcHelper has no "
          "int add(int, int)\n"},
         {},
         {"is not on the class path", "summary:"}},
        // Only what initialisation missed is blamed: not a class an earlier probe missed.
        {"AProbesMissIsNotBlamed",
         {"--check-jni", "--classpath", Jar("calc_ctor_throws"), "--probe-class",
          "com/example/calc/Nowhere"},
         CALC_LIB,
         6,
         {"probe com/example/calc/Nowhere: application thread not found, OS thread not found\n",
          "init: 1 (error)\n"},
         {"failed: CalcExtension: new CalcHelper() failed\n"},
         {},
         {"is not on the class path"}},
        {"ConstructorThrows",
         {"--check-jni", "--classpath", Jar("calc_ctor_throws")},
         CALC_LIB,
         6,
         {"init: 1 (error)\n"},
         {"java.lang.IllegalStateException: fixture: the CalcHelper constructor throws",
          "failed: CalcExtension: new CalcHelper() failed\n"},
         {},
         {"is not on the class path", "summary:"}},
    };
    // 4294967298 is 2^32 + 2, so its low half is 2, and -4294967296 is -2^32, whose low half is 0;
    // the sum is 2. On a 32-bit machine both numbers lie outside the word and would be refused as
    // arguments, so the case is added only here.
    if (kWord64) {
        // An int parameter takes the low half of its word.
        runs.push_back({"AddTakesTheLowHalfOfEachWord",
                        Calc({"--function", "1", "--arg", "4294967298", "--arg", "-4294967296"}),
                        CALC_LIB,
                        0,
                        {"CalcHelper: 2 + 0 = 2\n", IntResult(2)},
                        {}});
    }
    return runs;
}

// Holds no state of its own; it only carries the RunCase to the test body.
class SampleRun : public ::testing::TestWithParam<RunCase> {};

// Runs each case in a child of its own, so nothing a run leaves in its VM can reach the next. The
// checks are all EXPECT, so one failure does not hide what the others would say.
TEST_P(SampleRun, PrintsWhatWasCalledAndEndsWithItsStatus) {
    const RunCase& c = GetParam();
    // GetParam gives a const reference to the shared case, so the library is appended to a copy.
    Args args = c.args;
    args.push_back(c.library);
    ChildResult r = Exthost(args);
    // Checked apart from the exit code, so that a crash shows as a signal and not just as a wrong
    // status.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    ExpectInOrder(r.out, c.out);
    ExpectInOrder(r.err, c.err);
    // Counts over the whole of stdout. HelloByIndex relies on it: its ordered search would pass
    // just as well if the function ran twice.
    for (const auto& [what, times] : c.times) EXPECT_EQ(Count(r.out, what), times) << what;
    // Both streams are joined, so an unwanted text is found whichever one it was printed to.
    for (const std::string& what : c.absent) {
        EXPECT_EQ(Count(r.out + r.err, what), 0) << what << "\n" << r.out << r.err;
    }
    // The expected message already ends in a newline, so a count of one means that stderr holds
    // that message and no line before or after it.
    if (c.exitCode == 5) {
        EXPECT_EQ(Count(r.err, "\n"), 1) << r.err;  // the one line
    }
    // Applied to every case, those with a failed initialisation or without --check-jni included.
    ExpectNoCheckerReport(r);
}

INSTANTIATE_TEST_SUITE_P(Cases, SampleRun, ::testing::ValuesIn(Runs()),
                         [](const auto& info) { return std::string(info.param.name); });

// A bad --function or --arg: one line naming it, the pointer to --help, status 2, nothing run.
struct UsageCase {
    // A std::string and not a const char* as in RunCase, because UsageCases joins some names from
    // two parts.
    std::string name;
    // The complete list, with the library at its end; unlike in RunCase, nothing is appended
    // later.
    Args args;
    std::string line;  // stderr, whole, before ". Try 'exthost --help'.\n"
};

// Serves the same purpose as the overload for RunCase: a failure shows the name of the case.
void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

// The accepted range runs from the lowest signed word to the highest unsigned one, so that a word
// can be written either way. The limits are kept as text because the two values just outside them
// do not fit in a word.
const std::string kWordMin = kWord64 ? "-9223372036854775808" : "-2147483648";
const std::string kWordMax = kWord64 ? "18446744073709551615" : "4294967295";
// One less than kWordMin, the nearest number that must be refused.
const std::string kBelowWord = kWord64 ? "-9223372036854775809" : "-2147483649";
// One more than kWordMax: 2^64 on a 64-bit machine, 2^32 on a 32-bit one. A parser that wrapped
// would read it as 0.
const std::string kAboveWord = kWord64 ? "18446744073709551616" : "4294967296";

// Quotes the refused text exactly as it was given, blanks included. The limits in the message
// depend on the word size of the build.
std::string ArgRefused(const std::string& text) {
    return "--arg takes a whole number from " + kWordMin + " to " + kWordMax +
           " or str:TEXT, not '" + text + "'";
}

// The upper limit is that of an int on both word sizes. 2147483647 therefore passes the option
// check and fails later against the table with status 5, as FunctionFarPastTheTable expects, while
// 2147483648 is refused here with status 2.
std::string FunctionRefused(const std::string& text) {
    return "--function takes an index from 0 to 2147483647, not '" + text + "'";
}

// Nine written cases, then two for each of the twelve texts that are not numbers, 33 in all. Each
// one names CALC_LIB, so a missing library cannot be the reason for the refusal.
std::vector<UsageCase> UsageCases() {
    // The two exclusive options are given in both orders, since a check made only when one of them
    // is read would miss the other order. The fifth argument is tried as a number and as a string,
    // as both count towards the limit of four.
    std::vector<UsageCase> cases = {
        {"FifthArg",
         {"--arg", "1", "--arg", "2", "--arg", "3", "--arg", "4", "--arg", "5", CALC_LIB},
         "--arg given a 5th time ('5'): a call passes at most 4 arguments"},
        {"FifthArgAString",
         {"--arg", "1", "--arg", "2", "--arg", "3", "--arg", "str:d", "--arg", "str:e", CALC_LIB},
         "--arg given a 5th time ('str:e'): a call passes at most 4 arguments"},
        {"ArgPastTheWord", {"--arg", kAboveWord, CALC_LIB}, ArgRefused(kAboveWord)},
        {"ArgBelowTheWord", {"--arg", kBelowWord, CALC_LIB}, ArgRefused(kBelowWord)},
        {"ArgFarPastTheWord",
         {"--arg", "99999999999999999999999", CALC_LIB},
         ArgRefused("99999999999999999999999")},
        {"FunctionAndAllFunctions",
         {"--function", "1", "--all-functions", CALC_LIB},
         "--function and --all-functions exclude each other"},
        {"AllFunctionsAndFunction",
         {"--all-functions", "--function", "0", CALC_LIB},
         "--function and --all-functions exclude each other"},
        {"FunctionPastAnInt",
         {"--function", "2147483648", CALC_LIB},
         FunctionRefused("2147483648")},
        {"FunctionNegative", {"--function", "-1", CALC_LIB}, FunctionRefused("-1")},
    };
    // Not numbers: each refused by both options.
    struct NotANumber {
        // Becomes the end of a test name, so it describes the text in letters only: "0x10" itself
        // would do, but "+1" or " 1" would not.
        const char* name;
        const char* text;
    };
    // Near misses of what is accepted. "STR:x" and "str" show that the prefix must be in lower
    // case and have its colon. "+1" is refused here, although the configuration reader takes a
    // plus sign.
    const NotANumber kNotNumbers[] = {
        {"Word", "x"},   {"Empty", ""},       {"Hex", "0x10"},       {"Plus", "+1"},
        {"Space", " 1"}, {"Trailing", "1 "},  {"Fraction", "1.5"},   {"Exponent", "1e3"},
        {"Minus", "-"},  {"TwoMinus", "--1"}, {"UpperStr", "STR:x"}, {"StrNoColon", "str"},
    };
    for (const NotANumber& n : kNotNumbers) {
        // The prefix keeps the names unique, as the same entry is used twice: Hex gives
        // ArgNotANumberHex here and FunctionNotANumberHex below.
        cases.push_back({std::string("ArgNotANumber") + n.name,
                         {"--arg", n.text, CALC_LIB},
                         ArgRefused(n.text)});
        // str: has no meaning for --function, so the two texts made to look like it are refused
        // simply as not being an index.
        cases.push_back({std::string("FunctionNotANumber") + n.name,
                         {"--function", n.text, CALC_LIB},
                         FunctionRefused(n.text)});
    }
    return cases;
}

// Like SampleRun, this only hands the case to the test body.
class FunctionUsage : public ::testing::TestWithParam<UsageCase> {};

// Compares both streams whole, where SampleRun searches for parts. An empty stdout shows that the
// options were refused before the library was registered or called, since a run prints its
// registration there.
TEST_P(FunctionUsage, ABadArgumentIsOneLineNamingIt) {
    ChildResult r = Exthost(GetParam().args);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 2);
    // Equality also rules out a second message, for instance one for each of two bad options.
    EXPECT_EQ(r.err, "exthost: " + GetParam().line + ". Try 'exthost --help'.\n");
    EXPECT_EQ(r.out, "");
}

// The name is a std::string already, so it needs no conversion as it does for SampleRun.
INSTANTIATE_TEST_SUITE_P(Cases, FunctionUsage, ::testing::ValuesIn(UsageCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
