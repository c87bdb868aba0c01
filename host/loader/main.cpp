// exthost: plays the application. Starts the host runtime on the Java VM, loads an extension
// library, registers it, and drives its lifecycle on the application thread.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app.h"
#include "args.h"
#include "elf_precheck.h"
#include "exit_status.h"
#include "host_runtime.h"
#include "inputs.h"
#include "numbers.h"
#include "output.h"

#ifndef ZARVO_VERSION
#define ZARVO_VERSION "unknown"
#endif

namespace exthost {
namespace {

// The # operator does not expand its operand, so a macro goes through EXTHOST_STRING_OF first.
// EXTHOST_STRING alone would yield the macro's name instead of its value.
#define EXTHOST_STRING(x) #x
#define EXTHOST_STRING_OF(macro) EXTHOST_STRING(macro)
// A string literal, so that it joins the neighbouring literals in the help of --local-ref-limit at
// compile time.
#define DEVICE_LOCAL_REF_LIMIT EXTHOST_STRING_OF(S3E_HOST_DEVICE_LOCAL_REF_LIMIT)

// A count as the user wrote it: digits only, within range; "" or why it is refused.
std::string ParseCount(const char* option, const char* text, NumberRange range, long* out,
                       const char* what = "a count") {
    Number n;
    // The ranges passed here start at 0 or above, so ParseNumber refuses a '-' and the magnitude
    // alone is the count. A refused text leaves *out, and so the default, as it was.
    if (ParseNumber(text, range, &n)) {
        *out = static_cast<long>(n.magnitude);
        return "";
    }
    // For "--cycles 0" this gives "--cycles takes a count from 1 to 1000000, not '0'". Format cuts
    // the message at 255 characters.
    return Format("%s takes %s from %s to %s, not '%s'", option, what, ToText(range.min).c_str(),
                  ToText(range.max).c_str(), text);
}

// One argument of the calls: "str:TEXT" or a whole number that fits a word.
std::string ParseCallArg(Args& args, const char* text) {
    // Tested before the text is parsed, so one argument too many is refused for its position,
    // however well formed it is.
    if (args.callArgs.size() >= static_cast<size_t>(kMaxCallArgs)) {
        return Format("--arg given a %dth time ('%s'): a call passes at most %d arguments",
                      kMaxCallArgs + 1, text, kMaxCallArgs);
    }
    CallArg arg;
    constexpr char kString[] = "str:";
    Number n;
    // sizeof counts the NUL, hence the - 1: four characters are compared and then skipped. As the
    // prefix is tested first, "str:42" is the text "42", and "str:" alone passes an empty string.
    if (std::strncmp(text, kString, sizeof kString - 1) == 0) {
        arg.isString = true;
        arg.string = text + sizeof kString - 1;
    } else if (ParseNumber(text, kWordRange, &n)) {
        // On a 64-bit machine -7 becomes 2^64 - 7, its two's complement. The range spans both
        // readings of a word, so -1 and 18446744073709551615 give the same bits.
        arg.word = AsWord(n, kWordBits);
    } else {
        return Format("--arg takes a whole number from %s to %s or str:TEXT, not '%s'",
                      ToText(kWordRange.min).c_str(), ToText(kWordRange.max).c_str(), text);
    }
    args.callArgs.push_back(arg);
    return "";
}

// Only an exact, lower-case match is taken; otherwise *out keeps the value it had.
std::string ParseAssertAnswer(const char* text, s3eHostAssertAnswer* out) {
    const std::pair<const char*, s3eHostAssertAnswer> answers[] = {
        {"continue", S3E_HOST_ASSERT_CONTINUE},
        {"stop", S3E_HOST_ASSERT_STOP},
        {"ignore", S3E_HOST_ASSERT_IGNORE},
        {"ask", S3E_HOST_ASSERT_ASK},
    };
    for (const auto& [name, answer] : answers) {
        if (std::strcmp(text, name) == 0) {
            *out = answer;
            return "";
        }
    }
    return std::string("--assert-answer takes continue, stop, ignore or ask, not '") + text + "'";
}

// Declared ahead because the table's setters call them, while the usage itself walks the table.
[[noreturn]] void PrintUsageAndExit();
[[noreturn]] void PrintVersionAndExit();

// A std::string rather than "", because the setters that return it deduce their return type from
// it. A literal would make that const char*, and the lambda would no longer convert to the type of
// Option::set.
const std::string kTaken;  // what a setter returns for a value it takes

// One row drives both the parser and the usage, so a new option needs nothing but a row in
// kOptions. The setters are plain function pointers, so their lambdas can capture nothing.
struct Option {
    const char* name;
    // Also decides the parsing: ParseArgs consumes the next argument only when this is not null.
    const char* value;  // what it takes, as the usage names it; null: a switch
    const char* help;   // '\n' goes on to the next line of the usage
    // Takes the value (null for a switch) into args: "" or why it is refused.
    std::string (*set)(Args& args, const char* value);
};

const Option kOptions[] = {
    {"--classpath", "DIR|JAR[:...]", "the application's Java classes",
     [](Args& a, const char* v) {
         a.classPath = v;
         return kTaken;
     }},
    {"--config", "FILE", "host configuration ([group] and key=value lines)",
     [](Args& a, const char* v) {
         // A plain assignment, so an option given twice keeps its last value; --arg, --vm-option
         // and --probe-class append instead.
         a.config = v;
         return kTaken;
     }},
    {"--function", "N", "call function N of the table (default 0)",
     [](Args& a, const char* v) {
         // Parsed into a local so that args.function is set only once the value is accepted.
         // ParseArgs later tests it to see whether the option clashes with --all-functions.
         long index = 0;
         std::string why = ParseCount("--function", v, kFunctionRange, &index, "an index");
         if (why.empty()) a.function = index;
         return why;
     }},
    {"--all-functions", nullptr, "call each function of the table in turn",
     [](Args& a, const char*) {
         a.allFunctions = true;
         return kTaken;
     }},
    {"--arg", "VALUE",
     "an argument of each call, in order (up to 4): a\n"
     "whole number (42, -7; a pointer as a number) or\n"
     "str:TEXT, a pointer to TEXT, NUL-terminated.\n"
     "Each call passes 4 words in registers, 0 for\n"
     "those not given; the summary prints the word\n"
     "returned. Serves integer and pointer parameters\n"
     "and results (x86_64; 32-bit ARM: not 64-bit\n"
     "integers, which take two registers); no floating\n"
     "point, no structs",
     [](Args& a, const char* v) { return ParseCallArg(a, v); }},
    {"--calls", "N", "calls of each function called (default 1)",
     [](Args& a, const char* v) { return ParseCount("--calls", v, kCallsRange, &a.calls); }},
    {"--cycles", "N", "initialise, call and terminate N times (default 1)",
     [](Args& a, const char* v) { return ParseCount("--cycles", v, kCyclesRange, &a.cycles); }},
    {"--count-refs", nullptr,
     "report the VM's live global references and the\n"
     "resident size after the first and the last cycle",
     [](Args& a, const char*) {
         a.countRefs = true;
         return kTaken;
     }},
    {"--local-ref-limit", "N",
     "live local references allowed on the application\n"
     "thread (default " DEVICE_LOCAL_REF_LIMIT ", as on a device); the run\n"
     "stops past it. 0: no stop. Each one an entry\n"
     "point leaves is reported, the first " DEVICE_LOCAL_REF_LIMIT " in full,\n"
     "then one line says the rest are left out.",
     [](Args& a, const char* v) {
         return ParseCount("--local-ref-limit", v, kLocalRefLimitRange, &a.localRefLimit);
     }},
    {"--trace-file", "FILE", "trace output (default: stderr)",
     [](Args& a, const char* v) {
         a.traceFile = v;
         return kTaken;
     }},
    {"--assert-answer", "continue|stop|ignore|ask",
     "what an assert is answered (default continue);\n"
     "ask: on the terminal, continue when there is none",
     [](Args& a, const char* v) { return ParseAssertAnswer(v, &a.assertAnswer); }},
    {"--check-jni", nullptr, "run the VM with -Xcheck:jni",
     [](Args& a, const char*) {
         a.checkJni = true;
         return kTaken;
     }},
    {"--vm-option", "OPTION", "a further VM option (repeatable)",
     [](Args& a, const char* v) {
         a.vmOptions.push_back(v);
         return kTaken;
     }},
    {"--host-jar", "JAR", "the host's own classes",
     [](Args& a, const char* v) {
         a.hostJar = v;
         return kTaken;
     }},
    {"--probe-class", "NAME",
     "look NAME up on the application and OS\n"
     "threads (com.example.Name or com/example/Name)",
     [](Args& a, const char* v) {
         a.probeClasses.push_back(v);
         return kTaken;
     }},
    {"--quiet", nullptr,
     "exthost prints only its results (probes, the\n"
     "summary); what the extension and its Java\n"
     "classes print is theirs and is left as it is",
     [](Args& a, const char*) {
         a.quiet = true;
         return kTaken;
     }},
    {"--version", nullptr, "print the version and exit",
     [](Args&, const char*) -> std::string { PrintVersionAndExit(); }},
    {"--help", nullptr, "print this help and exit",
     [](Args&, const char*) -> std::string { PrintUsageAndExit(); }},
};

// One entry of the usage: its name column, then its help, a line at a time.
void PrintUsageEntry(const std::string& left, const char* help) {
    constexpr int kNameColumn = 26;
    std::printf("  %-*s", kNameColumn, left.c_str());
    // A name wider than the column takes a line of its own: "--assert-answer
    // continue|stop|ignore|ask" is 40 characters, so its help starts on the next line. One of
    // exactly 26 stays, as a space is printed before the help.
    if (left.size() > kNameColumn) std::printf("\n  %-*s", kNameColumn, "");
    for (const char* line = help; *line != '\0';) {
        size_t length = std::strcspn(line, "\n");
        std::printf(" %.*s\n", static_cast<int>(length), line);
        line += length;
        // The step past '\n' happens only when there is one, so at the end of the text line stays
        // on the NUL and the loop stops. The indent is printed only if more text follows, so a
        // trailing '\n' leaves no blank column.
        if (*line == '\n' && *++line != '\0') std::printf("  %-*s", kNameColumn, "");
    }
}

// Runs from inside ParseArgs, as soon as --help is reached. A mistake before it on the command
// line is reported instead, and what comes after it is not looked at.
void PrintUsageAndExit() {
    std::printf("usage: exthost [options] LIBRARY.so\n");
    PrintUsageEntry("LIBRARY.so", "a path; a bare name is the file in the current\nfolder");
    for (const Option& o : kOptions) {
        PrintUsageEntry(o.value != nullptr ? std::string(o.name) + " " + o.value : o.name, o.help);
    }
    std::printf("exit status:\n");
    for (const ExitMeaning& e : kExitMeanings) std::printf("  %d  %s\n", e.status, e.text);
    ExitOnceWritten();
}

void PrintVersionAndExit() {
    // Plain printf is enough here: ExitOnceWritten checks the stream itself for a failed write.
    std::printf("exthost %s\n", ZARVO_VERSION);
    ExitOnceWritten();
}

// Names match whole, with no abbreviation and no "--name=value" form: "--calls=3" is an unknown
// option.
const Option* FindOption(const std::string& name) {
    for (const Option& o : kOptions) {
        if (name == o.name) return &o;
    }
    return nullptr;
}

// The command line into args: "" or what is wrong with it. --help and --version end the run.
std::string ParseArgs(int argc, char** argv, Args* args) {
    for (int i = 1; i < argc; i++) {
        std::string arg = std::strcmp(argv[i], "-h") == 0 ? "--help" : argv[i];
        const Option* option = FindOption(arg);
        if (option == nullptr) {
            // Anything else that starts with '-' counts as a mistyped option, so a library with
            // such a name has to be given with a folder, as in "./-x.so".
            if (!arg.empty() && arg[0] == '-') return "unknown option " + arg;
            if (!args->library.empty()) return "one library at a time (" + arg + ")";
            args->library = arg;
            continue;
        }
        const char* value = nullptr;
        if (option->value != nullptr) {
            if (i + 1 >= argc) return arg + " needs a value";
            // The next argument is taken whatever it looks like, which "--arg -7" depends on. It
            // also means that "--config --quiet" names a file called --quiet.
            value = argv[++i];
        }
        std::string why = option->set(*args, value);
        if (!why.empty()) return why;
    }
    // Checked after the loop, so the order of the two options makes no difference.
    if (args->function && args->allFunctions) {
        return "--function and --all-functions exclude each other";
    }
    if (args->library.empty()) return "no extension library given";
    return "";
}

// dlopen, then RegisterExt, which must be a function of the library.
Exit LoadExtension(const Args& args, const std::string& path, void (**registerExt)()) {
    // RTLD_NOW resolves the library's functions here, so a missing one is reported by dlerror
    // instead of ending the run in the middle of a call. The library's own constructors run now,
    // before the host is started.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return Fail(kNoLibrary, "cannot load %s: %s", args.library.c_str(), dlerror());
    }
    void* symbol = dlsym(library, "RegisterExt");
    // dlsym finds data symbols too, and calling one would crash, so the address must lie in code.
    if (symbol == nullptr || !s3eHostIsCode(symbol)) {
        dlclose(library);
        return Fail(
            kNoRegisterExt, "%s has no RegisterExt%s", args.library.c_str(),
            symbol != nullptr ? " function (the symbol is not in an executable segment)" : "");
    }
    *registerExt = reinterpret_cast<void (*)()>(symbol);
    // The handle is deliberately left open: *registerExt points into the library, which must stay
    // mapped while it is in use.
    return kOk;
}

// The options borrow their strings from args, which main keeps until the end of the run. The array
// of VM option pointers is local and is gone once this returns.
Exit StartHost(const Args& args) {
    std::vector<const char*> vmOptions;
    for (const std::string& o : args.vmOptions) vmOptions.push_back(o.c_str());
    // Cleared first, so a field not set below is zero or null.
    s3eHostOptions options = {};
    options.classPath = args.classPath.c_str();
    options.hostJar = args.hostJar.c_str();
    options.configFile = args.config ? args.config->c_str() : nullptr;
    options.traceFile = args.traceFile ? args.traceFile->c_str() : nullptr;
    options.assertAnswer = args.assertAnswer;
    options.checkJni = args.checkJni;
    options.vmOptions = vmOptions.data();
    options.vmOptionCount = static_cast<int>(vmOptions.size());
    options.countGlobalRefs = args.countRefs;
    options.localRefLimit = args.localRefLimit;
    // The device aborts the application; the run ends with a status of its own, the host's
    // outputs already flushed.
    options.localRefLimitPassed = [] {
        // _exit skips the flushing of stdio and the exit handlers, so text still buffered for
        // stdout would be lost without this.
        std::fflush(stdout);
        _exit(kLocalRefOverflow);
    };
    // The VM would end the process with a status of its own; the run's is ours.
    options.vmStartFailed = [] { _exit(kHostFailed); };
    int started = s3eHostStart(&options);
    // The runtime said why.
    if (started == S3E_HOST_START_TRACE_FILE || started == S3E_HOST_START_CLASS_PATH) {
        return kBadFile;
    }
    return started == 0 ? kOk : kHostFailed;
}

}  // namespace
}  // namespace exthost

int main(int argc, char** argv) {
    using namespace exthost;
    if (!StandardDescriptorsOpen()) return kOutputFailed;
    Args args;
    std::string wrong = ParseArgs(argc, argv, &args);
    // The message goes in as an argument, not as the format, because it quotes the user's text,
    // which may contain a '%'.
    if (!wrong.empty()) return Fail(kUsage, "%s. Try 'exthost --help'.", wrong.c_str());
    SetQuiet(args.quiet);
    std::string path = LibraryPath(args.library);
    void (*registerExt)() = nullptr;
    Exit status = CheckInputs(args, path);
    // The library is loaded before the host is started, so a bad one is refused without starting a
    // VM. Each step runs only if those before it gave kOk, and the first failure becomes the exit
    // status.
    if (status == kOk) status = LoadExtension(args, path, &registerExt);
    if (status == kOk) status = StartHost(args);
    if (status != kOk) return status;
    AppOutcome outcome = RunApplication(args, registerExt);
    // Must come before EndByClosedPipe, which does not return: the process ends there by SIGPIPE
    // and outcome.status is not used.
    s3eHostStop();
    if (outcome.readerGone) EndByClosedPipe();
    return outcome.status;
}
