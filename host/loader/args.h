// What the command line asks of a run.
#ifndef EXTHOST_ARGS_H
#define EXTHOST_ARGS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host_runtime.h"

#ifndef EXTHOST_DEFAULT_HOST_JAR
#define EXTHOST_DEFAULT_HOST_JAR ""
#endif

namespace exthost {

// The word arguments a call passes: as many as both x86_64 and 32-bit ARM pass in registers.
constexpr int kMaxCallArgs = 4;

// One --arg: a number, or a string the call is given a pointer to.
struct CallArg {
    bool isString = false;
    uint64_t word = 0;   // the number, as a word of the host
    std::string string;  // isString: the text after "str:"
};

struct Args {
    std::string library;  // as given; LibraryPath() makes it a path
    std::string classPath;
    std::optional<std::string> config;
    std::optional<std::string> traceFile;
    std::string hostJar = EXTHOST_DEFAULT_HOST_JAR;
    std::optional<long> function;  // none: function 0, or every one with allFunctions
    bool allFunctions = false;
    std::vector<CallArg> callArgs;
    long calls = 1;  // of each function called
    long cycles = 1;
    bool countRefs = false;
    long localRefLimit = S3E_HOST_DEVICE_LOCAL_REF_LIMIT;
    s3eHostAssertAnswer assertAnswer = S3E_HOST_ASSERT_CONTINUE;
    bool checkJni = false;
    bool quiet = false;
    std::vector<std::string> vmOptions;
    std::vector<std::string> probeClasses;
};

}  // namespace exthost

#endif
