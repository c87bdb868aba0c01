// The host functions the debug facility calls, capturing what it hands over, for the fuzz
// targets.
#ifndef ZARVO_FUZZ_HOST_H
#define ZARVO_FUZZ_HOST_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fuzzhost {

extern int64_t utc;                     // what s3eTimerGetUTC answers
extern std::vector<std::string> lines;  // s3eDebugTraceLine
extern std::vector<std::string> shown;  // s3eDebugAssertShow and s3eDebugErrorShow
extern int answer;                      // the host's answer to asserts
extern std::map<std::pair<std::string, std::string>, int> config;  // (group, key) -> value
extern long configReads;                                           // s3eConfigGetInt calls

}  // namespace fuzzhost

// Aborts with a message: the fuzzer reports the input that got here.
#define FUZZ_CHECK(cond)                                                             \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            abort();                                                                 \
        }                                                                            \
    } while (0)

#endif
