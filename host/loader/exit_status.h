// How an exthost run ends: each status and the words --help gives it.
#ifndef EXTHOST_EXIT_STATUS_H
#define EXTHOST_EXIT_STATUS_H

namespace exthost {

enum Exit {
    kOk = 0,
    kUsage = 2,
    kNoLibrary = 3,
    kNoRegisterExt = 4,
    kNothingRegistered = 5,
    kInitFailed = 6,
    kHostFailed = 7,
    kBadFile = 8,
    kLocalRefOverflow = 9,
    kOutputFailed = 10,
};

struct ExitMeaning {
    Exit status;
    const char* text;
};

// In the order --help lists them.
inline constexpr ExitMeaning kExitMeanings[] = {
    {kOk, "success"},
    {kUsage, "usage: an argument is wrong"},
    {kNoLibrary, "library cannot be loaded"},
    {kNoRegisterExt, "no usable RegisterExt"},
    {kNothingRegistered, "nothing registered"},
    {kInitFailed, "initialisation failed"},
    {kHostFailed, "host runtime did not start"},
    {kBadFile, "--config, --trace-file or the class path unusable"},
    {kLocalRefOverflow, "local reference table overflow"},
    {kOutputFailed, "output cannot be written"},
};

}  // namespace exthost

#endif
