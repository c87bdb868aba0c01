// The host runtime played by the unit tests: every s3e function the library imports, recording
// its calls. The OS-thread hand-off runs on a real second thread whose JNI environment is the
// fake VM's "os" one.
#ifndef ZARVO_TESTS_FAKE_HOST_H
#define ZARVO_TESTS_FAKE_HOST_H

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "s3e_host.h"

namespace fake {

class Jvm;

struct Registration {
    std::string name;
    std::vector<void*> funcs;  // copied during the call, as a host must
    int funcsSize = 0;
    std::vector<int> flags;
    s3eEdkInitFunc init = nullptr;
    s3eEdkTerminateFunc terminate = nullptr;
    int reserved = -1;
};

struct Host {
    Jvm* jvm = nullptr;  // handed out by s3eEdkJNIGetVM; its log also gets the host calls

    std::vector<Registration> registrations;

    std::map<std::pair<std::string, std::string>, int> config;  // (group, key) -> value
    std::vector<std::string> configReads;                       // "group/key"

    std::vector<std::string> traceLines;
    std::deque<int64_t> utc;  // successive s3eTimerGetUTC values; 0 once used up
    int assertAnswer = S3E_DEBUG_ANSWER_CONTINUE;
    std::vector<std::pair<int, std::string>> assertShows;
    int debuggerPresent = 0;
    int errorAnswer = 0;
    std::vector<std::pair<int, std::string>> errorShows;
    std::vector<std::pair<int, int>> setIntCalls;
    s3eResult setIntResult = S3E_RESULT_SUCCESS;
    std::vector<std::string> errorStrings;
    s3eResult errorStringResult = S3E_RESULT_SUCCESS;
    int runOnOsCalls = 0;
    std::vector<std::vector<void*>> runOnOsArgs;
    std::vector<std::pair<s3eEdkThreadFunc, std::vector<void*>>> asyncCalls;
    s3eResult asyncResult = S3E_RESULT_SUCCESS;
};

// The one host of the test process, reset by ResetHost().
Host& host();
void ResetHost();

}  // namespace fake

#endif
