// The library in the host runtime on the real Java VM, driven by exthost in a child process.
#include <elf.h>
#include <glob.h>
#include <gtest/gtest.h>
#include <link.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "run_child.h"

namespace {

using Args = std::vector<std::string>;

struct Library {
    const char* name;
    const char* path;
    bool debug;
};

void PrintTo(const Library& l, std::ostream* os) {
    *os << l.name;
}

const Library kLibraries[] = {{"Release", LIB_RELEASE, false}, {"Debug", LIB_DEBUG, true}};

std::string Fixture(const std::string& variant) {
    return std::string(FIXTURES) + "/" + variant + "/ZarvoMediationExtension.jar";
}

std::string Sanitised(std::string s) {
    for (char& c : s) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return s;
}

std::string TempPath(const std::string& stem) {
    return "/tmp/zarvo-" + stem + "-" + std::to_string(getpid()) + "-" +
           Sanitised(::testing::UnitTest::GetInstance()->current_test_info()->name());
}

std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

ChildResult Exthost(Args args, const ChildOptions& options = {}) {
    args.insert(args.begin(), EXTHOST);
    return RunChild(args, options);
}

// What the VM's own JNI checker prints when the library misbehaves.
void ExpectNoCheckerReport(const ChildResult& r) {
    for (const char* report :
         {"WARNING in native method", "FATAL ERROR in native method", "JNI local refs",
          "left a local reference", "local reference table overflow"}) {
        EXPECT_EQ(Count(r.out + r.err, report), 0) << report << "\n" << r.out << r.err;
    }
}

const std::regex kTraceStamp(R"(^\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d\d\d )");

class Lifecycle : public ::testing::TestWithParam<Library> {};

TEST_P(Lifecycle, CallsReachJavaAndTheCheckerStaysQuiet) {
    std::string trace = TempPath("trace");
    ChildResult r = Exthost({"--check-jni", "--classpath", SAMPLE_JAR, "--calls", "5",
                             "--trace-file", trace, GetParam().path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("registered \"ZarvoMediationExtension\": 1 function(s)"),
              std::string::npos);
    EXPECT_NE(r.out.find("init: 0 (success)"), std::string::npos) << r.out;
    for (int i = 1; i <= 5; i++) {
        std::string call = "dummyZarvoMediation: call " + std::to_string(i) + "\n";
        EXPECT_EQ(Count(r.out, call), 1) << call;
    }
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
        EXPECT_EQ(lines, "");
    }
    unlink(trace.c_str());
}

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

TEST_P(Lifecycle, ApplicationClassesAreFoundOnlyOnTheOsThread) {
    ChildResult r = Exthost({"--classpath", SAMPLE_JAR, "--probe-class", "ZarvoMediationExtension",
                             "--probe-class", "java/lang/String", "--calls", "0", GetParam().path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("probe ZarvoMediationExtension: application thread not found, OS "
                         "thread found"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("probe java/lang/String: application thread found, OS thread found"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(EachConfiguration, Lifecycle, ::testing::ValuesIn(kLibraries),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Failures of initialisation against their Java fixtures --------------------------------

struct FailureCase {
    const char* name;
    const char* classPath;  // a fixture variant, or "absent" for an empty class folder
    const char* described;  // the exception text on stderr, with the thread it was handled on
    bool describedInRelease;
    bool failureLine;  // debug trace line "One or more java methods could not be found"
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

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

class InitFailure : public ::testing::TestWithParam<std::tuple<FailureCase, Library>> {};

TEST_P(InitFailure, ReturnsErrorDescribesClearsAndEndsCleanly) {
    const auto& [c, lib] = GetParam();
    std::string trace = TempPath("trace");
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
    EXPECT_EQ(Count(r.err, c.described), described ? 1 : 0) << r.err;
    ExpectNoCheckerReport(r);

    std::string lines = Read(trace);
    bool line = lib.debug && c.failureLine;
    EXPECT_EQ(
        Count(lines, "ZarvoMediationExtension: One or more java methods could not be found\n"),
        line ? 1 : 0)
        << lines;
    EXPECT_EQ(Count(lines, "init success"), 0);
    unlink(trace.c_str());
}

INSTANTIATE_TEST_SUITE_P(EachFixture, InitFailure,
                         ::testing::Combine(::testing::ValuesIn(kFailures),
                                            ::testing::ValuesIn(kLibraries)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    std::get<1>(info.param).name;
                         });

// ---- The host configuration decides the debug trace lines ----------------------------------

struct ConfigCase {
    const char* name;
    const char* config;
    bool successLine;
};

void PrintTo(const ConfigCase& c, std::ostream* os) {
    *os << c.name;
}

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

TEST_P(TraceConfig, SwitchesTheSuccessLine) {
    std::string config = TempPath("cfg");
    std::string trace = TempPath("trace");
    std::ofstream(config) << GetParam().config;
    ChildResult r = Exthost({"--classpath", SAMPLE_JAR, "--config", config, "--trace-file", trace,
                             "--calls", "1", LIB_DEBUG});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Count(Read(trace), "ZARVOMEDIATIONEXTENSION init success"),
              GetParam().successLine ? 1 : 0);
    EXPECT_EQ(Count(r.err, "s3e config:"), 0) << r.err;
    unlink(config.c_str());
    unlink(trace.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, TraceConfig, ::testing::ValuesIn(kConfigs),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Bad input to the loader ---------------------------------------------------------------

// A file a row makes in its folder (the child's working folder) before the run. Every regular
// file made must keep its size: the run never writes to what it was given.
struct MadeFile {
    enum Kind { kFifo, kText, kLibraryCopy, kJarCopy, kFolder, kSymlink, kHardLink } kind;
    const char* name;
    long bytes = -1;  // kLibraryCopy: the release library's first bytes; -1: all of them
    void (*edit)(std::string& elf) = nullptr;  // kLibraryCopy: a change to its headers
    const char* target = nullptr;              // kSymlink, kHardLink: what it links to
    int mode = -1;                             // then set with chmod
};

struct BadInputCase {
    const char* name;
    Args args;
    int exitCode;         // -1: ended by a signal
    const char* message;  // on stderr; "": stderr stays empty
    ChildOptions child = {};
    int signal = 0;
    bool throughHead = false;  // stdout read by `head -1`; exitCode is then exthost's status
    std::vector<MadeFile> made = {};
    int lines = -1;               // lines on stderr, when it is known: no stack trace
    const char* shell = nullptr;  // a bash command line: "$0" is exthost, "$@" the arguments
};

constexpr MadeFile Fifo(const char* name) {
    return {MadeFile::kFifo, name};
}
constexpr MadeFile Text(const char* name) {
    return {MadeFile::kText, name};
}
constexpr MadeFile LibraryCopy(const char* name, long bytes = -1) {
    return {MadeFile::kLibraryCopy, name, bytes};
}
constexpr MadeFile EditedLibrary(const char* name, void (*edit)(std::string& elf)) {
    return {MadeFile::kLibraryCopy, name, -1, edit};
}
// The sample class in a jar.
constexpr MadeFile JarCopy(const char* name, int mode = -1) {
    return {MadeFile::kJarCopy, name, -1, nullptr, nullptr, mode};
}
constexpr MadeFile MadeFolder(const char* name, int mode = -1) {
    return {MadeFile::kFolder, name, -1, nullptr, nullptr, mode};
}
constexpr MadeFile Symlink(const char* name, const char* target) {
    return {MadeFile::kSymlink, name, -1, nullptr, target};
}
constexpr MadeFile HardLink(const char* name, const char* target) {
    return {MadeFile::kHardLink, name, -1, nullptr, target};
}

// Corrupt program headers of the release library, each one field.
template <typename Edit>
void EachProgramHeader(std::string& elf, Edit edit) {
    ElfW(Ehdr) header;
    std::memcpy(&header, elf.data(), sizeof header);
    for (unsigned i = 0; i < header.e_phnum; i++) {
        ElfW(Phdr) ph;
        char* at = elf.data() + header.e_phoff + i * sizeof ph;
        std::memcpy(&ph, at, sizeof ph);
        edit(ph);
        std::memcpy(at, &ph, sizeof ph);
    }
}

template <typename Edit>
void EditHeader(std::string& elf, Edit edit) {
    ElfW(Ehdr) header;
    std::memcpy(&header, elf.data(), sizeof header);
    edit(header);
    std::memcpy(elf.data(), &header, sizeof header);
}

void DynamicOutsideTheLoads(std::string& elf) {
    EachProgramHeader(elf, [](ElfW(Phdr) & ph) {
        if (ph.p_type == PT_DYNAMIC) ph.p_vaddr = 0x7ffffff0;
    });
}

void FirstLoadRetyped(std::string& elf) {
    bool done = false;
    EachProgramHeader(elf, [&](ElfW(Phdr) & ph) {
        if (ph.p_type == PT_LOAD && !done) {
            ph.p_type = 0x6ffffff0;
            done = true;
        }
    });
}

void NoLoad(std::string& elf) {
    EachProgramHeader(elf, [](ElfW(Phdr) & ph) {
        if (ph.p_type == PT_LOAD) ph.p_type = 0x6ffffff0;
    });
}

void HeadersPastTheEnd(std::string& elf) {
    EditHeader(elf, [](ElfW(Ehdr) & h) { h.e_phnum = 0xffff; });
}

void AnotherMachine(std::string& elf) {
    EditHeader(elf,
               [](ElfW(Ehdr) & h) { h.e_machine = h.e_machine == EM_ARM ? EM_X86_64 : EM_ARM; });
}

std::string Folder(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

std::string FileName(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

ChildOptions InFolder(const std::string& cwd) {
    ChildOptions o;
    o.cwd = cwd;
    return o;
}

// Where stdout goes: a file such as /dev/full, a pipe nobody reads, or `head -1` (timeout
// only: that row runs through the shell).
ChildOptions StdoutTo(const std::string& path, bool closedPipe = false) {
    ChildOptions o;
    o.timeoutSeconds = 60;
    o.stdoutPath = path;
    o.stdoutClosedPipe = closedPipe;
    return o;
}

ChildOptions StdoutClosed() {
    ChildOptions o;
    o.stdoutClosed = true;
    return o;
}

// As a user who is refused what chmod 000 denies: root reads such files, nobody does not. A
// build nobody cannot reach (below /root) is copied first: exthost, the host runtime, its jar
// and the library (the last argument) into a folder of their own that nobody may read.
const char kAsNobody[] =
    "[ \"$(id -u)\" = 0 ] || exec \"$0\" \"$@\"; "
    "host='" LIB_HOST "'; jar='" HOST_JAR
    "'; lib=${!#}; "
    "d=$(mktemp -d /tmp/zarvo-nobody-XXXXXX) && chmod 755 \"$d\" && "
    "cp \"$0\" \"$host\" \"$jar\" \"$lib\" \"$d\" || "
    "{ echo 'cannot copy the build where nobody may read it' >&2; exit 125; }; "
    "set -- \"${@:1:$#-1}\" \"$d/${lib##*/}\"; "
    "setpriv --reuid=65534 --regid=65534 --clear-groups env LD_LIBRARY_PATH=\"$d\" "
    "\"$d/${0##*/}\" --host-jar \"$d/${jar##*/}\" \"$@\"; "
    "s=$?; rm -rf \"$d\"; exit $s";

// Far more calls than a run could make before its timeout: the run must end by itself.
const char kEndless[] = "1000000000000";

std::vector<BadInputCase> BadInputs() {
    return {
        {"NoLibraryGiven", {}, 2, "no extension library given"},
        {"BadCount", {"--calls", "many", LIB_RELEASE}, 2, "--calls takes a count"},
        {"UnknownOption", {"--frobnicate", LIB_RELEASE}, 2, "unknown option --frobnicate"},
        {"MissingLibrary", {"/nonexistent/libNothing.so"}, 3, "cannot load /nonexistent"},
        {"NotALibrary", {std::string(SOURCE_DIR) + "/README.md"}, 3, "cannot load"},
        {"NoRegisterExt", {LIB_HOST}, 4, "has no RegisterExt"},
        {"RegistersNothing",
         {"--classpath", SAMPLE_JAR, LIB_REGISTER_NOTHING},
         5,
         "registered no extension"},
        {"UnreadableConfig",
         {"--config", "/nonexistent/s3e.cfg", LIB_RELEASE},
         8,
         "cannot read configuration '/nonexistent/s3e.cfg': No such file or directory"},
        {"NegativeLocalRefLimit",
         {"--local-ref-limit", "-1", LIB_RELEASE},
         2,
         "exthost: --local-ref-limit"},
        {"RegistersTwice",
         {"--classpath", SAMPLE_JAR, LIB_REGISTER_TWICE},
         0,
         "2 registrations; driving the first"},
        // Counts: digits only, in range.
        {"CallsOverflow",
         {"--calls", "99999999999999999999999", LIB_RELEASE},
         2,
         "--calls takes a count from 0 to 1000000000000, not '99999999999999999999999'"},
        {"CallsPastTheRange",
         {"--calls", "1000000000001", LIB_RELEASE},
         2,
         "--calls takes a count"},
        {"CallsWithASpace", {"--calls", " 2", LIB_RELEASE}, 2, "--calls takes a count"},
        {"CallsWithAPlus", {"--calls", "+2", LIB_RELEASE}, 2, "--calls takes a count"},
        {"CallsEmpty", {"--calls", "", LIB_RELEASE}, 2, "--calls takes a count"},
        {"CyclesOverflow",
         {"--cycles", "99999999999999999999999", LIB_RELEASE},
         2,
         "--cycles takes a count from 1 to 1000000"},
        {"CyclesZero", {"--cycles", "0", LIB_RELEASE}, 2, "--cycles takes a count"},
        {"LocalRefLimitOverflow",
         {"--local-ref-limit", "99999999999999999999999", LIB_RELEASE},
         2,
         "--local-ref-limit takes a count from 0 to 1000000"},
        {"LocalRefLimitNegative",
         {"--local-ref-limit", "-1", LIB_RELEASE},
         2,
         "--local-ref-limit takes a count"},
        // The library is a path, never a name for the system's library search.
        {"BareNameIsNotSearchedFor",
         {"libz.so.1"},
         3,
         "cannot load libz.so.1: ./libz.so.1: cannot open shared object file"},
        {"BareNameIsTheFileHere",
         {"--classpath", SAMPLE_JAR, "--calls", "0", FileName(LIB_RELEASE)},
         0,
         "",
         InFolder(Folder(LIB_RELEASE))},
        // A VM that does not start: the host's status, the VM's words on stderr.
        {"VmRefusesAnOption",
         {"--vm-option", "-Xbogus", LIB_RELEASE},
         7,
         "Unrecognized option: -Xbogus"},
        {"VmCannotStart", {"--vm-option", "-Xmx1k", LIB_RELEASE}, 7, "Too small maximum heap"},
        // Files: the reason from the system.
        {"ConfigIsAFolder",
         {"--config", FIXTURES "/absent", LIB_RELEASE},
         8,
         "cannot read configuration '" FIXTURES "/absent': Is a directory"},
        {"ConfigNamedEmpty",
         {"--config", "", LIB_RELEASE},
         8,
         "cannot read configuration '': No such file or directory"},
        {"ConfigIsADevice",
         {"--config", "/dev/null", LIB_RELEASE},
         8,
         "cannot read configuration '/dev/null': not a regular file"},
        {"TraceFileCannotBeOpened",
         {"--trace-file", "/nonexistent/trace", LIB_RELEASE},
         8,
         "cannot open trace file /nonexistent/trace: No such file or directory"},
        {"TraceFileIsAFolder",
         {"--trace-file", FIXTURES "/absent", LIB_RELEASE},
         8,
         "cannot open trace file " FIXTURES "/absent: Is a directory"},
        // Outputs: a failed write ends the run with a line; a closed pipe ends it quietly.
        {"TraceFileIsFull",
         {"--classpath", SAMPLE_JAR, "--trace-file", "/dev/full", "--calls", kEndless, LIB_DEBUG},
         10,
         "cannot write the trace file /dev/full: No space left on device"},
        {"StdoutIsFull",
         {"--classpath", SAMPLE_JAR, "--calls", kEndless, LIB_RELEASE},
         10,
         "cannot write standard output: No space left on device",
         StdoutTo("/dev/full")},
        {"StdoutIsAClosedPipe",
         {"--classpath", SAMPLE_JAR, "--calls", kEndless, LIB_RELEASE},
         -1,
         "",
         StdoutTo("", true),
         SIGPIPE},
        {"StdoutReaderLeavesAfterOneLine",
         {"--quiet", "--classpath", SAMPLE_JAR, "--calls", kEndless, LIB_RELEASE},
         128 + SIGPIPE,
         "",
         StdoutTo(""),
         0,
         true},
        // Broken extensions, refused before they can crash the host.
        {"RegisterExtIsData",
         {LIB_REGISTER_DATA},
         4,
         "has no RegisterExt function (the symbol is not in an executable segment)"},
        {"TableEntryIsNull",
         {"--classpath", SAMPLE_JAR, LIB_BAD_TABLE_NULL_ENTRY},
         5,
         "s3eEdkRegister(\"BadTable\") refused: function 0 of the table is a null pointer"},
        {"TableSizeFarPastAnyTable",
         {"--classpath", SAMPLE_JAR, LIB_BAD_TABLE_HUGE},
         5,
         "s3eEdkRegister(\"BadTable\") refused: a function table of 2147483640 bytes is larger "
         "than any table"},
        {"TableSizeNotWholePointers",
         {"--classpath", SAMPLE_JAR, LIB_BAD_TABLE_RAGGED},
         5,
         "s3eEdkRegister(\"BadTable\") refused: a function table of 14 bytes is not a whole "
         "number of pointers"},
        // An exception left pending by an entry point: reported at once, then cleared.
        {"PendingAfterRegisterExt",
         {"--check-jni", LIB_PENDING_IN_REGISTER},
         0,
         "s3e: RegisterExt returned with a Java exception pending "
         "(java.lang.NoClassDefFoundError):\nException in thread \"s3e-app\" "
         "java.lang.NoClassDefFoundError: no/Such"},
        {"PendingAfterInitialise",
         {"--check-jni", LIB_PENDING_IN_INIT},
         0,
         "s3e: initialise returned with a Java exception pending "
         "(java.lang.NoClassDefFoundError):\nException in thread \"s3e-app\" "
         "java.lang.NoClassDefFoundError: no/Such"},
        {"PendingAfterTheFunction",
         {"--check-jni", LIB_PENDING_IN_FUNCTION},
         0,
         "s3e: function 0 returned with a Java exception pending "
         "(java.lang.NoClassDefFoundError):\nException in thread \"s3e-app\" "
         "java.lang.NoClassDefFoundError: no/Such"},
        {"PendingAfterTerminate",
         {"--check-jni", LIB_PENDING_IN_TERMINATE},
         0,
         "s3e: terminate returned with a Java exception pending "
         "(java.lang.NoClassDefFoundError):\nException in thread \"s3e-app\" "
         "java.lang.NoClassDefFoundError: no/Such"},
        // The class not found: which class path entries are not there.
        {"ClassPathNotGiven", {LIB_RELEASE}, 6, "s3e: the application's class path is empty"},
        {"ClassPathJarMissing",
         {"--classpath", "/nonexistent/app.jar", LIB_RELEASE},
         6,
         "s3e: class path entry /nonexistent/app.jar does not exist"},
        {"ClassPathFolderEmpty",
         {"--classpath", FIXTURES "/absent", LIB_RELEASE},
         6,
         "s3e: class path entry " FIXTURES "/absent is an empty folder"},
        // Every entry there, but not the class: exthost's line, then the class path's.
        {"ClassPathLacksTheClass",
         {"--classpath", FIXTURES "/lib", LIB_RELEASE},
         6,
         "s3e: class ZarvoMediationExtension is not on the class path " FIXTURES "/lib\n",
         {},
         0,
         false,
         {},
         2},
        {"ClassPathIsALibrary",
         {"--classpath", LIB_RELEASE, LIB_RELEASE},
         6,
         "s3e: class ZarvoMediationExtension is not on the class path " LIB_RELEASE "\n",
         {},
         0,
         false,
         {},
         2},
        {"ClassPathUnreadable",
         {"--classpath", "app.jar:classes", LIB_RELEASE},
         6,
         "s3e: class path entry app.jar cannot be read: Permission denied\ns3e: class path entry "
         "classes cannot be read: Permission denied\n",
         {},
         0,
         false,
         {JarCopy("app.jar", 0), MadeFolder("classes", 0)},
         3,
         kAsNobody},
        // What the VM would block on for good, refused before it looks.
        {"ClassPathIsADevice",
         {"--classpath", "/dev/zero", LIB_RELEASE},
         8,
         "s3e: class path entry /dev/zero is not a regular file or a folder\n",
         {},
         0,
         false,
         {},
         1},
        {"ClassPathIsAFifo",
         {"--classpath", SAMPLE_JAR ":fifo", LIB_RELEASE},
         8,
         "s3e: class path entry fifo is not a regular file or a folder\n",
         {},
         0,
         false,
         {Fifo("fifo")},
         1},
        {"ClassFileIsAFifo",
         {"--quiet", "--classpath", "classes", LIB_RELEASE},
         8,
         "s3e: class file classes/ZarvoMediationExtension.class on the class path is not a "
         "regular file\n",
         {},
         0,
         false,
         {MadeFolder("classes"), Fifo("classes/ZarvoMediationExtension.class")},
         1},
        // The library: what dlopen cannot be given is refused first; the rest is dlopen's.
        {"LibraryCutShortInItsFirstSegment",
         {"./cut.so"},
         3,
         "cannot load ./cut.so: it is cut short: its LOAD segment at offset 0x0 (",
         {},
         0,
         false,
         {LibraryCopy("cut.so", 1000)},
         1},
        {"LibraryCutShortInALaterSegment",
         {"./cut.so"},
         3,
         "runs past the end of the file (3000 bytes)\n",
         {},
         0,
         false,
         {LibraryCopy("cut.so", 3000)},
         1},
        {"LibraryCutShortInItsProgramHeaders",
         {"./cut.so"},
         3,
         "cannot load ./cut.so: its program headers run past the end of the file (e_phoff 0x40, "
         "e_phnum 9 of 56 bytes; the file has 100 bytes)\n",
         {},
         0,
         false,
         {LibraryCopy("cut.so", 100)},
         1},
        {"LibraryCutShortInItsElfHeaderIsLeftToDlopen",
         {"./cut.so"},
         3,
         "cannot load ./cut.so: ./cut.so: file too short\n",
         {},
         0,
         false,
         {LibraryCopy("cut.so", 40)},
         1},
        // Program headers glibc's dlopen trusts and crashes on.
        {"LibraryProgramHeadersPastTheEnd",
         {"./bad.so"},
         3,
         "cannot load ./bad.so: its program headers run past the end of the file (e_phoff 0x40, "
         "e_phnum 65535 of 56 bytes",
         {},
         0,
         false,
         {EditedLibrary("bad.so", HeadersPastTheEnd)},
         1},
        {"LibraryDynamicOutsideTheLoads",
         {"./bad.so"},
         3,
         "cannot load ./bad.so: its DYNAMIC segment lies outside every LOAD segment (p_vaddr "
         "0x7ffffff0, p_memsz 0x",
         {},
         0,
         false,
         {EditedLibrary("bad.so", DynamicOutsideTheLoads)},
         1},
        {"LibraryFirstLoadRetyped",
         {"./bad.so"},
         3,
         "cannot load ./bad.so: its lowest LOAD segment does not map the start of the file "
         "(p_vaddr 0x",
         {},
         0,
         false,
         {EditedLibrary("bad.so", FirstLoadRetyped)},
         1},
        {"LibraryWithNoLoad",
         {"./bad.so"},
         3,
         "cannot load ./bad.so: it has no LOAD segment (no program header of p_type PT_LOAD)\n",
         {},
         0,
         false,
         {EditedLibrary("bad.so", NoLoad)},
         1},
        {"LibraryForAnotherMachine",
         {"./bad.so"},
         3,
         "cannot load ./bad.so: it is built for another machine (e_machine ",
         {},
         0,
         false,
         {EditedLibrary("bad.so", AnotherMachine)},
         1},
        {"LibraryIsAFifo",
         {"./f.so"},
         3,
         "cannot load ./f.so: not a regular file\n",
         {},
         0,
         false,
         {Fifo("f.so")},
         1},
        {"LibraryIsADevice", {"/dev/null"}, 3, "cannot load /dev/null: not a regular file\n"},
        {"LibraryIsAFolder",
         {FIXTURES "/absent"},
         3,
         "cannot load " FIXTURES "/absent: " FIXTURES "/absent: cannot read file data: Is a "
         "directory"},
        // The trace file: opened without blocking, and never one of the run's inputs.
        {"TraceFileIsAFifoWithNoReader",
         {"--trace-file", "trace", LIB_RELEASE},
         8,
         "s3e: cannot open trace file trace: it is a FIFO with no reader\n",
         {},
         0,
         false,
         {Fifo("trace")},
         1},
        {"TraceFileIsAPipeWithAReader",
         {"--classpath", SAMPLE_JAR, LIB_DEBUG},
         0,
         "ZARVOMEDIATIONEXTENSION: ZARVOMEDIATIONEXTENSION init success\n",
         {},
         0,
         false,
         {},
         1,
         "\"$0\" --trace-file >(cat >&2) \"$@\"; status=$?; wait $!; exit $status"},
        {"TraceFileIsTheLibrary",
         {"--classpath", SAMPLE_JAR, "--trace-file", "x.so", "./x.so"},
         8,
         "cannot use trace file x.so: it is the library, which it would overwrite\n",
         {},
         0,
         false,
         {LibraryCopy("x.so")},
         1},
        {"TraceFileIsTheConfiguration",
         {"--config", "s3e.cfg", "--trace-file", "./s3e.cfg", LIB_RELEASE},
         8,
         "cannot use trace file ./s3e.cfg: it is the configuration file, which it would "
         "overwrite\n",
         {},
         0,
         false,
         {Text("s3e.cfg")},
         1},
        // The application's classes: no entry, nor a class file below a folder entry.
        {"TraceFileIsAClassPathJar",
         {"--classpath", "app.jar", "--trace-file", "app.jar", LIB_DEBUG},
         8,
         "exthost: cannot use trace file app.jar: it is a class path entry, which it would "
         "overwrite\n",
         {},
         0,
         false,
         {JarCopy("app.jar")},
         1},
        {"TraceFileIsAClassPathJarByAnotherPath",
         {"--classpath", "app.jar", "--trace-file", "./app.jar", LIB_DEBUG},
         8,
         "exthost: cannot use trace file ./app.jar: it is a class path entry",
         {},
         0,
         false,
         {JarCopy("app.jar")},
         1},
        {"TraceFileIsASymlinkToAClassPathJar",
         {"--classpath", SAMPLE_JAR ":app.jar", "--trace-file", "link.jar", LIB_DEBUG},
         8,
         "exthost: cannot use trace file link.jar: it is a class path entry",
         {},
         0,
         false,
         {JarCopy("app.jar"), Symlink("link.jar", "app.jar")},
         1},
        {"TraceFileIsAHardLinkToAClassPathJar",
         {"--classpath", "app.jar", "--trace-file", "hard.jar", LIB_DEBUG},
         8,
         "exthost: cannot use trace file hard.jar: it is a class path entry",
         {},
         0,
         false,
         {JarCopy("app.jar"), HardLink("hard.jar", "app.jar")},
         1},
        {"TraceFileIsAClassFileOnTheClassPath",
         {"--classpath", "classes", "--trace-file", "classes/ZarvoMediationExtension.class",
          LIB_DEBUG},
         8,
         "exthost: cannot use trace file classes/ZarvoMediationExtension.class: it is a class "
         "file on the class path, which it would overwrite\n",
         {},
         0,
         false,
         {MadeFolder("classes"), Text("classes/ZarvoMediationExtension.class")},
         1},
        {"TraceFileIsAClassFileOfAPackage",
         {"--classpath", SAMPLE_JAR ":.", "--trace-file", "./a/b/C.class", LIB_DEBUG},
         8,
         "it is a class file on the class path, which it would overwrite\n",
         {},
         0,
         false,
         {MadeFolder("a"), MadeFolder("a/b"), Text("a/b/C.class")},
         1},
        {"TraceFileInAClassPathFolderIsFine",
         {"--quiet", "--classpath", ".:app.jar", "--trace-file", "trace.txt", LIB_DEBUG},
         0,
         "",
         {},
         0,
         false,
         {JarCopy("app.jar")},
         0},
        {"ConfigIsBinary",
         {"--config", LIB_RELEASE, LIB_RELEASE},
         8,
         "cannot read configuration '" LIB_RELEASE "': not a text file (it holds a NUL byte)\n",
         {},
         0,
         false,
         {},
         1},
        // The host's own classes.
        {"HostJarMissing",
         {"--classpath", SAMPLE_JAR, "--host-jar", "/nonexistent/host.jar", LIB_RELEASE},
         7,
         "exthost: cannot read host jar '/nonexistent/host.jar': No such file or directory\n",
         {},
         0,
         false,
         {},
         1},
        {"HostJarLacksTheHostClasses",
         {"--classpath", SAMPLE_JAR, "--host-jar", SAMPLE_JAR, LIB_RELEASE},
         7,
         "s3e: loading the OS thread class S3eHostOsThread failed: "
         "java.lang.ClassNotFoundException: S3eHostOsThread\n",
         {},
         0,
         false,
         {},
         1},
        // What --help and --version print is their output: lost, it is a failure too.
        {"VersionToAFullDisk",
         {"--version"},
         10,
         "exthost: cannot write standard output: No space left on device\n",
         StdoutTo("/dev/full"),
         0,
         false,
         {},
         1},
        {"HelpToAFullDisk",
         {"--help"},
         10,
         "exthost: cannot write standard output: No space left on device\n",
         StdoutTo("/dev/full"),
         0,
         false,
         {},
         1},
        // A closed standard descriptor: no file opened later may take its number.
        {"VersionWithNoStdout",
         {"--version"},
         10,
         "exthost: cannot write standard output: it is closed\n",
         StdoutClosed(),
         0,
         false,
         {},
         1},
        {"NoStdoutWithATraceFile",
         {"--classpath", SAMPLE_JAR, "--trace-file", "trace.txt", LIB_DEBUG},
         10,
         "exthost: cannot write standard output: it is closed\n",
         StdoutClosed(),
         0,
         false,
         {},
         1},
        // What the run says on stderr is shown by cat: none of it may land in the trace file.
        {"NoStderrWithATraceFile",
         {"--classpath", "/nonexistent/app.jar", "--trace-file", "trace.txt", LIB_RELEASE},
         6,
         "",
         {},
         0,
         false,
         {},
         0,
         "\"$0\" \"$@\" 2>&-; status=$?; cat trace.txt >&2; exit $status"},
    };
}

void PrintTo(const BadInputCase& c, std::ostream* os) {
    *os << c.name;
}

int CountFiles(const std::string& pattern) {
    glob_t found;
    int n = glob(pattern.c_str(), 0, nullptr, &found) == 0 ? static_cast<int>(found.gl_pathc) : 0;
    globfree(&found);
    return n;
}

class BadInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(BadInput, GivesItsMessageAndStatus) {
    const BadInputCase& c = GetParam();
    // A folder of its own, where a crashing VM would leave its hs_err file.
    ChildOptions child = c.child;
    char folder[] = "/tmp/zarvo-cwd-XXXXXX";
    if (child.cwd.empty()) {
        child.cwd = mkdtemp(folder);
        chmod(folder, 0755);  // a row may run as another user
    }
    Args args = c.args;
    const char* shell = c.throughHead ? "\"$0\" \"$@\" | head -1; exit ${PIPESTATUS[0]}" : c.shell;
    if (shell != nullptr) {
        args.insert(args.begin(), {"/bin/bash", "-c", shell, EXTHOST});
    } else {
        args.insert(args.begin(), EXTHOST);
    }
    std::vector<std::pair<std::string, long>> copies;
    for (const MadeFile& f : c.made) {
        std::string path = child.cwd + "/" + f.name;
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
            std::string bytes = f.kind == MadeFile::kText      ? "; made by the test\n"
                                : f.kind == MadeFile::kJarCopy ? Read(Fixture("quiet"))
                                                               : Read(LIB_RELEASE);
            if (f.bytes >= 0) bytes.resize(static_cast<size_t>(f.bytes));
            if (f.edit != nullptr) f.edit(bytes);
            std::ofstream(path, std::ios::binary) << bytes;
            copies.emplace_back(path, bytes.size());
        }
        if (f.mode >= 0) {
            ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(f.mode)), 0) << path;
        }
    }
    ChildResult r = RunChild(args, child);
    EXPECT_EQ(r.signal, c.signal);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err.substr(0, 2000);
    if (*c.message == '\0') {
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err.substr(0, 2000);
    }
    if (c.exitCode != 0) {
        EXPECT_EQ(r.out.find("summary:"), std::string::npos) << r.out;
    }
    EXPECT_EQ(r.out.find("Error occurred"), std::string::npos) << r.out;  // the VM's, on stderr
    if (c.throughHead) {
        EXPECT_EQ(Count(r.out, "\n"), 1) << r.out;
    }
    if (c.lines >= 0) {
        EXPECT_EQ(Count(r.err, "\n"), c.lines) << r.err.substr(0, 2000);
    }
    for (const auto& [path, size] : copies) {
        struct stat st;
        EXPECT_TRUE(stat(path.c_str(), &st) == 0 && st.st_size == size)
            << path << " was written to";
    }
    EXPECT_EQ(CountFiles(child.cwd + "/hs_err_pid*.log"), 0);
    if (child.cwd == folder) {
        std::system(("chmod -R u+rwX '" + child.cwd + "'; rm -rf '" + child.cwd + "'").c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInput, ::testing::ValuesIn(BadInputs()),
                         [](const auto& info) { return Sanitised(info.param.name); });

}  // namespace

// ---- Local references: the device's table on the application thread ---------------------

struct LocalRefCase {
    const char* name;
    Args args;
    int exitCode;
    int reports;                       // "left a local reference" lines
    std::vector<std::string> says;     // on stderr
    int refusals = 0;                  // deletes refused as a device refuses them
    std::vector<std::string> never{};  // not on stderr
    const char* traced = nullptr;      // the whole trace file, when given --trace-file
};

void PrintTo(const LocalRefCase& c, std::ostream* os) {
    *os << c.name;
}

class LocalRefs : public ::testing::TestWithParam<LocalRefCase> {};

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
    if (c.exitCode != 0) {
        EXPECT_EQ(r.out.find("summary:"), std::string::npos);
    }
    if (c.traced != nullptr) {
        EXPECT_EQ(Read(trace), c.traced);
        unlink(trace.c_str());
    }
}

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

    long refsFirst = -1, refsLast = -1, rssFirst = -1, rssLast = -1;
    size_t at = r.out.find("memory: ");
    ASSERT_NE(at, std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at,
                          "memory: global refs %ld after the first cycle, %ld after the last; "
                          "resident %ld KiB after the first cycle, %ld KiB after the last",
                          &refsFirst, &refsLast, &rssFirst, &rssLast),
              4)
        << r.out;
    std::printf("global refs %ld -> %ld, resident %ld KiB -> %ld KiB\n", refsFirst, refsLast,
                rssFirst, rssLast);
    EXPECT_EQ(refsLast, refsFirst);  // exactly: one object per cycle, released each time
    EXPECT_GE(refsFirst, 0);
    // The VM's own caches (compiled code, stack traces) grow a little; a leak per call would not.
    EXPECT_LT(rssLast - rssFirst, 48 * 1024);
}

INSTANTIATE_TEST_SUITE_P(EachConfiguration, Soak, ::testing::ValuesIn(kLibraries),
                         [](const auto& info) { return std::string(info.param.name); });
