// What the command line asks of a run.
#ifndef EXTHOST_ARGS_H
#define EXTHOST_ARGS_H

#include <optional>
#include <string>
#include <vector>

#include "host_runtime.h"

#ifndef EXTHOST_DEFAULT_HOST_JAR
#define EXTHOST_DEFAULT_HOST_JAR ""
#endif

namespace exthost {

struct Args {
    std::string library;  // as given; LibraryPath() makes it a path
    std::string classPath;
    std::optional<std::string> config;
    std::optional<std::string> traceFile;
    std::string hostJar = EXTHOST_DEFAULT_HOST_JAR;
    long calls = 1;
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
