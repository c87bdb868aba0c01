// The library in the host runtime on the real Java VM, driven by exthost in a child process.
#include <elf.h>
#include <glob.h>
#include <gtest/gtest.h>
#include <link.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "run_child.h"

namespace {

using Args = std::vector<std::string>;

// The three fields decide a run and what is expected of it: path goes to exthost as the library,
// name becomes part of the test's name, and debug tells the tests whether to expect trace lines
// and the text of exceptions that a release build clears without a word.
struct Library {
    const char* name;
    const char* path;
    bool debug;
};

// gtest finds this by the argument's type when it prints a parameter; without it a failing row
// would be shown as raw bytes. The other PrintTo functions here serve the same end.
void PrintTo(const Library& l, std::ostream* os) {
    *os << l.name;
}

const Library kLibraries[] = {{"Release", LIB_RELEASE, false}, {"Debug", LIB_DEBUG, true}};

// The variants keep the jar's file name and differ in the folder: Fixture("ctor_throws") gives
// FIXTURES/ctor_throws/ZarvoMediationExtension.jar. The path is put together without a look at the
// disk, so a misspelt variant shows up as a class path failure in the run.
std::string Fixture(const std::string& variant) {
    return std::string(FIXTURES) + "/" + variant + "/ZarvoMediationExtension.jar";
}

// Makes a string fit for a gtest parameter name and for a file name: "--calls" becomes "__calls",
// and the slash in a parameterised test's name becomes "_" instead of starting a folder.
std::string Sanitised(std::string s) {
    for (char& c : s) {
        // isalnum is undefined for negative values other than EOF, and a plain char above 127 can
        // be negative, hence the cast.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return s;
}

// The process id keeps apart test programs running at the same time, and the test's name keeps
// apart the tests of one process; stem separates two files of one test, as "cfg" and "trace" do.
// current_test_info() is null outside a running test, so this cannot be used while the tables of
// cases are being built.
std::string TempPath(const std::string& stem) {
    return "/tmp/zarvo-" + stem + "-" + std::to_string(getpid()) + "-" +
           Sanitised(::testing::UnitTest::GetInstance()->current_test_info()->name());
}

// A file that cannot be opened reads as an empty string, the same as an empty file. A check that
// the text is empty therefore holds also when the run made no file at all.
std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Puts the program in front of its arguments, since RunChild takes the whole argv. Tests that
// start exthost through bash or env cannot use this and call RunChild directly.
ChildResult Exthost(Args args, const ChildOptions& options = {}) {
    args.insert(args.begin(), EXTHOST);
    return RunChild(args, options);
}

// The stamp that opens a trace line: date, time to the millisecond and one blank, as in "01/02/03
// 04:05:06.789 ".
const std::regex kTraceStamp(R"(^\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d\d\d )");

class Lifecycle : public ::testing::TestWithParam<Library> {};

// One whole healthy run: registration, initialisation, five calls that reach Java, the summary,
// and then the trace file. The stdout checks are the same for both builds; the trace file is where
// they differ.
TEST_P(Lifecycle, CallsReachJavaAndTheCheckerStaysQuiet) {
    std::string trace = TempPath("trace");
    ChildResult r = Exthost({"--check-jni", "--classpath", SAMPLE_JAR, "--calls", "5",
                             "--trace-file", trace, GetParam().path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("registered \"ZarvoMediationExtension\": 1 function(s)"),
              std::string::npos);
    EXPECT_NE(r.out.find("init: 0 (success)"), std::string::npos) << r.out;
    for (int i = 1; i <= 5; i++) {
        // The line feed closes the number, so that "call 1" would not also be found in "call 10".
        // Exactly one match for each number means that no call was lost or made twice.
        std::string call = "dummyZarvoMediation: call " + std::to_string(i) + "\n";
        EXPECT_EQ(Count(r.out, call), 1) << call;
    }
    // Calls are numbered from 1, so with --calls 5 a sixth line would mean one call too many.
    EXPECT_EQ(Count(r.out, "dummyZarvoMediation: call 6"), 0);
    EXPECT_NE(r.out.find("summary: 5 call(s)"), std::string::npos);
    ExpectNoCheckerReport(r);

    std::string lines = Read(trace);
    if (GetParam().debug) {
        EXPECT_TRUE(std::regex_search(lines, kTraceStamp)) << lines;
        EXPECT_NE(lines.find("ZARVOMEDIATIONEXTENSION: ZARVOMEDIATIONEXTENSION init success\n"),
                  std::string::npos)
            << lines;
    } else {
        // Release has no trace lines at all, so even one would fail here; a trace file that was
        // not made passes too.
        EXPECT_EQ(lines, "");
    }
    unlink(trace.c_str());
}

// The fixture throws on calls 10 and 20 of the 25, so two exceptions are described on stderr.
// Calls 11 and 21 follow directly on a throw and must still reach Java, which shows that the
// exception was not left pending.
TEST_P(Lifecycle, AnExceptionFromTheJavaMethodIsClearedAndTheNextCallWorks) {
    ChildResult r = Exthost({"--check-jni", "--classpath", Fixture("throws_every_tenth"), "--calls",
                             "25", GetParam().path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Count(r.err, "IllegalStateException: fixture: call"), 2) << r.err;
    EXPECT_NE(r.out.find("call 11\n"), std::string::npos);
    EXPECT_NE(r.out.find("call 21\n"), std::string::npos);
    EXPECT_NE(r.out.find("summary: 25 call(s)"), std::string::npos);
    ExpectNoCheckerReport(r);
}

// Makes no calls: each --probe-class name is looked up on both threads and the result printed. The
// application's own class is seen by the OS thread alone, while java/lang/String, a class of the
// platform, is found on both.
TEST_P(Lifecycle, ApplicationClassesAreFoundOnlyOnTheOsThread) {
    ChildResult r = Exthost({"--classpath", SAMPLE_JAR, "--probe-class", "ZarvoMediationExtension",
                             "--probe-class", "java/lang/String", "--probe-class",
                             "java.lang.String", "--calls", "0", GetParam().path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("probe ZarvoMediationExtension: application thread not found, OS "
                         "thread found"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("probe java/lang/String: application thread found, OS thread found"),
              std::string::npos);
    // Java's dotted name, as exthost's own lines print it, is taken as FindClass's slashed one.
    EXPECT_NE(r.out.find("probe java.lang.String: application thread found, OS thread found"),
              std::string::npos)
        << r.out;
}

// The last argument replaces the index gtest would put at the end of a test's name with a word, so
// a failure reads as Release or Debug. The words have to be unique within one instantiation.
INSTANTIATE_TEST_SUITE_P(EachConfiguration, Lifecycle, ::testing::ValuesIn(kLibraries),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Failures of initialisation against their Java fixtures --------------------------------

struct FailureCase {
    // Joined with the library's name to make the test's name, so it may hold only letters, digits
    // and underscores.
    const char* name;
    const char* classPath;  // a fixture variant, or "absent" for an empty class folder
    const char* described;  // the exception text on stderr, with the thread it was handled on
    // Decides for release alone: a debug build is expected to describe the exception in each of
    // the rows.
    bool describedInRelease;
    bool failureLine;  // debug trace line "One or more java methods could not be found"
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// The thread in the expected text tells where the failure arose: the class is looked up on
// "s3e-os", while the constructor and the method are dealt with on "s3e-app". The name and
// signature after NoSuchMethodError tell a missing constructor from a missing method.
const FailureCase kFailures[] = {
    // The lookup's exception is only cleared in release: nothing is described there.
    {"ClassAbsent", "absent",
     "Exception in thread \"s3e-os\" java.lang.NoClassDefFoundError: ZarvoMediationExtension",
     false, false},
    {"ConstructorMissing", "ctor_missing",
     "Exception in thread \"s3e-app\" java.lang.NoSuchMethodError: "
     "LZarvoMediationExtension;.<init>()V",
     true, true},
    {"ConstructorThrows", "ctor_throws",
     "Exception in thread \"s3e-app\" java.lang.IllegalStateException: fixture: the constructor "
     "throws",
     true, true},
    {"MethodMissing", "method_missing",
     "Exception in thread \"s3e-app\" java.lang.NoSuchMethodError: "
     "LZarvoMediationExtension;.dummyZarvoMediation()V",
     true, true},
};

// Takes the product of two tables, four failures by two builds, so eight tests. A new row in
// kFailures is run with both builds without more code.
class InitFailure : public ::testing::TestWithParam<std::tuple<FailureCase, Library>> {};

// A failed initialisation must end the run in order, with status 6 and a line naming the
// extension, rather than with a crash. Stderr then shows whether the exception was described, and
// the trace file whether the debug line about missing methods came with it.
TEST_P(InitFailure, ReturnsErrorDescribesClearsAndEndsCleanly) {
    const auto& [c, lib] = GetParam();
    std::string trace = TempPath("trace");
    // "absent" stands for a folder without a jar, so it cannot go through Fixture, which appends
    // the jar's name.
    std::string classPath = std::string(c.classPath) == "absent" ? std::string(FIXTURES) + "/absent"
                                                                 : Fixture(c.classPath);
    ChildResult r = Exthost(
        {"--check-jni", "--classpath", classPath, "--trace-file", trace, "--calls", "3", lib.path});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 6) << r.out << r.err;
    EXPECT_NE(r.out.find("init: 1 (error)"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("initialisation of \"ZarvoMediationExtension\" failed"),
              std::string::npos);
    bool described = lib.debug || c.describedInRelease;
    // The count is exact, so an exception described twice fails as well as one that is missing
    // where it is due.
    EXPECT_EQ(Count(r.err, c.described), described ? 1 : 0) << r.err;
    ExpectNoCheckerReport(r);

    std::string lines = Read(trace);
    // Both conditions are needed: release writes no trace lines, and when the class itself is
    // missing the line about methods is not expected even from debug.
    bool line = lib.debug && c.failureLine;
    EXPECT_EQ(
        Count(lines, "ZarvoMediationExtension: One or more java methods could not be found\n"),
        line ? 1 : 0)
        << lines;
    // A run that failed must not claim success as well, in either build.
    EXPECT_EQ(Count(lines, "init success"), 0);
    unlink(trace.c_str());
}

INSTANTIATE_TEST_SUITE_P(EachFixture, InitFailure,
                         ::testing::Combine(::testing::ValuesIn(kFailures),
                                            ::testing::ValuesIn(kLibraries)),
                         [](const auto& info) {
                             // Gives names such as ClassAbsentRelease. The parts are joined
                             // directly, because gtest does not allow a dash or a slash in a
                             // parameter's name.
                             return std::string(std::get<0>(info.param).name) +
                                    std::get<1>(info.param).name;
                         });

// ---- The host configuration decides the debug trace lines ----------------------------------

struct ConfigCase {
    const char* name;
    // The whole text of the configuration file, line feeds included.
    const char* config;
    // Whether the debug build's success line is expected in the trace file under this
    // configuration.
    bool successLine;
};

void PrintTo(const ConfigCase& c, std::ostream* os) {
    *os << c.name;
}

// Read against the first two rows, the others show the rules. The channel's name is matched with
// its case, so ZarvoMediationExtension=0 changes nothing; all=1 wins over a channel's own 0; a
// value such as 7 leaves the channel at its default, which is on; and a group called [Trace] is
// not [trace].
const ConfigCase kConfigs[] = {
    {"ChannelOn", "[trace]\nZARVOMEDIATIONEXTENSION=1\n", true},
    {"ChannelOff", "[trace]\nZARVOMEDIATIONEXTENSION=0\n", false},
    {"OtherChannelOff", "[trace]\nZarvoMediationExtension=0\n", true},
    {"AllOnOverridesOff", "[trace]\nall=1\nZARVOMEDIATIONEXTENSION=0\n", true},
    {"OutOfRangeUsesDefault", "[trace]\nZARVOMEDIATIONEXTENSION=7\n", true},
    {"WrongCaseGroupIsIgnored", "[Trace]\nZARVOMEDIATIONEXTENSION=0\n", true},
    {"NoValues", "; nothing\n", true},
};

class TraceConfig : public ::testing::TestWithParam<ConfigCase> {};

// Uses the debug library alone, because release writes no trace lines whatever the configuration
// says.
TEST_P(TraceConfig, SwitchesTheSuccessLine) {
    std::string config = TempPath("cfg");
    std::string trace = TempPath("trace");
    // The stream is a temporary, closed at the end of the statement, so the text is in the file
    // before the child starts.
    std::ofstream(config) << GetParam().config;
    ChildResult r = Exthost({"--classpath", SAMPLE_JAR, "--config", config, "--trace-file", trace,
                             "--calls", "1", LIB_DEBUG});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Count(Read(trace), "ZARVOMEDIATIONEXTENSION init success"),
              GetParam().successLine ? 1 : 0);
    // No row may draw a complaint about its configuration, not even the value out of range or the
    // group in the wrong case.
    EXPECT_EQ(Count(r.err, "s3e config:"), 0) << r.err;
    unlink(config.c_str());
    unlink(trace.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, TraceConfig, ::testing::ValuesIn(kConfigs),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The command line ----------------------------------------------------------------------

// A bad argument: one line naming it, the pointer to --help, status 2, nothing else.
struct UsageCase {
    const char* name;
    // What follows the program's name. Where LIB_RELEASE is among them the library is in order, so
    // the fault lies in another argument.
    Args args;
    const char* line;  // stderr, whole, before ". Try 'exthost --help'.\n"
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

// Each count option has a row just outside its range and one far outside: 1000000000001 is one
// past the limit of --calls, 0 one below that of --cycles, and the long row of nines does not fit
// in 64 bits. A leading blank and a plus sign are refused too, though strtol would take them.
const UsageCase kUsageCases[] = {
    {.name = "NoLibraryGiven", .args = {}, .line = "no extension library given"},
    {.name = "TwoLibraries", .args = {LIB_RELEASE, "b.so"}, .line = "one library at a time (b.so)"},
    {.name = "UnknownOption",
     .args = {"--frobnicate", LIB_RELEASE},
     .line = "unknown option --frobnicate"},
    {.name = "ADashAlone", .args = {"-", LIB_RELEASE}, .line = "unknown option -"},
    {.name = "AssertAnswerUnknown",
     .args = {"--assert-answer", "maybe", LIB_RELEASE},
     .line = "--assert-answer takes continue, stop, ignore or ask, not 'maybe'"},
    // Counts: digits only, in range.
    {.name = "CallsNotANumber",
     .args = {"--calls", "many", LIB_RELEASE},
     .line = "--calls takes a count from 0 to 1000000000000, not 'many'"},
    {.name = "CallsOverflow",
     .args = {"--calls", "99999999999999999999999", LIB_RELEASE},
     .line = "--calls takes a count from 0 to 1000000000000, not '99999999999999999999999'"},
    {.name = "CallsPastTheRange",
     .args = {"--calls", "1000000000001", LIB_RELEASE},
     .line = "--calls takes a count from 0 to 1000000000000, not '1000000000001'"},
    {.name = "CallsWithASpace",
     .args = {"--calls", " 2", LIB_RELEASE},
     .line = "--calls takes a count from 0 to 1000000000000, not ' 2'"},
    {.name = "CallsWithAPlus",
     .args = {"--calls", "+2", LIB_RELEASE},
     .line = "--calls takes a count from 0 to 1000000000000, not '+2'"},
    {.name = "CallsEmpty",
     .args = {"--calls", "", LIB_RELEASE},
     .line = "--calls takes a count from 0 to 1000000000000, not ''"},
    {.name = "CyclesOverflow",
     .args = {"--cycles", "99999999999999999999999", LIB_RELEASE},
     .line = "--cycles takes a count from 1 to 1000000, not '99999999999999999999999'"},
    {.name = "CyclesZero",
     .args = {"--cycles", "0", LIB_RELEASE},
     .line = "--cycles takes a count from 1 to 1000000, not '0'"},
    {.name = "LocalRefLimitOverflow",
     .args = {"--local-ref-limit", "99999999999999999999999", LIB_RELEASE},
     .line = "--local-ref-limit takes a count from 0 to 1000000, not '99999999999999999999999'"},
    {.name = "LocalRefLimitNegative",
     .args = {"--local-ref-limit", "-1", LIB_RELEASE},
     .line = "--local-ref-limit takes a count from 0 to 1000000, not '-1'"},
    // The first bad argument is the one named, and --help after it is not reached.
    {.name = "FirstBadArgumentNamed",
     .args = {"--calls", "x", "--frobnicate", "--help"},
     .line = "--calls takes a count from 0 to 1000000000000, not 'x'"},
};

// Compares both streams whole, so an extra line or any text on stdout fails as well. The caller
// passes just the complaint; the program's name in front and the pointer to --help behind are
// added here.
void ExpectUsageError(const ChildResult& r, const std::string& line) {
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "exthost: " + line + ". Try 'exthost --help'.\n");
    EXPECT_EQ(r.out, "");
}

class Usage : public ::testing::TestWithParam<UsageCase> {};

// A usage error ends the run while the arguments are read, so the rows need neither a class path
// nor a VM that starts.
TEST_P(Usage, ABadArgumentIsOneLineNamingIt) {
    ExpectUsageError(Exthost(GetParam().args), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(Cases, Usage, ::testing::ValuesIn(kUsageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The options --help lists that take a value ("  --name VALUE  help").
std::vector<std::string> OptionsTakingAValue(const std::string& help) {
    std::vector<std::string> options;
    // A value's name stands one blank after the option, while the help text stands two blanks
    // after what comes before it. A line "  --calls N  text" therefore matches and yields
    // "--calls"; in "  --quiet  text" a second blank stands where the pattern wants something
    // else, and the line is passed over.
    static const std::regex kOption(R"(^  (--[a-z-]+) [^ ])");
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        // m points into line, which the next turn of the loop overwrites; push_back makes a string
        // of its own from m[1], so the list stays good.
        if (std::regex_search(line, m, kOption)) options.push_back(m[1]);
    }
    return options;
}

// Takes the options from --help itself, so an option with a value that is added to the program
// later is tested without a change here.
TEST(Help, EachOptionTakingAValueGivenNoneIsAUsageError) {
    ChildResult help = Exthost({"--help"});
    ASSERT_EQ(help.exitCode, 0);
    std::vector<std::string> options = OptionsTakingAValue(help.out);
    // Guards against a change in the layout of --help that leaves the pattern matching nothing;
    // the loop would then pass without having tested an option.
    EXPECT_GE(options.size(), 1u) << help.out;
    for (const std::string& option : options) {
        SCOPED_TRACE(option);
        // The option stands last, so there is no argument left that could be taken as its value.
        ExpectUsageError(Exthost({LIB_RELEASE, option}), option + " needs a value");
    }
}

// Takes the text after the heading apart line by line, holds each line to the pattern, and then
// checks which statuses were listed.
TEST(Help, EndsWithTheExitStatusesOneALine) {
    ChildResult help = Exthost({"--help"});
    ASSERT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.err, "");
    // The line feeds on both sides make sure that the heading is a whole line and not a part of
    // some other text.
    size_t block = help.out.find("\nexit status:\n");
    ASSERT_NE(block, std::string::npos) << help.out;
    // Everything to the end of the output is taken, so the list has to be the last thing --help
    // prints: a line of another kind after it fails the pattern.
    std::istringstream lines(help.out.substr(block + std::strlen("\nexit status:\n")));
    // Two blanks, the number, two blanks, then text that starts at once. A description that ran on
    // to a second line would not match, which is what keeps it to one line each.
    static const std::regex kStatus(R"(^  (\d+)  [^ ].*$)");
    // Starts below zero so that status 0 passes the comparison. After that each number must be
    // greater than the one before, which rules out duplicates as well as disorder.
    int previous = -1;
    std::vector<int> statuses;
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, kStatus)) << "'" << line << "'";
        int status = std::stoi(m[1]);
        EXPECT_GT(status, previous) << line;
        previous = status;
        statuses.push_back(status);
    }
    // Success, usage and lost output are every tool's; 1 is left unused here.
    for (int status : {0, 2, 10}) {
        EXPECT_NE(std::find(statuses.begin(), statuses.end(), status), statuses.end()) << status;
    }
    EXPECT_EQ(std::find(statuses.begin(), statuses.end(), 1), statuses.end());
}

// ---- Bad input to the loader ---------------------------------------------------------------

// A file a row makes in its folder (the child's working folder) before the run. Every regular
// file made must keep its size: the run never writes to what it was given.
struct MadeFile {
    // The kind decides which of the other fields count. The small functions below fill the fields
    // by position, so a field moved or put in between here changes what they mean.
    enum Kind { kFifo, kText, kLibraryCopy, kJarCopy, kFolder, kSymlink, kHardLink, kCopy } kind;
    const char* name;
    long bytes = -1;  // kLibraryCopy: the release library's first bytes; -1: all of them
    // A plain function pointer, which lets the functions below be constexpr. An edit can therefore
    // carry no captured values, and one that needs a number takes it as a template argument, as
    // DynamicToTheEndOfItsLoad does.
    void (*edit)(std::string& elf) = nullptr;  // kLibraryCopy: a change to its headers
    // For a hard link the name is taken in the row's folder, for a symbolic link it is stored in
    // the link as written, and for a copy it is read from where it stands.
    const char* target = nullptr;  // kSymlink, kHardLink: what it links to; kCopy: the file copied
    // 0 is a real mode, one that denies everything, so -1 has to mean that the mode is left alone.
    int mode = -1;                 // then set with chmod
};

constexpr MadeFile Fifo(const char* name) {
    return {MadeFile::kFifo, name};
}
// The content is one fixed line that starts with a semicolon, so the file also does as a
// configuration without any values.
constexpr MadeFile Text(const char* name) {
    return {MadeFile::kText, name};
}
// With a size, the copy is the library's first bytes, as a file cut short would be; without one it
// is whole.
constexpr MadeFile LibraryCopy(const char* name, long bytes = -1) {
    return {MadeFile::kLibraryCopy, name, bytes};
}
// The edit gets the whole library's bytes and must leave the size alone if the headers are to be
// its one fault.
constexpr MadeFile EditedLibrary(const char* name, void (*edit)(std::string& elf)) {
    return {MadeFile::kLibraryCopy, name, -1, edit};
}
// The sample class in a jar.
constexpr MadeFile JarCopy(const char* name, int mode = -1) {
    // The bytes are those of the "quiet" fixture. A mode of 0 makes it a jar that an ordinary user
    // cannot read.
    return {MadeFile::kJarCopy, name, -1, nullptr, nullptr, mode};
}
// A folder has to stand before the files inside it in a row, since entries are made in order.
constexpr MadeFile MadeFolder(const char* name, int mode = -1) {
    return {MadeFile::kFolder, name, -1, nullptr, nullptr, mode};
}
// The target is relative to the folder the link lies in, and it need not be there when the link is
// made.
constexpr MadeFile Symlink(const char* name, const char* target) {
    return {MadeFile::kSymlink, name, -1, nullptr, target};
}
// A second name for the same file, so the target must have been made earlier in the row. The two
// paths have nothing in common to compare; the file's identity alone shows that they are one.
constexpr MadeFile HardLink(const char* name, const char* target) {
    return {MadeFile::kHardLink, name, -1, nullptr, target};
}
// Puts a copy of a build's file into the row's folder, so that a row which names it as the trace
// file puts only the copy at stake.
constexpr MadeFile Copy(const char* name, const char* source) {
    return {MadeFile::kCopy, name, -1, nullptr, source};
}

// Corrupt program headers of the release library, each one field.
template <typename Edit>
void EachProgramHeader(std::string& elf, Edit edit) {
    // Goes through the table where the ELF header says it is, e_phnum entries from e_phoff on.
    // Each entry is copied out, edited and copied back, because the bytes of a string need not be
    // aligned for the struct.
    ElfW(Ehdr) header;
    std::memcpy(&header, elf.data(), sizeof header);
    for (unsigned i = 0; i < header.e_phnum; i++) {
        ElfW(Phdr) ph;
        // Steps by the size of the struct, which is right as long as the file's e_phentsize is
        // that size, 56 bytes in a 64-bit file.
        char* at = elf.data() + header.e_phoff + i * sizeof ph;
        std::memcpy(&ph, at, sizeof ph);
        edit(ph);
        std::memcpy(at, &ph, sizeof ph);
    }
}

// The ELF header lies at offset 0, so it is copied out from the start and written back to the same
// place; the file must be at least that long. The rest of the file, the program headers included,
// stays as it is.
template <typename Edit>
void EditHeader(std::string& elf, Edit edit) {
    ElfW(Ehdr) header;
    std::memcpy(&header, elf.data(), sizeof header);
    edit(header);
    std::memcpy(elf.data(), &header, sizeof header);
}

// For edits that need two headers at once. It gives back a copy, so a change reaches the file only
// through SetProgramHeaders. The table has to lie inside the file, which makes this fit for whole
// libraries and not for cut ones.
std::vector<ElfW(Phdr)> ProgramHeaders(const std::string& elf) {
    ElfW(Ehdr) header;
    std::memcpy(&header, elf.data(), sizeof header);
    std::vector<ElfW(Phdr)> table(header.e_phnum);
    std::memcpy(table.data(), elf.data() + header.e_phoff, table.size() * sizeof(ElfW(Phdr)));
    return table;
}

// Writes over the place the table came from and leaves e_phnum alone, so the table must still have
// as many entries as ProgramHeaders gave.
void SetProgramHeaders(std::string& elf, const std::vector<ElfW(Phdr)>& table) {
    ElfW(Ehdr) header;
    std::memcpy(&header, elf.data(), sizeof header);
    std::memcpy(elf.data() + header.e_phoff, table.data(), table.size() * sizeof(ElfW(Phdr)));
}

// The index of the first program header of type, of the last with last.
size_t Find(const std::vector<ElfW(Phdr)>& table, unsigned type, bool last = false) {
    // The table's size means not found. The callers index with the result directly, so the type
    // they ask for has to be in the library.
    size_t found = table.size();
    for (size_t i = 0; i < table.size(); i++) {
        // Without last, the first match stays, because found has then moved off the table's size;
        // with last, each later match replaces it.
        if (table[i].p_type == type && (last || found == table.size())) found = i;
    }
    return found;
}

// The LOAD holding the code, with no access at all.
void TextLoadFlagsZero(std::string& elf) {
    // The code's segment is known by PF_X. Mapped as the header now says, it could not even be
    // read, so exthost has to refuse the file before dlopen maps it.
    EachProgramHeader(elf, [](ElfW(Phdr) & ph) {
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) != 0) ph.p_flags = 0;
    });
}

// The LOAD holding the code, readable only.
void TextLoadNotExecutable(std::string& elf) {
    // Read access stays, so the mapping itself would work and the fault would come only when code
    // in it is run.
    EachProgramHeader(elf, [](ElfW(Phdr) & ph) {
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) != 0) ph.p_flags = PF_R;
    });
}

// Swaps two entries of the table and leaves the segments where they are. ELF wants LOAD entries in
// ascending order of p_vaddr, so the order is wrong while each entry is still right by itself.
void LastTwoLoadsSwapped(std::string& elf) {
    auto table = ProgramHeaders(elf);
    size_t last = Find(table, PT_LOAD, true);
    // The loop walks back over headers of other types that may stand between the two; the library
    // must have at least two LOADs for it to end.
    size_t before = last - 1;
    while (table[before].p_type != PT_LOAD) before--;
    std::swap(table[before], table[last]);
    SetProgramHeaders(elf, table);
}

// DYNAMIC's memory size to the end of its LOAD (fits), or one byte past it.
template <int kPast>
void DynamicToTheEndOfItsLoad(std::string& elf) {
    auto table = ProgramHeaders(elf);
    ElfW(Phdr)& dynamic = table[Find(table, PT_DYNAMIC)];
    const ElfW(Phdr)& load = table[Find(table, PT_LOAD, true)];
    // The end of the LOAD less the start of DYNAMIC is the size that just fits. With a LOAD at
    // 0x3000 of size 0x400 and DYNAMIC at 0x3100, that is 0x300; a kPast of 1 makes it 0x301, one
    // byte outside. DYNAMIC has to lie in the last LOAD for this to hold.
    dynamic.p_memsz = load.p_vaddr + load.p_memsz - dynamic.p_vaddr + kPast;
    SetProgramHeaders(elf, table);
}

// The last LOAD's bytes moved to the very end of the file (in it), or one byte further.
template <int kPast>
void LastLoadAtTheEndOfTheFile(std::string& elf) {
    auto table = ProgramHeaders(elf);
    ElfW(Phdr)& load = table[Find(table, PT_LOAD, true)];
    // In a file of 5000 bytes, a LOAD of 600 moves to offset 4400 and ends at 5000; with a kPast
    // of 1 it ends at 5001. The section headers still give the old place, so the copy for 0 gets
    // past the length check and is refused for not mapping its section.
    load.p_offset = elf.size() - load.p_filesz + kPast;
    SetProgramHeaders(elf, table);
}

// The new address lies in no LOAD, so following it would lead to memory that is not the library's.
// The size stays as it was.
void DynamicOutsideTheLoads(std::string& elf) {
    EachProgramHeader(elf, [](ElfW(Phdr) & ph) {
        if (ph.p_type == PT_DYNAMIC) ph.p_vaddr = 0x7ffffff0;
    });
}

// The lowest LOAD is the one that maps the start of the file. With its type changed a later LOAD
// becomes the lowest, and the ELF header is no longer mapped.
void FirstLoadRetyped(std::string& elf) {
    // Captured by reference and kept from one header to the next, so that later LOADs are left
    // alone.
    bool done = false;
    EachProgramHeader(elf, [&](ElfW(Phdr) & ph) {
        if (ph.p_type == PT_LOAD && !done) {
            ph.p_type = 0x6ffffff0;
            done = true;
        }
    });
}

// Changes each LOAD and not just the first, so there is nothing left to map.
void NoLoad(std::string& elf) {
    EachProgramHeader(elf, [](ElfW(Phdr) & ph) {
        if (ph.p_type == PT_LOAD) ph.p_type = 0x6ffffff0;
    });
}

// The count goes to 65535, which at 56 bytes each asks for a table of 3669960 bytes, more than the
// file has after e_phoff.
void HeadersPastTheEnd(std::string& elf) {
    EditHeader(elf, [](ElfW(Ehdr) & h) { h.e_phnum = 0xffff; });
}

// Picks ARM unless the library is itself built for ARM, then x86-64, so the machine is a foreign
// one whatever the tests were built for.
void AnotherMachine(std::string& elf) {
    EditHeader(elf,
               [](ElfW(Ehdr) & h) { h.e_machine = h.e_machine == EM_ARM ? EM_X86_64 : EM_ARM; });
}

// Folder("/a/b.so") is "/a" and FileName("/a/b.so") is "b.so". Without a slash both give the whole
// path: here npos takes all of it, and in FileName npos + 1 wraps round to 0.
std::string Folder(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

std::string FileName(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// Relative names in the run's arguments are then looked up in this folder. BadInput leaves a
// folder given in this way in place at the end, while it deletes the ones it made itself.
ChildOptions InFolder(const std::string& cwd) {
    ChildOptions o;
    o.cwd = cwd;
    return o;
}

// Where stdout goes: a file such as /dev/full, a pipe nobody reads, or `head -1` (timeout
// only: that row runs through the shell).
ChildOptions StdoutTo(const std::string& path, bool closedPipe = false) {
    ChildOptions o;
    // Shorter than the default of 100 seconds: the endless runs that use this have to end by
    // themselves, and one that does not is killed and shows as SIGKILL.
    o.timeoutSeconds = 60;
    o.stdoutPath = path;
    o.stdoutClosedPipe = closedPipe;
    return o;
}

// The child starts with descriptor 1 closed, not redirected. The next file a process opens gets
// the lowest free number, so without some care a trace file could land there and receive what is
// meant for stdout.
ChildOptions StdoutClosed() {
    ChildOptions o;
    o.stdoutClosed = true;
    return o;
}

// As a user who is refused what chmod 000 denies: root reads such files, nobody does not. A
// build nobody cannot reach (below /root) is copied first: exthost, the host runtime, its jar,
// the library (the last argument) and a sanitizer's suppressions into a folder of their own
// that nobody may read.
const char kAsNobody[] =
    "[ \"$(id -u)\" = 0 ] || exec \"$0\" \"$@\"; "
    "host='" LIB_HOST "'; jar='" HOST_JAR
    "'; lib=${!#}; "
    "d=$(mktemp -d /tmp/zarvo-nobody-XXXXXX) && chmod 755 \"$d\" && "
    "cp \"$0\" \"$host\" \"$jar\" \"$lib\" \"$d\" || "
    "{ echo 'cannot copy the build where nobody may read it' >&2; exit 125; }; "
    // A sanitizer's suppressions file below /root too: a copy beside the build.
    "for v in LSAN_OPTIONS TSAN_OPTIONS; do o=${!v-}; case $o in *suppressions=*) "
    "f=${o#*suppressions=}; f=${f%%:*}; cp \"$f\" \"$d\" && "
    "export \"$v=${o/\"$f\"/$d/${f##*/}}\";; esac; done; "
    "set -- \"${@:1:$#-1}\" \"$d/${lib##*/}\"; "
    "setpriv --reuid=65534 --regid=65534 --clear-groups env LD_LIBRARY_PATH=\"$d\" "
    "\"$d/${0##*/}\" --host-jar \"$d/${jar##*/}\" \"$@\"; "
    "s=$?; rm -rf \"$d\"; exit $s";

// Far more calls than a run could make before its timeout: the run must end by itself.
const char kEndless[] = "1000000000000";

// Each row: what the run is given and where, then what it must end with. A row whose status is
// not 0 must print no summary, and no row may leave a VM crash file or write to a file it made.
struct BadInputCase {
    const char* name;
    // Without the program's name; the test puts that, or the shell and its command line, in front.
    Args args;
    // Made in this order, so a folder comes before its files and a hard link after its target.
    std::vector<MadeFile> made = {};  // in the run's working folder, before it starts
    const char* shell = nullptr;      // a bash command line: "$0" is exthost, "$@" the arguments
    ChildOptions child = {};
    // Such a row gets its shell line from the test, so shell is not looked at.
    bool throughHead = false;  // stdout read by `head -1`; status is then exthost's own
    // RunChild gives -1 for a child that did not exit normally, so a row that ends by a signal has
    // status -1 here and the signal's number below.
    int status = 0;            // -1: ended by a signal
    int signal = 0;
    std::string stderrHas = "";  // a part of stderr; empty: stderr stays empty
    // -1 leaves the number unchecked, for instance where the VM adds words of its own.
    int stderrLines = -1;        // lines on stderr, when it is known: no stack trace
};

void PrintTo(const BadInputCase& c, std::ostream* os) {
    *os << c.name;
}

// The library: what dlopen cannot be given is refused first; the rest is dlopen's.
std::vector<BadInputCase> LibraryRows() {
    // The status shows how far a run came: 3, the file was refused or dlopen failed; 4, it was
    // loaded but has no RegisterExt function; 7, it passed and the VM refused -Xbogus. The cut
    // copies step through the checks: 40 bytes is less than the 64 of an ELF header; 100 holds
    // that but not the table, which ends at 64 + 9 * 56 = 568; 1000 holds both but not the first
    // segment; 3000 falls in a later one.
    return {
        {.name = "Missing",
         .args = {"/nonexistent/libNothing.so"},
         .status = 3,
         .stderrHas = "cannot load /nonexistent"},
        {.name = "NotALibrary",
         .args = {std::string(SOURCE_DIR) + "/README.md"},
         .status = 3,
         .stderrHas = "cannot load"},
        // A path, never a name for the system's library search.
        {.name = "BareNameIsNotSearchedFor",
         .args = {"libz.so.1"},
         .status = 3,
         .stderrHas = "cannot load libz.so.1: ./libz.so.1: cannot open shared object file"},
        {.name = "BareNameIsTheFileHere",
         .args = {"--classpath", SAMPLE_JAR, "--calls", "0", FileName(LIB_RELEASE)},
         .child = InFolder(Folder(LIB_RELEASE)),
         .status = 0},
        {.name = "IsAFifo",
         .args = {"./f.so"},
         .made = {Fifo("f.so")},
         .status = 3,
         .stderrHas = "cannot load ./f.so: not a regular file\n",
         .stderrLines = 1},
        {.name = "IsADevice",
         .args = {"/dev/null"},
         .status = 3,
         .stderrHas = "cannot load /dev/null: not a regular file\n"},
        {.name = "IsAFolder",
         .args = {FIXTURES "/absent"},
         .status = 3,
         .stderrHas = "cannot load " FIXTURES "/absent: " FIXTURES
                      "/absent: cannot read file data: Is a directory"},
        {.name = "CutShortInItsFirstSegment",
         .args = {"./cut.so"},
         .made = {LibraryCopy("cut.so", 1000)},
         .status = 3,
         .stderrHas = "cannot load ./cut.so: it is cut short: its LOAD segment 0 runs past the end "
                      "of the file (p_offset 0x0, p_filesz 0x",
         .stderrLines = 1},
        {.name = "CutShortInALaterSegment",
         .args = {"./cut.so"},
         .made = {LibraryCopy("cut.so", 3000)},
         .status = 3,
         .stderrHas = "; the file has 3000 bytes)\n",
         .stderrLines = 1},
        {.name = "CutShortInItsProgramHeaders",
         .args = {"./cut.so"},
         .made = {LibraryCopy("cut.so", 100)},
         .status = 3,
         .stderrHas = "cannot load ./cut.so: its program headers run past the end of the file "
                      "(e_phoff 0x40, e_phnum 9 of 56 bytes; the file has 100 bytes)\n",
         .stderrLines = 1},
        {.name = "CutShortInItsElfHeaderIsLeftToDlopen",
         .args = {"./cut.so"},
         .made = {LibraryCopy("cut.so", 40)},
         .status = 3,
         .stderrHas = "cannot load ./cut.so: ./cut.so: file too short\n",
         .stderrLines = 1},
        // Program headers glibc's dlopen trusts and crashes on.
        {.name = "ProgramHeadersPastTheEnd",
         .args = {"./bad.so"},
         .made = {EditedLibrary("bad.so", HeadersPastTheEnd)},
         .status = 3,
         .stderrHas = "cannot load ./bad.so: its program headers run past the end of the file "
                      "(e_phoff 0x40, e_phnum 65535 of 56 bytes",
         .stderrLines = 1},
        {.name = "DynamicOutsideTheLoads",
         .args = {"./bad.so"},
         .made = {EditedLibrary("bad.so", DynamicOutsideTheLoads)},
         .status = 3,
         .stderrHas = "cannot load ./bad.so: its DYNAMIC segment lies outside every LOAD segment "
                      "(p_vaddr 0x7ffffff0, p_memsz 0x",
         .stderrLines = 1},
        {.name = "FirstLoadRetyped",
         .args = {"./bad.so"},
         .made = {EditedLibrary("bad.so", FirstLoadRetyped)},
         .status = 3,
         .stderrHas = "cannot load ./bad.so: its lowest LOAD segment does not map the start of "
                      "the file (p_vaddr 0x",
         .stderrLines = 1},
        {.name = "NoLoad",
         .args = {"./bad.so"},
         .made = {EditedLibrary("bad.so", NoLoad)},
         .status = 3,
         .stderrHas = "cannot load ./bad.so: it has no LOAD segment (no program header of p_type "
                      "PT_LOAD)\n",
         .stderrLines = 1},
        {.name = "ForAnotherMachine",
         .args = {"./bad.so"},
         .made = {EditedLibrary("bad.so", AnotherMachine)},
         .status = 3,
         .stderrHas = "cannot load ./bad.so: it is built for another machine (e_machine ",
         .stderrLines = 1},
        // Loaded, but with nothing to call.
        {.name = "NoRegisterExt",
         .args = {LIB_HOST},
         .status = 4,
         .stderrHas = "has no RegisterExt"},
        {.name = "RegisterExtIsData",
         .args = {LIB_REGISTER_DATA},
         .status = 4,
         .stderrHas = "has no RegisterExt function (the symbol is not in an executable segment)"},
        // Program headers glibc maps as they say and then crashes on.
        {.name = "TextLoadWithNoAccess",
         .args = {"./bad.so"},
         .made = {EditedLibrary("bad.so", TextLoadFlagsZero)},
         .status = 3,
         .stderrHas = "cannot load ./bad.so: its LOAD segment 1 would be mapped with no access "
                      "(p_flags 0x0)\n",
         .stderrLines = 1},
        {.name = "TextLoadNotExecutable",
         .args = {"./bad.so"},
         .made = {EditedLibrary("bad.so", TextLoadNotExecutable)},
         .status = 3,
         .stderrHas = "cannot load ./bad.so: its LOAD segment 1 lacks PF_X, which its code in "
                      "section .init needs (p_flags 0x4)\n",
         .stderrLines = 1},
        {.name = "LoadsNotInAddressOrder",
         .args = {"./bad.so"},
         .made = {EditedLibrary("bad.so", LastTwoLoadsSwapped)},
         .status = 3,
         .stderrHas = "cannot load ./bad.so: its LOAD segments 2 and 3 are not in address order "
                      "or overlap (p_vaddr 0x",
         .stderrLines = 1},
        {.name = "DynamicLargerThanItsLoad",
         .args = {"./bad.so"},
         .made = {EditedLibrary("bad.so", DynamicToTheEndOfItsLoad<1>)},
         .status = 3,
         .stderrHas = "cannot load ./bad.so: its DYNAMIC segment lies outside every LOAD segment",
         .stderrLines = 1},
        {.name = "DynamicToTheEndOfItsLoadIsLoaded",
         .args = {"--vm-option", "-Xbogus", "./bad.so"},
         .made = {EditedLibrary("bad.so", DynamicToTheEndOfItsLoad<0>)},
         .status = 7,
         .stderrHas = "Unrecognized option: -Xbogus"},
#ifdef LIB_TABLE_SHAPE_LLD
        {.name = "RelroPaddedToItsPageAsLldLinksIt",
         .args = {"--calls", "0", "--classpath", SAMPLE_JAR, LIB_TABLE_SHAPE_LLD},
         .status = 0,
         .stderrHas = ""},
#endif
        // A LOAD's offset plus size past the end: cut short, though each alone is within.
        {.name = "LastLoadOffsetPlusSizePastTheEnd",
         .args = {"./bad.so"},
         .made = {EditedLibrary("bad.so", LastLoadAtTheEndOfTheFile<1>)},
         .status = 3,
         .stderrHas = "cannot load ./bad.so: it is cut short: its LOAD segment 3 runs past the "
                      "end of the file",
         .stderrLines = 1},
        {.name = "LastLoadAtTheEndOfTheFileIsNotCutShort",
         .args = {"./bad.so"},
         .made = {EditedLibrary("bad.so", LastLoadAtTheEndOfTheFile<0>)},
         .status = 3,
         .stderrHas = "cannot load ./bad.so: its LOAD segment 3 does not map its section",
         .stderrLines = 1},
    };
}

// What RegisterExt registers: nothing, twice, or a table the host refuses before it is called.
std::vector<BadInputCase> RegistrationRows() {
    // Status 5 means that nothing was registered, either because RegisterExt made no call or
    // because the host refused the table. A second registration is no failure: the first is driven
    // and the run ends with 0. In the last row the shell sets ZARVO_TABLE to two entries of whole
    // pointers, no null one and data at index 1; exec then puts exthost in the shell's place, so
    // its status is the run's.
    return {
        {.name = "Nothing",
         .args = {"--classpath", SAMPLE_JAR, LIB_REGISTER_NOTHING},
         .status = 5,
         .stderrHas = "registered no extension"},
        {.name = "Twice",
         .args = {"--classpath", SAMPLE_JAR, LIB_REGISTER_TWICE},
         .status = 0,
         .stderrHas = "2 registrations; driving the first"},
        {.name = "TableEntryIsNull",
         .args = {"--classpath", SAMPLE_JAR, LIB_BAD_TABLE_NULL_ENTRY},
         .status = 5,
         .stderrHas =
             "s3eEdkRegister(\"BadTable\") refused: function 0 of the table is a null pointer"},
        {.name = "TableSizeFarPastAnyTable",
         .args = {"--classpath", SAMPLE_JAR, LIB_BAD_TABLE_HUGE},
         .status = 5,
         .stderrHas = "s3eEdkRegister(\"BadTable\") refused: a function table of 2147483640 "
                      "bytes holds more entries than any table (8-byte pointers, at most 1024 "
                      "entries)"},
        {.name = "TableSizeNotWholePointers",
         .args = {"--classpath", SAMPLE_JAR, LIB_BAD_TABLE_RAGGED},
         .status = 5,
         .stderrHas = "s3eEdkRegister(\"BadTable\") refused: a function table of 14 bytes is "
                      "not a whole number of pointers"},
        // An entry in data would crash the VM at the first call.
        {.name = "TableEntryIsData",
         .args = {"--classpath", SAMPLE_JAR, LIB_TABLE_SHAPE},
         .shell = "ZARVO_TABLE='2 w -1 1' exec \"$0\" \"$@\"",
         .status = 5,
         .stderrHas = "s3e: s3eEdkRegister(\"TableShape\") refused: function 1 of the table is "
                      "not code: 0x",
         .stderrLines = 2},
    };
}

// The host itself: a VM that does not start (the VM's words on stderr), the host's own classes.
std::vector<BadInputCase> HostRows() {
    // Status 7 covers the ways in which the host does not come up. -Xbogus is an option the VM
    // does not know, -Xmx1k one it knows with a value too small for a heap. The start of the
    // message shows who noticed: a missing host jar is found by exthost, a jar without the host's
    // classes by the host itself, under "s3e:".
    return {
        {.name = "VmRefusesAnOption",
         .args = {"--vm-option", "-Xbogus", LIB_RELEASE},
         .status = 7,
         .stderrHas = "Unrecognized option: -Xbogus"},
        {.name = "VmCannotStart",
         .args = {"--vm-option", "-Xmx1k", LIB_RELEASE},
         .status = 7,
         .stderrHas = "Too small maximum heap"},
        {.name = "HostJarMissing",
         .args = {"--classpath", SAMPLE_JAR, "--host-jar", "/nonexistent/host.jar", LIB_RELEASE},
         .status = 7,
         .stderrHas =
             "exthost: cannot read host jar '/nonexistent/host.jar': No such file or directory\n",
         .stderrLines = 1},
        {.name = "HostJarLacksTheHostClasses",
         .args = {"--classpath", SAMPLE_JAR, "--host-jar", SAMPLE_JAR, LIB_RELEASE},
         .status = 7,
         .stderrHas = "s3e: loading the host class loader S3eHostClassLoader failed: "
                      "java.lang.ClassNotFoundException: S3eHostClassLoader\n",
         .stderrLines = 1},
    };
}

// --config: a regular text file that can be read, the reason from the system.
std::vector<BadInputCase> ConfigRows() {
    // Status 8 means that a file given to the run cannot be used. The reasons are told apart: the
    // system's own words for a file that cannot be opened or read, and "not a regular file" or
    // "not a text file" for one of the wrong kind. A FIFO has to be refused by its kind, since
    // opening it to read would wait for a writer. The library serves as a file with a NUL byte in
    // it.
    return {
        {.name = "Missing",
         .args = {"--config", "/nonexistent/s3e.cfg", LIB_RELEASE},
         .status = 8,
         .stderrHas =
             "cannot read configuration '/nonexistent/s3e.cfg': No such file or directory"},
        {.name = "IsAFolder",
         .args = {"--config", FIXTURES "/absent", LIB_RELEASE},
         .status = 8,
         .stderrHas = "cannot read configuration '" FIXTURES "/absent': Is a directory"},
        {.name = "NamedEmpty",
         .args = {"--config", "", LIB_RELEASE},
         .status = 8,
         .stderrHas = "cannot read configuration '': No such file or directory"},
        {.name = "IsADevice",
         .args = {"--config", "/dev/null", LIB_RELEASE},
         .status = 8,
         .stderrHas = "cannot read configuration '/dev/null': not a regular file"},
        {.name = "IsBinary",
         .args = {"--config", LIB_RELEASE, LIB_RELEASE},
         .status = 8,
         .stderrHas =
             "cannot read configuration '" LIB_RELEASE "': not a text file (it holds a NUL byte)\n",
         .stderrLines = 1},
        // Read to its end before the host starts, without blocking.
        {.name = "IsAFifo",
         .args = {"--config", "s3e.cfg", LIB_RELEASE},
         .made = {Fifo("s3e.cfg")},
         .status = 8,
         .stderrHas = "exthost: cannot read configuration 's3e.cfg': not a regular file\n",
         .stderrLines = 1},
        {.name = "Unreadable",
         .args = {"--config", "s3e.cfg", LIB_RELEASE},
         .made = {{.kind = MadeFile::kText, .name = "s3e.cfg", .mode = 0}},
         .shell = kAsNobody,
         .status = 8,
         .stderrHas = "exthost: cannot read configuration 's3e.cfg': Permission denied\n",
         .stderrLines = 1},
        // A regular file that opens, then fails to read (as root; as another user it fails to
        // open).
        {.name = "ReadFails",
         .args = {"--config", "/proc/self/clear_refs", LIB_RELEASE},
         .status = 8,
         .stderrHas = "exthost: cannot read configuration '/proc/self/clear_refs': ",
         .stderrLines = 1},
    };
}

// --trace-file: opened without blocking, and never one of the run's inputs.
std::vector<BadInputCase> TraceFileRows() {
    // A trace file is emptied when the run starts, so the rows go through files that must not be
    // lost: the library, the configuration, class path entries, class files, the host jar and
    // files already mapped. The symbolic and the hard link show that the file itself is compared,
    // not its path. The three Kept rows end with 7 and still want trace.txt at its old size, so
    // emptying has to wait until the VM has started. The rows ending in IsFine name files close by
    // that may be written.
    return {
        {.name = "CannotBeOpened",
         .args = {"--trace-file", "/nonexistent/trace", LIB_RELEASE},
         .status = 8,
         .stderrHas = "cannot open trace file /nonexistent/trace: No such file or directory"},
        {.name = "IsAFolder",
         .args = {"--trace-file", FIXTURES "/absent", LIB_RELEASE},
         .status = 8,
         .stderrHas = "cannot open trace file " FIXTURES "/absent: Is a directory"},
        {.name = "IsAFifoWithNoReader",
         .args = {"--trace-file", "trace", LIB_RELEASE},
         .made = {Fifo("trace")},
         .status = 8,
         .stderrHas = "s3e: cannot open trace file trace: it is a FIFO with no reader\n",
         .stderrLines = 1},
        {.name = "IsAPipeWithAReader",
         .args = {"--classpath", SAMPLE_JAR, LIB_DEBUG},
         .shell = "\"$0\" --trace-file >(cat >&2) \"$@\"; status=$?; wait $!; exit $status",
         .status = 0,
         .stderrHas = "ZARVOMEDIATIONEXTENSION: ZARVOMEDIATIONEXTENSION init success\n",
         .stderrLines = 1},
        {.name = "IsTheLibrary",
         .args = {"--classpath", SAMPLE_JAR, "--trace-file", "x.so", "./x.so"},
         .made = {LibraryCopy("x.so")},
         .status = 8,
         .stderrHas = "cannot use trace file x.so: it is the library, which it would overwrite\n",
         .stderrLines = 1},
        {.name = "IsTheConfiguration",
         .args = {"--config", "s3e.cfg", "--trace-file", "./s3e.cfg", LIB_RELEASE},
         .made = {Text("s3e.cfg")},
         .status = 8,
         .stderrHas = "cannot use trace file ./s3e.cfg: it is the configuration file, which it "
                      "would overwrite\n",
         .stderrLines = 1},
        // The application's classes: no entry, nor a class file below a folder entry.
        {.name = "IsAClassPathJar",
         .args = {"--classpath", "app.jar", "--trace-file", "app.jar", LIB_DEBUG},
         .made = {JarCopy("app.jar")},
         .status = 8,
         .stderrHas = "exthost: cannot use trace file app.jar: it is a class path entry, which it "
                      "would overwrite\n",
         .stderrLines = 1},
        {.name = "IsAClassPathJarByAnotherPath",
         .args = {"--classpath", "app.jar", "--trace-file", "./app.jar", LIB_DEBUG},
         .made = {JarCopy("app.jar")},
         .status = 8,
         .stderrHas = "exthost: cannot use trace file ./app.jar: it is a class path entry",
         .stderrLines = 1},
        {.name = "IsASymlinkToAClassPathJar",
         .args = {"--classpath", SAMPLE_JAR ":app.jar", "--trace-file", "link.jar", LIB_DEBUG},
         .made = {JarCopy("app.jar"), Symlink("link.jar", "app.jar")},
         .status = 8,
         .stderrHas = "exthost: cannot use trace file link.jar: it is a class path entry",
         .stderrLines = 1},
        {.name = "IsAHardLinkToAClassPathJar",
         .args = {"--classpath", "app.jar", "--trace-file", "hard.jar", LIB_DEBUG},
         .made = {JarCopy("app.jar"), HardLink("hard.jar", "app.jar")},
         .status = 8,
         .stderrHas = "exthost: cannot use trace file hard.jar: it is a class path entry",
         .stderrLines = 1},
        {.name = "IsAClassFileOnTheClassPath",
         .args = {"--classpath", "classes", "--trace-file", "classes/ZarvoMediationExtension.class",
                  LIB_DEBUG},
         .made = {MadeFolder("classes"), Text("classes/ZarvoMediationExtension.class")},
         .status = 8,
         .stderrHas = "exthost: cannot use trace file classes/ZarvoMediationExtension.class: it "
                      "is a class file on the class path, which it would overwrite\n",
         .stderrLines = 1},
        {.name = "IsAClassFileOfAPackage",
         .args = {"--classpath", SAMPLE_JAR ":.", "--trace-file", "./a/b/C.class", LIB_DEBUG},
         .made = {MadeFolder("a"), MadeFolder("a/b"), Text("a/b/C.class")},
         .status = 8,
         .stderrHas = "it is a class file on the class path, which it would overwrite\n",
         .stderrLines = 1},
        {.name = "InAClassPathFolderIsFine",
         .args = {"--quiet", "--classpath", ".:app.jar", "--trace-file", "trace.txt", LIB_DEBUG},
         .made = {JarCopy("app.jar")},
         .status = 0,
         .stderrLines = 0},
        // Never a file the run has mapped: cut short, it is a SIGBUS. What is loaded before
        // anything starts is exthost's to refuse, what the VM maps the host's.
        {.name = "IsTheHostRuntime",
         .args = {"--classpath", SAMPLE_JAR, "--trace-file", "libs3e_android.so", LIB_DEBUG},
         .made = {Copy("libs3e_android.so", LIB_HOST)},
         .shell = "LD_LIBRARY_PATH=. exec \"$0\" \"$@\"",
         .status = 8,
         .stderrHas = "exthost: cannot use trace file libs3e_android.so: it is a file the run has "
                      "mapped (",
         .stderrLines = 1},
        {.name = "IsAPreloadedLibrary",
         .args = {"--classpath", SAMPLE_JAR, "--trace-file", "./pre.so", LIB_DEBUG},
         .made = {Copy("pre.so", LIB_REGISTER_NOTHING)},
         // Under AddressSanitizer its runtime must come first; preloading is the point here.
         .shell = "ASAN_OPTIONS=$ASAN_OPTIONS:verify_asan_link_order=0 LD_PRELOAD=./pre.so exec "
                  "\"$0\" \"$@\"",
         .status = 8,
         .stderrHas = "exthost: cannot use trace file ./pre.so: it is a file the run has mapped (",
         .stderrLines = 1},
        {.name = "IsALibraryTheVmLoads",
         .args = {"--classpath", SAMPLE_JAR, "--vm-option", "-agentpath:./agent.so", "--trace-file",
                  "agent.so", LIB_DEBUG},
         .made = {Copy("agent.so", LIB_VM_AGENT)},
         .status = 8,
         .stderrHas = "s3e: cannot use trace file agent.so: it is a file the run has mapped (",
         .stderrLines = 1},
        {.name = "IsTheHostJar",
         .args = {"--classpath", SAMPLE_JAR, "--host-jar", "host.jar", "--trace-file", "./host.jar",
                  LIB_DEBUG},
         .made = {Copy("host.jar", HOST_JAR)},
         .status = 8,
         .stderrHas = "exthost: cannot use trace file ./host.jar: it is the host jar, which it "
                      "would overwrite\n",
         .stderrLines = 1},
        // A run that fails to start leaves the trace file as it was.
        {.name = "KeptWhenTheVmDoesNotStart",
         .args = {"--classpath", SAMPLE_JAR, "--vm-option", "-Xmx1k", "--trace-file", "trace.txt",
                  LIB_DEBUG},
         .made = {Text("trace.txt")},
         .status = 7,
         .stderrHas = "Too small maximum heap"},
        {.name = "KeptWhenTheVmRefusesAnOption",
         .args = {"--classpath", SAMPLE_JAR, "--vm-option", "-Xbogus", "--trace-file", "trace.txt",
                  LIB_DEBUG},
         .made = {Text("trace.txt")},
         .status = 7,
         .stderrHas = "Unrecognized option: -Xbogus"},
        {.name = "KeptWhenTheHostJarLacksItsClasses",
         .args = {"--classpath", SAMPLE_JAR, "--host-jar", SAMPLE_JAR, "--trace-file", "trace.txt",
                  LIB_DEBUG},
         .made = {Text("trace.txt")},
         .status = 7,
         .stderrHas = "s3e: loading the host class loader S3eHostClassLoader failed"},
        // Class files the VM would read are guarded, on path component boundaries only.
        {.name = "InASiblingFolderOfAClassFolderIsFine",
         .args = {"--quiet", "--classpath", SAMPLE_JAR ":classes", "--trace-file",
                  "classes2/ZarvoMediationExtension.class", LIB_DEBUG},
         .made = {MadeFolder("classes"), MadeFolder("classes2")},
         .shell = "echo old >classes2/ZarvoMediationExtension.class; exec \"$0\" \"$@\""},
        {.name = "AnExistingNonClassFileInAClassFolderIsFine",
         .args = {"--quiet", "--classpath", SAMPLE_JAR ":classes", "--trace-file",
                  "classes/notes.txt", LIB_DEBUG},
         .made = {MadeFolder("classes")},
         .shell = "echo old >classes/notes.txt; exec \"$0\" \"$@\""},
    };
}

// --classpath: what the VM would block on for good is refused before it looks; when the class
// is not found, which entries are not there, or that the class is in none of them.
std::vector<BadInputCase> ClassPathRows() {
    // Status 6 means that initialisation failed for want of the class, with the host's word on the
    // entry to blame. Status 8 means that the run was refused before the class was looked for,
    // over a device or FIFO that the VM would read without end or block on. Unreadable expects
    // three lines: exthost's own about the failed initialisation and one for each of its two
    // entries.
    return {
        {.name = "NotGiven",
         .args = {LIB_RELEASE},
         .status = 6,
         .stderrHas = "s3e: the application's class path is empty"},
        {.name = "JarMissing",
         .args = {"--classpath", "/nonexistent/app.jar", LIB_RELEASE},
         .status = 6,
         .stderrHas = "s3e: class path entry /nonexistent/app.jar does not exist"},
        {.name = "FolderEmpty",
         .args = {"--classpath", FIXTURES "/absent", LIB_RELEASE},
         .status = 6,
         .stderrHas = "s3e: class path entry " FIXTURES "/absent is an empty folder"},
        // Every entry there, but not the class: exthost's line, then the class path's.
        {.name = "LacksTheClass",
         .args = {"--classpath", FIXTURES "/lib", LIB_RELEASE},
         .status = 6,
         .stderrHas =
             "s3e: class ZarvoMediationExtension is not on the class path " FIXTURES "/lib\n",
         .stderrLines = 2},
        {.name = "IsALibrary",
         .args = {"--classpath", LIB_RELEASE, LIB_RELEASE},
         .status = 6,
         .stderrHas = "s3e: class path entry " LIB_RELEASE
                      " cannot be read as a jar: java.util.zip.ZipException: zip END header not "
                      "found\n",
         .stderrLines = 2},
        {.name = "Unreadable",
         .args = {"--classpath", "app.jar:classes", LIB_RELEASE},
         .made = {JarCopy("app.jar", 0), MadeFolder("classes", 0)},
         .shell = kAsNobody,
         .status = 6,
         .stderrHas = "s3e: class path entry app.jar cannot be read: Permission denied\ns3e: "
                      "class path entry classes cannot be read: Permission denied\n",
         .stderrLines = 3},
        {.name = "IsADevice",
         .args = {"--classpath", "/dev/zero", LIB_RELEASE},
         .status = 8,
         .stderrHas = "s3e: class path entry /dev/zero is not a regular file or a folder\n",
         .stderrLines = 1},
        {.name = "IsAFifo",
         .args = {"--classpath", SAMPLE_JAR ":fifo", LIB_RELEASE},
         .made = {Fifo("fifo")},
         .status = 8,
         .stderrHas = "s3e: class path entry fifo is not a regular file or a folder\n",
         .stderrLines = 1},
        {.name = "ClassFileIsAFifo",
         .args = {"--quiet", "--classpath", "classes", LIB_RELEASE},
         .made = {MadeFolder("classes"), Fifo("classes/ZarvoMediationExtension.class")},
         .status = 8,
         .stderrHas = "s3e: class file classes/ZarvoMediationExtension.class on the class path "
                      "is not a regular file\n",
         .stderrLines = 1},
    };
}

// A Java exception left pending by an entry point: reported at once, then cleared; the run
// goes on.
std::vector<BadInputCase> PendingExceptionRows() {
    // The rows differ in the library and in the name the host gives the entry point; the exception
    // is the same in each, from a lookup of no/Such. Status 0 says that a pending exception is
    // reported without failing the run. With --check-jni given, RunChild also fails the test if
    // the VM's checker warns of a JNI call made while the exception was still pending.
    auto pendingAfter = [](const char* name, const char* library, const char* entryPoint) {
        return BadInputCase{.name = name,
                            .args = {"--check-jni", library},
                            .status = 0,
                            .stderrHas = std::string("s3e: ") + entryPoint +
                                         " returned with a Java exception pending "
                                         "(java.lang.NoClassDefFoundError):\nException in "
                                         "thread \"s3e-app\" java.lang.NoClassDefFoundError: "
                                         "no/Such"};
    };
    return {
        pendingAfter("AfterRegisterExt", LIB_PENDING_IN_REGISTER, "RegisterExt"),
        pendingAfter("AfterInitialise", LIB_PENDING_IN_INIT, "initialise"),
        pendingAfter("AfterTheFunction", LIB_PENDING_IN_FUNCTION, "function 0"),
        pendingAfter("AfterTerminate", LIB_PENDING_IN_TERMINATE, "terminate"),
    };
}

// Outputs: a failed write ends the run with a line, status 10; a reader gone ends it quietly,
// by SIGPIPE.
std::vector<BadInputCase> OutputRows() {
    // 128 + SIGPIPE is how bash reports a program ended by that signal; RunChild, as the direct
    // parent, sees the signal itself and gives -1. The rows with kEndless cannot finish their
    // calls in time, so an end of their own proves that the failed write was noticed during the
    // run. In the last row stderr is closed for exthost alone, and the shell then prints the trace
    // file on its own stderr, which must stay empty.
    return {
        {.name = "TraceFileIsFull",
         .args = {"--classpath", SAMPLE_JAR, "--trace-file", "/dev/full", "--calls", kEndless,
                  LIB_DEBUG},
         .status = 10,
         .stderrHas = "cannot write the trace file /dev/full: No space left on device"},
        {.name = "StdoutIsFull",
         .args = {"--classpath", SAMPLE_JAR, "--calls", kEndless, LIB_RELEASE},
         .child = StdoutTo("/dev/full"),
         .status = 10,
         .stderrHas = "cannot write standard output: No space left on device"},
        {.name = "StdoutIsAClosedPipe",
         .args = {"--classpath", SAMPLE_JAR, "--calls", kEndless, LIB_RELEASE},
         .child = StdoutTo("", true),
         .status = -1,
         .signal = SIGPIPE},
        {.name = "StdoutReaderLeavesAfterOneLine",
         .args = {"--quiet", "--classpath", SAMPLE_JAR, "--calls", kEndless, LIB_RELEASE},
         .child = StdoutTo(""),
         .throughHead = true,
         .status = 128 + SIGPIPE},
        // What --help and --version print is their output: lost, it is a failure too.
        {.name = "VersionToAFullDisk",
         .args = {"--version"},
         .child = StdoutTo("/dev/full"),
         .status = 10,
         .stderrHas = "exthost: cannot write standard output: No space left on device\n",
         .stderrLines = 1},
        {.name = "HelpToAFullDisk",
         .args = {"--help"},
         .child = StdoutTo("/dev/full"),
         .status = 10,
         .stderrHas = "exthost: cannot write standard output: No space left on device\n",
         .stderrLines = 1},
        // A closed standard descriptor: no file opened later may take its number.
        {.name = "VersionWithNoStdout",
         .args = {"--version"},
         .child = StdoutClosed(),
         .status = 10,
         .stderrHas = "exthost: cannot write standard output: it is closed\n",
         .stderrLines = 1},
        {.name = "NoStdoutWithATraceFile",
         .args = {"--classpath", SAMPLE_JAR, "--trace-file", "trace.txt", LIB_DEBUG},
         .child = StdoutClosed(),
         .status = 10,
         .stderrHas = "exthost: cannot write standard output: it is closed\n",
         .stderrLines = 1},
        // What the run says on stderr is shown by cat: none of it may land in the trace file.
        {.name = "NoStderrWithATraceFile",
         .args = {"--classpath", "/nonexistent/app.jar", "--trace-file", "trace.txt", LIB_RELEASE},
         .shell = "\"$0\" \"$@\" 2>&-; status=$?; cat trace.txt >&2; exit $status",
         .status = 6,
         .stderrLines = 0},
    };
}

// glob returns non-zero when nothing matches and also on an error; both count as 0 files here.
int CountFiles(const std::string& pattern) {
    glob_t found;
    int n = glob(pattern.c_str(), 0, nullptr, &found) == 0 ? static_cast<int>(found.gl_pathc) : 0;
    globfree(&found);
    return n;
}

// Shared by the eight tables instantiated below, which differ in what they try but are run and
// judged by the same code.
class BadInput : public ::testing::TestWithParam<BadInputCase> {};

// Prepares the folder and its files, runs the row directly or through bash, judges the result,
// then looks at what the run did to the folder. The ASSERTs in the preparation end the test at
// once, as a row without its files would test something else.
TEST_P(BadInput, GivesItsMessageAndStatus) {
    const BadInputCase& c = GetParam();
    // A folder of its own, where a crashing VM would leave its hs_err file.
    ChildOptions child = c.child;
    char folder[] = "/tmp/zarvo-cwd-XXXXXX";
    // A row with a working folder of its own keeps it; the others get a new one. mkdtemp writes
    // the final name into folder, and comparing with that at the end tells whether the folder is
    // the test's to delete.
    if (child.cwd.empty()) {
        child.cwd = mkdtemp(folder);
        // mkdtemp makes the folder with mode 0700, which nobody but its owner could enter.
        chmod(folder, 0755);  // a row may run as another user
    }
    Args args = c.args;
    // PIPESTATUS[0] is the status of the first command in the pipe. The pipe's own status would be
    // that of head, which is 0 once it has had its line.
    const char* shell = c.throughHead ? "\"$0\" \"$@\" | head -1; exit ${PIPESTATUS[0]}" : c.shell;
    if (shell != nullptr) {
        // bash -c takes the argument after the command line as $0 and the rest as $@, so EXTHOST
        // has to stand directly before the row's arguments.
        args.insert(args.begin(), {"/bin/bash", "-c", shell, EXTHOST});
    } else {
        args.insert(args.begin(), EXTHOST);
    }
    // Path and size of the regular files written here, to see after the run whether one was
    // changed. Folders, FIFOs and links are not entered; a hard link's file is there under its
    // first name.
    std::vector<std::pair<std::string, long>> copies;
    for (const MadeFile& f : c.made) {
        std::string path = child.cwd + "/" + f.name;
        // Used for the hard link alone: a symbolic link and a copy take f.target as it stands.
        std::string target = f.target != nullptr ? child.cwd + "/" + f.target : "";
        if (f.kind == MadeFile::kFifo) {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
        } else if (f.kind == MadeFile::kFolder) {
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
        } else if (f.kind == MadeFile::kSymlink) {
            ASSERT_EQ(symlink(f.target, path.c_str()), 0) << path;
        } else if (f.kind == MadeFile::kHardLink) {
            ASSERT_EQ(link(target.c_str(), path.c_str()), 0) << path;
        } else {
            // The last branch is the release library, so a new kind of regular file needs a branch
            // of its own here, or it would be made as a copy of the library.
            std::string bytes = f.kind == MadeFile::kText      ? "; made by the test\n"
                                : f.kind == MadeFile::kJarCopy ? Read(Fixture("quiet"))
                                : f.kind == MadeFile::kCopy    ? Read(f.target)
                                                               : Read(LIB_RELEASE);
            // Cutting comes before the edit, so an edit would see the short file. The rows use one
            // or the other, and the edits can count on a whole library.
            if (f.bytes >= 0) bytes.resize(static_cast<size_t>(f.bytes));
            if (f.edit != nullptr) f.edit(bytes);
            // Closed at the end of the statement, so the bytes are in the file before a link to it
            // is made or the run reads it.
            std::ofstream(path, std::ios::binary) << bytes;
            copies.emplace_back(path, bytes.size());
        }
        if (f.mode >= 0) {
            // Set in a step of its own, because the umask narrows the mode given when a file is
            // made, and because the file has to stay writable until its bytes are in.
            ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(f.mode)), 0) << path;
        }
    }
    // RunChild and not Exthost, since the first argument may be bash.
    ChildResult r = RunChild(args, child);
    EXPECT_EQ(r.signal, c.signal);
    EXPECT_EQ(r.exitCode, c.status) << r.err.substr(0, 2000);
    if (c.stderrHas.empty()) {
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_NE(r.err.find(c.stderrHas), std::string::npos) << r.err.substr(0, 2000);
    }
    if (c.status != 0) {
        // The summary closes a run that went through, so one that failed must not print it.
        EXPECT_EQ(r.out.find("summary:"), std::string::npos) << r.out;
    }
    EXPECT_EQ(r.out.find("Error occurred"), std::string::npos) << r.out;  // the VM's, on stderr
    if (c.throughHead) {
        // head passes on one line; a count of 0 would mean that the run ended before it had
        // printed anything.
        EXPECT_EQ(Count(r.out, "\n"), 1) << r.out;
    }
    if (c.stderrLines >= 0) {
        EXPECT_EQ(Count(r.err, "\n"), c.stderrLines) << r.err.substr(0, 2000);
    }
    for (const auto& [path, size] : copies) {
        struct stat st;
        // A file emptied or written over by a trace would have another size. stat needs no right
        // to read the file, so this works for one with mode 0 as well.
        EXPECT_TRUE(stat(path.c_str(), &st) == 0 && st.st_size == size)
            << path << " was written to";
    }
    // The VM names its crash report after its process id and leaves it in the working folder, so a
    // pattern is needed and the folder has to be known.
    EXPECT_EQ(CountFiles(child.cwd + "/hs_err_pid*.log"), 0);
    // The row that runs in the library's own folder is left out here, or the build itself would be
    // deleted.
    if (child.cwd == folder) {
        // Folders made with mode 0 get their access back first; without it, rm could not list them
        // for an ordinary user.
        std::system(("chmod -R u+rwX '" + child.cwd + "'; rm -rf '" + child.cwd + "'").c_str());
    }
}

// A function instead of the lambda used elsewhere, because the eight instantiations share it.
std::string RowName(const ::testing::TestParamInfo<BadInputCase>& info) {
    return Sanitised(info.param.name);
}

// Each table has a prefix of its own, so rows of the same name in two tables, such as Missing in
// Library and Config, give different tests.
INSTANTIATE_TEST_SUITE_P(Library, BadInput, ::testing::ValuesIn(LibraryRows()), RowName);
INSTANTIATE_TEST_SUITE_P(Registration, BadInput, ::testing::ValuesIn(RegistrationRows()), RowName);
INSTANTIATE_TEST_SUITE_P(Host, BadInput, ::testing::ValuesIn(HostRows()), RowName);
INSTANTIATE_TEST_SUITE_P(Config, BadInput, ::testing::ValuesIn(ConfigRows()), RowName);
INSTANTIATE_TEST_SUITE_P(TraceFile, BadInput, ::testing::ValuesIn(TraceFileRows()), RowName);
INSTANTIATE_TEST_SUITE_P(ClassPath, BadInput, ::testing::ValuesIn(ClassPathRows()), RowName);
INSTANTIATE_TEST_SUITE_P(PendingException, BadInput, ::testing::ValuesIn(PendingExceptionRows()),
                         RowName);
INSTANTIATE_TEST_SUITE_P(Output, BadInput, ::testing::ValuesIn(OutputRows()), RowName);

}  // namespace

// ---- Local references: the device's table on the application thread ---------------------

struct LocalRefCase {
    const char* name;
    Args args;
    // 9 is the status of a run stopped because the table of local references overflowed.
    int exitCode;
    // Counted over the whole of stderr. The host prints no more than 512 of these lines, as the
    // row without a limit shows.
    int reports;                       // "left a local reference" lines
    std::vector<std::string> says;     // on stderr
    int refusals = 0;                  // deletes refused as a device refuses them
    std::vector<std::string> never{};  // not on stderr
    // Null when the row asks for no trace file. The whole text is compared, so lines may be
    // neither lost nor added.
    const char* traced = nullptr;      // the whole trace file, when given --trace-file
};

void PrintTo(const LocalRefCase& c, std::ostream* os) {
    *os << c.name;
}

class LocalRefs : public ::testing::TestWithParam<LocalRefCase> {};

// The counts are exact, so a report too many fails like one too few, while says and never pick out
// single texts. Some rows print hundreds of lines, which is why the failure messages show just the
// first few thousand characters.
TEST_P(LocalRefs, AreReportedAndHeldToTheLimit) {
    const LocalRefCase& c = GetParam();
    Args args = c.args;
    std::string trace = TempPath("trace");
    if (c.traced != nullptr) args.insert(args.begin(), {"--trace-file", trace});
    ChildResult r = Exthost(args);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err.substr(0, 2000);
    EXPECT_EQ(Count(r.err, "left a local reference"), c.reports) << r.err.substr(0, 2000);
    EXPECT_EQ(Count(r.err, "refused, as a device refuses it"), c.refusals) << r.err.substr(0, 2000);
    for (const std::string& text : c.says) {
        EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n" << r.err.substr(0, 4000);
    }
    for (const std::string& text : c.never) {
        EXPECT_EQ(r.err.find(text), std::string::npos) << text << "\n" << r.err.substr(0, 4000);
    }
    // A run stopped at the limit must not end as if its calls had all been made.
    if (c.exitCode != 0) {
        EXPECT_EQ(r.out.find("summary:"), std::string::npos);
    }
    if (c.traced != nullptr) {
        EXPECT_EQ(Read(trace), c.traced);
        unlink(trace.c_str());
    }
}

// With the limit of 512, one reference left per call is reported 512 times, and making the 513th
// ends the run with 9. With --local-ref-limit 10 the 11th ends it. With 0 nothing stops the run,
// but the reports still end at 512. In the frame sequence with a limit of 2, the first call leaves
// one string; in the second call the new string is the second reference and the int array the
// third, so the trace file holds two lines.
const LocalRefCase kLocalRefCases[] = {
    {"OnePerCallIsReportedAtOnce",
     {"--check-jni", "--calls", "3", LIB_LEAK_PER_CALL},
     0,
     3,
     {"s3e: function 0 left a local reference on the application thread, made by NewStringUTF "
      "(1 live)",
      "(3 live)"}},
    {"OnePerCallIsStoppedPastTheLimit",
     {"--calls", "1000", LIB_LEAK_PER_CALL},
     9,
     512,
     {"s3e: JNI ERROR (app bug): local reference table overflow (max=512) on the application "
      "thread: NewStringUTF made reference 513",
      "s3e: the table holds: NewStringUTF 512"}},
    {"OnePerInitIsStoppedWhenCycledPastTheLimit",
     {"--cycles", "600", LIB_LEAK_PER_INIT},
     9,
     512,
     {"s3e: initialise left a local reference on the application thread, made by FindClass",
      "local reference table overflow (max=512) on the application thread: FindClass made "
      "reference 513",
      "s3e: the table holds: FindClass 512"}},
    {"ALowerLimit",
     {"--local-ref-limit", "10", "--calls", "100", LIB_LEAK_PER_CALL},
     9,
     10,
     {"local reference table overflow (max=10)"}},
    {"NoLimitStillReports",
     {"--local-ref-limit", "0", "--calls", "1000", LIB_LEAK_PER_CALL},
     0,
     512,
     {"s3e: further local reference reports left out"}},
    // Frames, every maker and every entry point.
    {"AnOuterReferenceDeletedInAFrameIsRefusedAndStaysCounted",
     {"--check-jni", "--calls", "3", LIB_FRAME_SEQUENCE},
     0,
     3,
     {"s3e: function 0 deleted a local reference of an outer frame inside a pushed local frame "
      "(made by NewStringUTF): refused, as a device refuses it; it stays live\n",
      "s3e: function 0 left a local reference on the application thread, made by NewStringUTF "
      "(1 live)\n",
      "made by NewStringUTF (3 live)\n"},
     3,
     {"(null)", "NewIntArray"}},
    {"TheFrameSequenceStopsAtALowLimitWithEveryTraceLineKept",
     {"--local-ref-limit", "2", "--calls", "5", LIB_FRAME_SEQUENCE},
     9,
     1,
     {"local reference table overflow (max=2) on the application thread: NewIntArray made "
      "reference 3\n",
      "s3e: the table holds: NewStringUTF 2\n"},
     1,
     {"(null)"},
     "frame sequence call 1\nframe sequence call 2\n"},
    {"ExceptionOccurredMakesOne",
     {"--check-jni", "--calls", "2", LIB_EXCEPTION_OCCURRED},
     0,
     2,
     {"s3e: function 0 left a local reference on the application thread, made by "
      "ExceptionOccurred (1 live)",
      "made by ExceptionOccurred (2 live)"}},
    {"VariadicNewObjectFromC",
     {"--check-jni", "--calls", "2", LIB_LEAK_NEW_OBJECT},
     0,
     2,
     {"s3e: function 0 left a local reference on the application thread, made by NewObject "
      "(1 live)",
      "made by NewObject (2 live)"}},
    {"LeftByRegisterExt",
     {"--calls", "2", LIB_LEAK_IN_REGISTER},
     0,
     1,
     {"s3e: RegisterExt left a local reference on the application thread, made by NewStringUTF "
      "(1 live)"}},
    {"LeftByEachTerminate",
     {"--cycles", "2", LIB_LEAK_IN_TERMINATE},
     0,
     2,
     {"s3e: terminate left a local reference on the application thread, made by NewStringUTF "
      "(1 live)",
      "s3e: terminate left a local reference on the application thread, made by NewStringUTF "
      "(2 live)"}},
};

INSTANTIATE_TEST_SUITE_P(BadExtensions, LocalRefs, ::testing::ValuesIn(kLocalRefCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Soak: a million calls over a hundred cycles under the VM's checker ---------------------

class Soak : public ::testing::TestWithParam<Library> {};

// One run of 100 cycles with 10000 calls each, so that a leak of even one object in each cycle or
// call adds up to something measurable. The expected numbers follow from these two: 1000000 calls
// in all and, with one in ten throwing, 100000 exceptions.
TEST_P(Soak, AMillionCallsAndAHundredCyclesLeaveNothingBehind) {
    // A fixed heap, touched up front, so the resident size is not the heap growing.
    ChildResult r =
        Exthost({"--check-jni", "--count-refs", "--quiet", "--vm-option", "-Dzarvo.quiet=true",
                 "--vm-option", "-Xms32m", "--vm-option", "-Xmx32m", "--vm-option",
                 "-XX:+AlwaysPreTouch", "--classpath", Fixture("throws_every_tenth"), "--cycles",
                 "100", "--calls", "10000", GetParam().path});
    ASSERT_EQ(r.exitCode, 0) << r.err.substr(0, 2000);
    EXPECT_NE(r.out.find("summary: 1000000 call(s) of \"ZarvoMediationExtension\" function 0 in "
                         "100 cycle(s)"),
              std::string::npos)
        << r.out;
    // Every tenth call threw, and each was described and cleared.
    EXPECT_EQ(Count(r.err, "IllegalStateException: fixture: call"), 100000);
    ExpectNoCheckerReport(r);

    // -1 stays in a value that sscanf could not fill, and the ASSERT on four conversions keeps
    // such a value out of the comparisons. The first measurement comes after one cycle, so 990000
    // calls lie between the two; spread over them, the 48 MiB allowed at the end come to about 51
    // bytes a call.
    long refsFirst = -1, refsLast = -1, rssFirst = -1, rssLast = -1;
    size_t at = r.out.find("memory: ");
    ASSERT_NE(at, std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at,
                          "memory: global refs %ld after the first cycle, %ld after the last; "
                          "resident %ld KiB after the first cycle, %ld KiB after the last",
                          &refsFirst, &refsLast, &rssFirst, &rssLast),
              4)
        << r.out;
    // Printed also when the test passes, so that a growth still below the limit can be seen in the
    // log.
    std::printf("global refs %ld -> %ld, resident %ld KiB -> %ld KiB\n", refsFirst, refsLast,
                rssFirst, rssLast);
    EXPECT_EQ(refsLast, refsFirst);  // exactly: one object per cycle, released each time
    // Being equal is not enough, as two counts of -1 would be equal too.
    EXPECT_GE(refsFirst, 0);
    // The VM's own caches (compiled code, stack traces) grow a little; a leak per call would not.
    EXPECT_LT(rssLast - rssFirst, 48 * 1024);
}

INSTANTIATE_TEST_SUITE_P(EachConfiguration, Soak, ::testing::ValuesIn(kLibraries),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The end of a run: an extension or its Java code ending the process, work left behind --

struct EndCase {
    const char* name;
    Args args;
    // Taken through unchanged: none of exthost's own statuses may stand in its place.
    int exitCode;                    // the status the extension gave, as on a device
    std::vector<std::string> out;    // on stdout, in this order
    // Shows which steps were not reached: a run ended inside initialise must not print an "init:"
    // line, for example.
    std::vector<std::string> never;  // not on stdout
    // An empty pattern matches an empty stderr and nothing else.
    std::string err;                 // the whole of stderr, as a regular expression
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class RunEnd : public ::testing::TestWithParam<EndCase> {};

// Checks stdout in order and stderr as a whole, and wants no signal: even a run with work that
// never ends has to come to an end by itself.
TEST_P(RunEnd, EndsWithItsStatusAndSaysWhatWasLeft) {
    const EndCase& c = GetParam();
    ChildOptions child;
    child.timeoutSeconds = 30;  // each wait at the end is bounded well below it
    // The time goes into the message about a signal, to tell a run killed at 30 seconds from one
    // that crashed early.
    auto started = std::chrono::steady_clock::now();
    ChildResult r = Exthost(c.args, child);
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
    EXPECT_EQ(r.signal, 0) << "after " << seconds.count() << " s";
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err.substr(0, 2000);
    // at moves past each text found, so a text that is there but comes too early does not count.
    // When one is missing, at stays, and the next is looked for from the same place.
    size_t at = 0;
    for (const std::string& text : c.out) {
        size_t found = r.out.find(text, at);
        EXPECT_NE(found, std::string::npos) << text << "\n" << r.out;
        if (found != std::string::npos) at = found + text.size();
    }
    for (const std::string& text : c.never) {
        EXPECT_EQ(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    }
    // The VM's checker looks at its signal handlers every so often, and may catch them being
    // torn down by an exit() it did not make: a line of the VM's, now and then, not the host's.
    std::string err = std::regex_replace(
        r.err,
        std::regex("Warning: SIG[A-Z]+ handler modified!\n(Signal [Hh]andlers:?[^\n]*\n?)?"
                   "( +SIG[A-Z0-9]+:[^\n]*\n?)*"),
        "");
    // regex_match has to cover the whole text, so one unexpected line anywhere on stderr fails the
    // test.
    EXPECT_TRUE(std::regex_match(err, std::regex(c.err))) << c.err << "\n" << r.err;
}

// The mark that initialisation succeeded: with it in out and the summary in never, a row pins the
// end of the run to a step between the two.
const char kInitLine[] = "init: 0 (success)\n";
const char kSummary[] = "summary:";

// In the rows with statuses from 42 to 45 the extension or its Java code ends the process, and
// stdout shows how far the run had come. The last three end with 0: work that would not end is
// waited for 3000 ms, named on stderr and left. The library's path goes into the pattern
// unescaped, where a dot matches itself as well as other characters.
const EndCase kEndCases[] = {
    {"ExitInInitialise",
     {"--check-jni", LIB_ENDS_IN_INIT},
     42,
     {"registered \"EndsTheRun\""},
     {"init:", kSummary},
     ""},
    {"ExitInTheFunction",
     {"--check-jni", "--calls", "3", LIB_ENDS_IN_FUNCTION},
     43,
     {kInitLine},
     {kSummary},
     ""},
    {"ExitOnTheOsThread", {"--check-jni", LIB_ENDS_IN_OS_THREAD}, 44, {kInitLine}, {kSummary}, ""},
    {"ExitInTerminate",
     {"--check-jni", LIB_ENDS_IN_TERMINATE},
     45,
     {kInitLine},
     {"terminated", kSummary},
     ""},
    {"JavaSystemExit",
     {"--check-jni", "--classpath", Fixture("system_exit"), LIB_RELEASE},
     44,
     {kInitLine},
     {kSummary},
     ""},
    {"JavaRuntimeHalt",
     {"--check-jni", "--classpath", Fixture("runtime_halt"), LIB_RELEASE},
     45,
     {kInitLine},
     {kSummary},
     ""},
    // Work that never ends: waited for a while, named, and left to the process's end.
    {"AnAsyncTaskThatNeverEnds",
     {"--check-jni", "--calls", "2", LIB_ENDS_IN_ASYNC_FOREVER},
     0,
     {kInitLine, "terminated\n", "summary: 2 call(s)"},
     {},
     "s3e: the OS thread is still running the function at " LIB_ENDS_IN_ASYNC_FOREVER
     "\\+0x[0-9a-f]+ after 3000 ms, with 0 more function\\(s\\) queued: left unfinished\n"},
    {"AJavaThreadThatNeverEnds",
     {"--check-jni", "--classpath", Fixture("thread_left"), LIB_RELEASE},
     0,
     {kInitLine, "terminated\n", "summary: 1 call(s)"},
     {},
     "s3e: Java thread\\(s\\) \"fixture-forever\" still running after 3000 ms: the VM is left "
     "to end with the process\n"},
    {"AShutdownHookThatNeverEnds",
     {"--check-jni", "--classpath", Fixture("hook_forever"), LIB_RELEASE},
     0,
     {kInitLine, "terminated\n", "summary: 1 call(s)"},
     {},
     "s3e: the Java VM's shutdown did not end after 3000 ms \\(a shutdown hook still running\\): "
     "left to end with the process\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RunEnd, ::testing::ValuesIn(kEndCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The class an extension looks up: under its own name, and why it was not had ----------

// A class path prepared in a folder of the run's own (the run's current folder).
struct LookupCase {
    std::string name;
    const char* library;
    const char* classPath;                                // relative to the folder
    // A std::function and not a plain pointer, because those made by ClassFile and in the loops at
    // the end of the table carry values with them.
    std::function<void(const std::string& dir)> prepare;  // makes what the class path holds
    // 0 when the class was had, 6 when initialisation failed.
    int exitCode;
    std::string err;  // the whole of stderr, a regular expression; {dir} is the folder
};

void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << c.name;
}

// These fixtures are folders of single class files, not jars, so a case can take one file and
// damage it.
std::string LookupClasses(const char* variant) {
    return std::string(FIXTURES) + "/lookup/" + variant;
}

// A file that is there already is replaced. Its folder has to exist: a stream that could not open
// writes nothing.
void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Makes each folder on the way, like mkdir -p: for "classes/a/b" it makes classes, classes/a and
// classes/a/b in dir, which must exist itself. The result of mkdir is not looked at, since a
// folder that is there already is fine.
void Folders(const std::string& dir, const std::string& folders) {
    std::string path = dir;
    for (size_t at = 0; at < folders.size();) {
        size_t end = folders.find('/', at);
        // The last part has no slash after it and ends with the text. When the text does end with
        // a slash, at comes to equal its size and the loop stops without an empty part.
        if (end == std::string::npos) end = folders.size();
        path += "/" + folders.substr(at, end - at);
        mkdir(path.c_str(), 0755);
        at = end + 1;
    }
}

// The class file as it is made, then edited.
std::function<void(const std::string&)> ClassFile(const char* variant, const char* file,
                                                  std::function<void(std::string&)> edit = {}) {
    // Runs later, inside the test, so everything is captured by value. variant and file are copied
    // as pointers and have to point to text that lasts, as the literals in the table do.
    return [=](const std::string& dir) {
        std::string relative = file;
        // For "a/b/Packaged.class" this makes classes/a/b. For "Helper.class" rfind gives npos,
        // npos + 1 is 0, and classes alone is made.
        Folders(dir, "classes/" + relative.substr(0, relative.rfind('/') + 1));
        std::string bytes = Read(LookupClasses(variant) + "/" + file);
        // An empty std::function tests as false here; calling it would throw.
        if (edit) edit(bytes);
        Write(dir + "/classes/" + file, bytes);
    };
}

// exthost's line comes first in each failing row, and the host's line with the cause follows it.
const char kInitFailed[] = "exthost: initialisation of \"LooksUp\" failed\n";

// Called while gtest registers the tests, before any of them runs, so it may read the fixtures but
// has no folder to write to. That is why each row carries a function that prepares its folder
// later.
std::vector<LookupCase> LookupCases() {
    // The folder gets its name when the test runs, so the message holds {dir} in its place, with
    // the braces escaped for the regular expression. The dot in the file's name is left as it is
    // and matches any character.
    auto refused = [](const char* file) {
        return std::string(kInitFailed) + "s3e: class file \\{dir\\}/classes/" + file +
               " on the class path is not a regular file\n";
    };
    // The words after the exception's name are the Java library's and may change with the place of
    // the cut, so the pattern takes any text up to the end of the line.
    auto notAJar = std::string(kInitFailed) +
                   "s3e: class path entry app.jar cannot be read as a jar: "
                   "java.util.zip.ZipException: [^\n]+\n";
    // Shared by the row that has plain text for a class file and by the cut class files below.
    auto corrupt = std::string(kInitFailed) +
                   "s3e: class Helper was found, but its class file is corrupt: "
                   "java.lang.ClassFormatError: [^\n]+\n";
    std::vector<LookupCase> cases = {
        {"FoundInAFolder", LIB_LOOKS_UP_HELPER, "classes", ClassFile("fine", "Helper.class"), 0,
         ""},
        {"FoundInAPackage", LIB_LOOKS_UP_A_B_PACKAGED, "classes",
         ClassFile("packaged", "a/b/Packaged.class"), 0, ""},
        // What the VM would block on for good, or read without end: refused before it is
        // opened, whatever the name looked up.
        {"AFifoUnderAnotherName", LIB_LOOKS_UP_HELPER, "classes",
         [](const std::string& dir) {
             Folders(dir, "classes");
             mkfifo((dir + "/classes/Helper.class").c_str(), 0600);
         },
         6, refused("Helper.class")},
        {"AFifoInAPackage", LIB_LOOKS_UP_A_B_PACKAGED, "classes",
         [](const std::string& dir) {
             Folders(dir, "classes/a/b");
             mkfifo((dir + "/classes/a/b/Packaged.class").c_str(), 0600);
         },
         6, refused("a/b/Packaged.class")},
        {"ALinkToADevice", LIB_LOOKS_UP_HELPER, "classes",
         [](const std::string& dir) {
             Folders(dir, "classes");
             symlink("/dev/zero", (dir + "/classes/Helper.class").c_str());
         },
         6, refused("Helper.class")},
        {"AFolderOfTheClassFilesName", LIB_LOOKS_UP_HELPER, "classes",
         [](const std::string& dir) { Folders(dir, "classes/Helper.class"); }, 6,
         refused("Helper.class")},
        // Not there: the class looked up is named, not the registration's.
        {"NotThere", LIB_LOOKS_UP_HELPER, "classes",
         [](const std::string& dir) {
             Folders(dir, "classes");
             Write(dir + "/classes/Other.txt", "not the class\n");
         },
         6, std::string(kInitFailed) + "s3e: class Helper is not on the class path classes\n"},
        {"OnlyOnTheOsThread", LIB_LOOKS_UP_HELPER_HERE, "classes",
         ClassFile("fine", "Helper.class"), 6,
         std::string(kInitFailed) +
             "s3e: class Helper was looked up on the application thread, whose class loader "
             "does not see the class path \\(the OS thread's does\\)\n"},
        // Found, but not to be had.
        {"ItsStaticInitialiserThrows", LIB_LOOKS_UP_HELPER, "classes",
         ClassFile("init_throws", "Helper.class"), 6,
         std::string(kInitFailed) +
             "s3e: class Helper was found, but its static initialiser threw "
             "java.lang.IllegalStateException: fixture: the static initialiser throws\n"},
        {"NotAClassFile", LIB_LOOKS_UP_HELPER, "classes",
         ClassFile("fine", "Helper.class", [](std::string& b) { b = "not a class\n"; }), 6,
         corrupt},
        {"AnotherClassesFile", LIB_LOOKS_UP_HELPER, "classes",
         [](const std::string& dir) {
             Folders(dir, "classes");
             Write(dir + "/classes/Helper.class",
                   Read(LookupClasses("packaged") + "/a/b/Packaged.class"));
         },
         6,
         std::string(kInitFailed) +
             "s3e: class Helper could not be loaded on the OS thread: "
             "java.lang.NoClassDefFoundError: Helper \\(wrong name: a/b/Packaged\\)\n"},
        {"AJarThatIsNoZip", LIB_LOOKS_UP_HELPER, "app.jar",
         [](const std::string& dir) { Write(dir + "/app.jar", "not a jar\n"); }, 6, notAJar},
    };
    // A class file cut short anywhere, and a jar cut short anywhere, are told as such.
    size_t classSize = Read(LookupClasses("fine") + "/Helper.class").size();
    // Cuts at nothing, near the start, half-way and one byte short of the whole; each must be told
    // as corrupt and not as missing. The size comes from the fixture itself, so the last two cuts
    // stay right when it is compiled anew.
    for (size_t keep : {size_t{0}, size_t{4}, size_t{9}, classSize / 2, classSize - 1}) {
        cases.push_back(
            {"AClassFileCutTo" + std::to_string(keep), LIB_LOOKS_UP_HELPER, "classes",
             ClassFile("fine", "Helper.class", [keep](std::string& b) { b.resize(keep); }), 6,
             corrupt});
    }
    size_t jarSize = Read(SAMPLE_JAR).size();
    // A zip's directory is found through a record at the very end of the file, so even a jar that
    // lacks just its last byte cannot be read.
    for (size_t keep : {size_t{0}, size_t{4}, jarSize / 2, jarSize - 1}) {
        cases.push_back({"AJarCutTo" + std::to_string(keep), LIB_LOOKS_UP_HELPER, "app.jar",
                         [keep](const std::string& dir) {
                             std::string bytes = Read(SAMPLE_JAR);
                             bytes.resize(keep);
                             Write(dir + "/app.jar", bytes);
                         },
                         6, notAJar});
    }
    return cases;
}

class ClassLookup : public ::testing::TestWithParam<LookupCase> {};

// The extension registers as LooksUp but looks up another class, so a message that names the
// registration instead of the class can be told from a right one.
TEST_P(ClassLookup, NamesTheClassLookedUpAndWhyItWasNotHad) {
    const LookupCase& c = GetParam();
    char folder[] = "/tmp/zarvo-lookup-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string dir = folder;
    // Fills the folder before the run starts in it; the class path in the row is relative and is
    // looked up there.
    c.prepare(dir);
    ChildOptions child;
    child.cwd = dir;
    child.timeoutSeconds = 30;  // a VM blocked on a FIFO would be killed here
    ChildResult r =
        Exthost({"--check-jni", "--quiet", "--classpath", c.classPath, c.library}, child);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    std::string err = c.err;
    // The placeholder may stand in two forms, plain or with its braces escaped. This loop passes
    // over the escaped form, in which a backslash stands between "dir" and the closing brace, and
    // the next loop replaces that. Both come to an end because the folder's name holds neither
    // form.
    for (size_t at = err.find("{dir}"); at != std::string::npos; at = err.find("{dir}")) {
        err.replace(at, 5, dir);
    }
    for (size_t at = err.find("\\{dir\\}"); at != std::string::npos; at = err.find("\\{dir\\}")) {
        err.replace(at, 7, dir);
    }
    EXPECT_TRUE(std::regex_match(r.err, std::regex(err))) << err << "\n" << r.err;
    // A check of its own, so that it still holds if a row's pattern is made looser.
    EXPECT_EQ(r.err.find("LooksUp is not"), std::string::npos) << "the registration's name";
    std::system(("rm -rf '" + dir + "'").c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, ClassLookup, ::testing::ValuesIn(LookupCases()),
                         [](const auto& info) { return Sanitised(info.param.name); });

// ---- Sweeps: each check over every input position and at each bound ----------------------

namespace {

// A count is taken when exthost goes on to the library: a missing one here, status 3.
struct CountOption {
    const char* name;
    // Both bounds are themselves taken, and they are the numbers exthost names in its message. The
    // upper one of --calls, 1000000000000, needs a long of 64 bits.
    long min;
    long max;
};

void PrintTo(const CountOption& o, std::ostream* os) {
    *os << o.name;
}

const CountOption kCountOptions[] = {
    {"--calls", 0, 1000000000000L}, {"--cycles", 1, 1000000L}, {"--local-ref-limit", 0, 1000000L}};

class Counts : public ::testing::TestWithParam<CountOption> {};

// A count that is taken leads on to a library that is not there, so status 3 means that the count
// passed, and no VM has to start to show it. A count that is refused must end with 2 and the full
// message.
void ExpectCount(const CountOption& o, const std::string& text, bool taken) {
    SCOPED_TRACE(std::string(o.name) + " '" + text + "'");
    ChildResult r = Exthost({o.name, text, "/nonexistent/lib.so"});
    EXPECT_EQ(r.signal, 0);
    if (taken) {
        EXPECT_EQ(r.exitCode, 3) << r.err;
        EXPECT_EQ(r.err.find("takes a count"), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(r.err, "exthost: " + std::string(o.name) + " takes a count from " +
                             std::to_string(o.min) + " to " + std::to_string(o.max) + ", not '" +
                             text + "'. Try 'exthost --help'.\n");
    }
}

// Makes 49 runs for each option: 30 for the digits, 8 around the bounds and 11 with something that
// is not a plain number.
TEST_P(Counts, EveryDigitInEveryPlaceAndEachBound) {
    const CountOption& o = GetParam();
    for (char d = '0'; d <= '9'; d++) {
        long value = d - '0';
        // A digit by itself is out of range in one case only: 0 for --cycles, which starts at 1.
        ExpectCount(o, std::string(1, d), value >= o.min);
        ExpectCount(o, std::string("1") + d, true);
        // Puts the digit in front of a 1, giving 01 to 91; 01 must be taken, so a leading zero is
        // allowed.
        ExpectCount(o, std::string(1, d) + "1", true);
    }
    // Each bound, one inside and one outside, and past what a long holds.
    ExpectCount(o, std::to_string(o.min), true);
    ExpectCount(o, std::to_string(o.max), true);
    ExpectCount(o, std::to_string(o.max - 1), true);
    ExpectCount(o, std::to_string(o.max + 1), false);
    // Ten times the upper bound still fits in a long and is simply too large. The number after it
    // is one more than a 64-bit long can hold, so it also has to be refused where the conversion
    // itself overflows.
    ExpectCount(o, std::to_string(o.max) + "0", false);
    ExpectCount(o, "9223372036854775808", false);
    // -1 for the two options that start at 0, and 0 for --cycles.
    ExpectCount(o, std::to_string(o.min - 1), false);
    ExpectCount(o, "0" + std::to_string(o.max), true);
    // Anything that is not a digit, in each place.
    for (const char* text :
         {"", "x", "1x", "x1", "1 ", " 1", "+1", "1.0", "0x1", "1e3", "\xd9\xa1"}) {
        ExpectCount(o, text, false);
    }
}

INSTANTIATE_TEST_SUITE_P(EachCount, Counts, ::testing::ValuesIn(kCountOptions),
                         [](const auto& info) { return Sanitised(info.param.name); });

// What a count is taken as: each digit gives that many calls, and cycles.
TEST(CountsTaken, EachDigitIsThatManyCallsAndCycles) {
    // Starts at 1, since --cycles takes no 0. The same digit goes to both options and the calls
    // are made anew in each cycle, so 3 gives 3 * 3 = 9 calls in 3 cycles; calls counted over the
    // whole run would give 3.
    for (char d = '1'; d <= '9'; d++) {
        std::string n(1, d);
        ChildResult r = Exthost({"--quiet", "--vm-option", "-Dzarvo.quiet=true", "--classpath",
                                 SAMPLE_JAR, "--calls", n, "--cycles", n, LIB_RELEASE});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(
            r.out.find("summary: " + std::to_string((d - '0') * (d - '0')) +
                       " call(s) of \"ZarvoMediationExtension\" function 0 in " + n + " cycle(s)"),
            std::string::npos)
            << n << "\n"
            << r.out;
    }
}

// ---- Registration: a table of every shape, each entry position and size bound -----------

struct TableCase {
    std::string name;
    std::string shape;  // ZARVO_TABLE: "ENTRIES BYTES NULL_AT DATA_AT"
    int exitCode;
    // On a refusal this has to be the very start of stderr; on success it may stand anywhere on
    // stdout.
    std::string says;  // on stdout when registered, else on stderr
};

void PrintTo(const TableCase& c, std::ostream* os) {
    *os << c.name;
}

// Works out the expected message from the same numbers that go into the shape, in three groups:
// entry positions, sizes in bytes and negative sizes. The limit of 1024 entries is the host's and
// is written out here, so a change of it there needs one here as well.
std::vector<TableCase> TableCases() {
    // 8 on a 64-bit build; the sizes and the number of remainders below follow from it.
    const int pointer = static_cast<int>(sizeof(void*));
    auto refused = [](const std::string& why) {
        return "s3e: s3eEdkRegister(\"TableShape\") refused: " + why;
    };
    // A table of 0 entries is expected to be registered too, with 0 functions and 0 bytes.
    auto registered = [](int entries, int bytes) {
        return "registered \"TableShape\": " + std::to_string(entries) + " function(s), table " +
               std::to_string(bytes) + " bytes";
    };
    std::vector<TableCase> cases;
    // bytes -1: whole pointers.
    auto shape = [](int entries, long bytes, int nullAt, int dataAt) {
        // -1 is used up as the sign for w, so a size that is really -1 cannot be asked for through
        // this and is written by hand in the last loop.
        return std::to_string(entries) + " " + (bytes == -1 ? "w" : std::to_string(bytes)) + " " +
               std::to_string(nullAt) + " " + std::to_string(dataAt);
    };
    // Every position of small tables, the ends and the middle of the largest.
    for (int entries : {1, 2, 3, 8, 1024}) {
        std::vector<int> positions;
        for (int i = 0; i < entries; i++) {
            // For 1024 entries this keeps 0, 1, 511, 1022 and 1023, since each position costs two
            // runs, one with a null entry and one with a data entry.
            if (entries <= 8 || i <= 1 || i == 511 || i >= entries - 2) positions.push_back(i);
        }
        std::string n = std::to_string(entries);
        for (int at : positions) {
            std::string a = std::to_string(at);
            // One bad entry is enough for the host to refuse the whole table; with no extension
            // registered, the run ends with status 5.
            cases.push_back({"NullAt" + a + "Of" + n, shape(entries, -1, at, -1), 5,
                             refused("function " + a + " of the table is a null pointer\n")});
            cases.push_back({"DataAt" + a + "Of" + n, shape(entries, -1, -1, at), 5,
                             refused("function " + a + " of the table is not code: 0x")});
        }
        // Just past the table: not the host's to read.
        cases.push_back({"NullPastTheEndOf" + n, shape(entries, -1, entries, entries + 1), 0,
                         registered(entries, entries * pointer)});
    }
    // Sizes in bytes: whole pointers up to the limit in entries, whatever that is in bytes.
    for (int entries : {0, 1, 2, 128, 129, 1023, 1024, 1025}) {
        std::string n = std::to_string(entries);
        for (int rest = 0; rest < pointer; rest++) {
            // With 8-byte pointers the rest goes from 0 to 7: 1 entry and a rest of 6 give 14
            // bytes, which is not a whole number of pointers.
            int bytes = entries * pointer + rest;
            std::string b = std::to_string(bytes);
            std::string limits =
                " (" + std::to_string(pointer) + "-byte pointers, at most 1024 entries)\n";
            if (rest != 0) {
                // The rest is complained of first: 8193 bytes is past the limit of 8192 as well,
                // but the message must be the one about whole pointers.
                cases.push_back({"Size" + b, shape(entries + 1, bytes, -1, -1), 5,
                                 refused("a function table of " + b +
                                         " bytes is not a whole number of pointers" + limits)});
            } else if (entries > 1024) {
                // 1025 entries are 8200 bytes, the first whole size past the limit with 8-byte
                // pointers; 1024 entries, 8192 bytes, still go to the branch below.
                cases.push_back({"Size" + b, shape(entries, bytes, -1, -1), 5,
                                 refused("a function table of " + b +
                                         " bytes holds more entries than any table" + limits)});
            } else {
                cases.push_back(
                    {"Size" + b, shape(entries, bytes, -1, -1), 0, registered(entries, bytes)});
            }
        }
    }
    // -1 is not a whole number of pointers and -8 is, yet both must be called negative, so the
    // sign has to be looked at first. The last value is the smallest int, written as a subtraction
    // because 2147483648 by itself does not fit in an int.
    for (int bytes : {-1, -pointer, -2147483647 - 1}) {
        std::string b = std::to_string(bytes);
        // The minus sign is cut off for the test's name, which may not hold one: -8 becomes
        // SizeNegative8.
        cases.push_back({"SizeNegative" + b.substr(1), "1 " + b + " -1 -1", 5,
                         refused("a function table of " + b + " bytes is negative")});
    }
    return cases;
}

class TableShape : public ::testing::TestWithParam<TableCase> {};

TEST_P(TableShape, IsRegisteredOrRefusedNamingWhy) {
    const TableCase& c = GetParam();
    // env sets the variable for this child alone and leaves the test's own environment as it was.
    // --calls 0 takes a good table through registration and initialisation without calling an
    // entry.
    ChildResult r = RunChild({"/usr/bin/env", "ZARVO_TABLE=" + c.shape, EXTHOST, "--calls", "0",
                              "--classpath", SAMPLE_JAR, LIB_TABLE_SHAPE});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err.substr(0, 2000);
    if (c.exitCode == 0) {
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out.substr(0, 2000);
        EXPECT_EQ(r.err, "");
    } else {
        // Position 0: the host's line is the first on stderr, with nothing before it.
        EXPECT_EQ(r.err.find(c.says), 0u) << r.err.substr(0, 2000);
        EXPECT_EQ(Count(r.err, "\n"), 2) << r.err;  // the host's line, then exthost's
        EXPECT_NE(r.err.find("registered no extension\n"), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(EachShape, TableShape, ::testing::ValuesIn(TableCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace

namespace {

// ---- exthost's ELF precheck over corrupted copies of both libraries ---------------------

struct HeaderOf {
    // Not owned: it points into the static list of EachProgramHeaderOfEachLibrary.
    const Library* library;
    unsigned index;  // of the program header corrupted
};

void PrintTo(const HeaderOf& h, std::ostream* os) {
    *os << h.library->name << h.index;
}

// Both libraries, and one linked by lld where there is one: another layout, with PT_PHDR.
std::vector<Library> SweptLibraries() {
    // A copy of the table, so that one more library can be added without the tests over kLibraries
    // running it too.
    std::vector<Library> libraries(std::begin(kLibraries), std::end(kLibraries));
#ifdef LIB_TABLE_SHAPE_LLD
    libraries.push_back({"Lld", LIB_TABLE_SHAPE_LLD, false});
#endif
    return libraries;
}

// Makes one case for each program header of each library, so a library with 9 headers gives 9
// tests. It reads the files while gtest registers the tests, so the libraries must be built by
// then.
std::vector<HeaderOf> EachProgramHeaderOfEachLibrary() {
    // Static, because the cases keep pointers to its elements after this function has returned.
    // The list must not change once they are taken, as growing it could move the elements.
    static const std::vector<Library> kSwept = SweptLibraries();
    std::vector<HeaderOf> headers;
    for (const Library& library : kSwept) {
        std::string elf = Read(library.path);
        // Zeroed first, so that a library which cannot be read counts as one without headers and
        // gives no cases, instead of a number made of chance bytes.
        ElfW(Ehdr) header = {};
        if (elf.size() >= sizeof header) std::memcpy(&header, elf.data(), sizeof header);
        for (unsigned i = 0; i < header.e_phnum; i++) headers.push_back({&library, i});
    }
    return headers;
}

// What is wrong with one run on a corrupted copy ("" when nothing): it must end with a status,
// and a refusal is one line that names the header field, or is dlopen's own words.
std::string Verdict(const ChildResult& r) {
    // Accepts a bracket that opens with a field of the ELF, program or section header, as in
    // "(p_vaddr 0x", or the message that ends with p_type PT_LOAD.
    static const std::regex kNamesAField(R"(\((e|p|sh)_[a-z]+ |p_type PT_LOAD\))");
    // ./x.so is the name ElfPrecheck gives its copy; the two have to agree.
    const std::string refusal = "exthost: cannot load ./x.so: ";
    // This is a crash or, as SIGKILL, a run that went over its time.
    if (r.signal != 0) return "ended by signal " + std::to_string(r.signal);
    // The change did not keep the library from being accepted: the run came as far as the VM,
    // which must then have stopped over the bogus option and nothing else.
    if (r.exitCode == 7) {
        return r.err.find("Unrecognized option: -Xbogus") != std::string::npos ? "" : "status 7";
    }
    // The runs left here ended before the VM was started, so the one line is all there should be.
    if (Count(r.err, "\n") != 1) return "not one line: " + r.err.substr(0, 300);
    if (r.exitCode == 4) return r.err.find("has no RegisterExt") != std::string::npos ? "" : r.err;
    if (r.exitCode != 3) return "status " + std::to_string(r.exitCode) + ": " + r.err;
    if (r.err.compare(0, refusal.size(), refusal) != 0) return "not a refusal: " + r.err;
    std::string why = r.err.substr(refusal.size());
    // The path once more at the start is how dlopen's own errors begin, and these need not name a
    // field. A refusal by exthost has to.
    if (why.compare(0, 7, "./x.so:") == 0 || std::regex_search(why, kNamesAField)) return "";
    return "names no field: " + r.err;
}

class ElfPrecheck : public ::testing::TestWithParam<HeaderOf> {};

// Damages one 4-byte word at a time, with up to seven values for each. A 64-bit program header of
// 56 bytes has 14 such words, so there are up to 98 runs, and an 8-byte field is damaged in each
// half separately. What goes wrong is gathered and reported at the end, so that one bad value does
// not hide the others.
TEST_P(ElfPrecheck, EveryWordOfAProgramHeaderCorruptedEndsInAStatus) {
    const HeaderOf& h = GetParam();
    const std::string elf = Read(h.library->path);
    ElfW(Ehdr) header;
    std::memcpy(&header, elf.data(), sizeof header);
    char folder[] = "/tmp/zarvo-elf-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    ChildOptions child = InFolder(folder);
    child.timeoutSeconds = 30;  // a hang ends as SIGKILL, a signal
    std::vector<std::string> wrong;
    int runs = 0;
    for (size_t word = 0; word < sizeof(ElfW(Phdr)); word += 4) {
        // The place in the file: the start of the table, the headers before this one, then the
        // word within it.
        size_t at = header.e_phoff + h.index * sizeof(ElfW(Phdr)) + word;
        uint32_t old;
        std::memcpy(&old, elf.data() + at, sizeof old);
        // In turn: no bits, all bits, the lowest and the highest bit turned over, 4096 more, the
        // largest positive 32-bit value, and the bit for 4096 turned over. Among them are small
        // slips, moves by a whole 4096 and sizes that may overflow when added to an offset.
        for (uint32_t value : {0u, 0xffffffffu, old ^ 1u, old ^ 0x80000000u, old + 0x1000u,
                               0x7fffffffu, old ^ 0x1000u}) {
            // Where the word already holds the value, the copy would be the unchanged library and
            // the run would say nothing about damage.
            if (value == old) continue;
            // A new copy of the whole library each time, so that the changes do not add up.
            std::string copy = elf;
            std::memcpy(copy.data() + at, &value, sizeof value);
            std::ofstream(std::string(folder) + "/x.so", std::ios::binary) << copy;
            // The bogus option ends a run that got past the library with status 7, which Verdict
            // knows, so no run goes on to drive a damaged extension.
            ChildResult r = RunChild({EXTHOST, "--vm-option", "-Xbogus", "./x.so"}, child);
            runs++;
            std::string why = Verdict(r);
            if (!why.empty()) {
                char where[96];
                // Gives the place and both values, enough to make the same file again by hand.
                std::snprintf(where, sizeof where, "word at +%zu, 0x%x -> 0x%x: ", word, old,
                              value);
                wrong.push_back(where + why);
            }
        }
    }
    EXPECT_EQ(CountFiles(std::string(folder) + "/hs_err_pid*.log"), 0);
    std::system(("rm -rf '" + std::string(folder) + "'").c_str());
    std::string shown;
    // Shows ten at most; the number in front of them tells how many there are in all.
    for (size_t i = 0; i < wrong.size() && i < 10; i++) shown += wrong[i] + "\n";
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << runs << " runs:\n" << shown;
}

INSTANTIATE_TEST_SUITE_P(EachLibrary, ElfPrecheck,
                         ::testing::ValuesIn(EachProgramHeaderOfEachLibrary()),
                         [](const auto& info) {
                             // Gives names such as ReleaseHeader0, where the number is the
                             // header's place in the table.
                             return std::string(info.param.library->name) + "Header" +
                                    std::to_string(info.param.index);
                         });

// ---- The trace file's guard over class path siblings, prefixes and existing files ----------

struct GuardCase {
    const char* name;
    // Given to --classpath as it stands, with ':' between entries; relative ones are looked up in
    // the test's folder.
    const char* classPath;
    const char* traceFile;
    // A '>' makes a symbolic link: "link>classes" is link, pointing to classes. Entries are made
    // in order, so a folder comes before what lies in it.
    std::vector<const char*> made;  // a name ending in '/' is a folder, else a file
    bool refused;
};

void PrintTo(const GuardCase& c, std::ostream* os) {
    *os << c.name;
}

// Refused is an existing file that is an entry itself or a class file below one, judged after
// links and ".." are followed and by whole path components. The rows let through miss one of
// these: "classes" is no parent of classes2/A.class though the text begins alike, notes.txt is no
// class file, and a class file that is not there yet has nothing to lose.
const GuardCase kGuardCases[] = {
    {"ClassFileInTheFolder", "classes", "classes/A.class", {"classes/", "classes/A.class"}, true},
    {"ClassFileOfAPackage",
     "classes",
     "classes/a/b/A.class",
     {"classes/", "classes/a/", "classes/a/b/", "classes/a/b/A.class"},
     true},
    {"EntryWithATrailingSlash",
     "classes/",
     "classes/A.class",
     {"classes/", "classes/A.class"},
     true},
    {"EntryByAnotherPath",
     "./x/../classes",
     "classes/A.class",
     {"classes/", "x/", "classes/A.class"},
     true},
    {"EntryThroughASymlink",
     "link",
     "classes/A.class",
     {"classes/", "classes/A.class", "link>classes"},
     true},
    {"TraceThroughASymlinkedFolder",
     "classes",
     "link/A.class",
     {"classes/", "classes/A.class", "link>classes"},
     true},
    {"SecondEntry", "app.jar:other", "other/A.class", {"app.jar", "other/", "other/A.class"}, true},
    {"TheRootFolder", "/", "classes/A.class", {"classes/", "classes/A.class"}, true},
    {"TheJarEntry", "app.jar", "app.jar", {"app.jar"}, true},
    // Path prefixes that are not path components: another folder.
    {"SiblingFolder",
     "classes",
     "classes2/A.class",
     {"classes/", "classes2/", "classes2/A.class"},
     false},
    {"ShorterEntry", "class", "classes/A.class", {"class/", "classes/", "classes/A.class"}, false},
    {"FileBesideTheFolder", "classes", "classes.class", {"classes/", "classes.class"}, false},
    {"JarNameAsAPrefix", "app.jar", "app.jar2", {"app.jar", "app.jar2"}, false},
    {"ParentOfTheEntry",
     "classes/a",
     "classes/A.class",
     {"classes/", "classes/a/", "classes/A.class"},
     false},
    // What the VM does not read: a new class file, a file that is no class file, no class path.
    {"NewClassFile", "classes", "classes/A.class", {"classes/"}, false},
    {"ExistingNonClassFile",
     "classes",
     "classes/notes.txt",
     {"classes/", "classes/notes.txt"},
     false},
    {"ExistingJarInAFolder", "classes", "classes/app.jar", {"classes/", "classes/app.jar"}, false},
    {"NoClassPath", "", "classes/A.class", {"classes/", "classes/A.class"}, false},
    {"MissingEntry", "nothing", "nothing/A.class", {}, false},
};

class TraceGuard : public ::testing::TestWithParam<GuardCase> {};

// Builds the row's tree, then runs exthost with a library that does not exist, so no VM is
// started. The status tells which check ended the run: 8 is the guard, 3 the missing library,
// which is reached only when the guard let the trace file pass.
TEST_P(TraceGuard, RefusesExactlyWhatTheVmWouldRead) {
    const GuardCase& c = GetParam();
    char folder[] = "/tmp/zarvo-guard-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string root = folder;
    for (std::string made : c.made) {
        // Without a '>' this is npos, and substr then takes the whole name.
        size_t arrow = made.find('>');
        std::string path = root + "/" + made.substr(0, arrow);
        if (arrow != std::string::npos) {
            ASSERT_EQ(symlink(made.substr(arrow + 1).c_str(), path.c_str()), 0) << path;
        } else if (made.back() == '/') {
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
        } else {
            std::ofstream(path) << "old\n";
        }
    }
    // The guard comes before the library is looked at: a missing one ends the run there.
    ChildResult r = RunChild(
        {EXTHOST, "--classpath", c.classPath, "--trace-file", c.traceFile, "/nonexistent/lib.so"},
        InFolder(root));
    EXPECT_EQ(r.signal, 0);
    if (c.refused) {
        EXPECT_EQ(r.exitCode, 8) << r.err;
        // The text stops after "class " because two messages go on from there, one for a class
        // path entry and one for a class file.
        EXPECT_EQ(r.err.find("exthost: cannot use trace file " + std::string(c.traceFile) +
                             ": it is a class "),
                  0u)
            << r.err;
    } else {
        EXPECT_EQ(r.exitCode, 3) << r.err;
        EXPECT_EQ(r.err.find("cannot use trace file"), std::string::npos) << r.err;
    }
    std::system(("rm -rf '" + root + "'").c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, TraceGuard, ::testing::ValuesIn(kGuardCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The trace file is emptied once the run starts, and only then ------------------------

TEST(TraceFile, AnOldFileIsReplacedByTheRunsLinesOnly) {
    // Checks that the old text is gone, with no rest of it behind the new line. It is over 10000
    // characters, far longer than the one line the run writes, so writing over it without emptying
    // the file would leave some of the 'o's and the old line in place.
    std::string trace = TempPath("trace");
    std::ofstream(trace) << std::string(10000, 'o') << "\nold line\n";
    ChildResult r =
        Exthost({"--quiet", "--classpath", SAMPLE_JAR, "--trace-file", trace, LIB_DEBUG});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string lines = Read(trace);
    EXPECT_TRUE(std::regex_search(lines, kTraceStamp)) << lines.substr(0, 200);
    EXPECT_EQ(lines.find("old"), std::string::npos) << lines.substr(0, 200);
    EXPECT_EQ(lines.find("ooo"), std::string::npos);
    // The success line of initialisation is all there is; a file that was added to would have the
    // two old lines as well.
    EXPECT_EQ(Count(lines, "\n"), 1) << lines.substr(0, 200);
    unlink(trace.c_str());
}

}  // namespace
