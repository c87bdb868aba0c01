/*
 * Answers host calls from plain globals that a fuzz target sets before a run and inspects after
 * it. The timer and the configuration read from them, while trace lines and shown texts are
 * appended to them. Nothing here empties the vectors, so a target must clear the one it counts
 * before it handles an input.
 */
#include "fuzz_host.h"

#include "s3e_host.h"

namespace fuzzhost {
int64_t utc = 0;
std::vector<std::string> lines;
std::vector<std::string> shown;
int answer = 0;
std::map<std::pair<std::string, std::string>, int> config;
long configReads = 0;
}  // namespace fuzzhost

extern "C" {
s3eResult s3eEdkRegister(const char*, void**, int, const int*, s3eEdkInitFunc, s3eEdkTerminateFunc,
                         int) {
    return S3E_RESULT_SUCCESS;
}
void* s3eEdkJNIGetVM(void) {
    return nullptr;
}
void* s3eEdkThreadRunOnOSV(s3eEdkThreadFunc, int, va_list) {
    return nullptr;
}
s3eResult s3eEdkThreadRunOnOSAsyncV(s3eEdkThreadFunc, int, va_list) {
    return S3E_RESULT_ERROR;
}
s3eResult s3eEdkErrorSetStringV(const char*, va_list) {
    return S3E_RESULT_SUCCESS;
}
s3eResult s3eConfigGetInt(const char* group, const char* key, int* value) {
    fuzzhost::configReads++;
    // Group and key must both match exactly. On a miss *value is left untouched.
    auto it = fuzzhost::config.find({group, key});
    if (it == fuzzhost::config.end()) return S3E_RESULT_ERROR;
    *value = it->second;
    return S3E_RESULT_SUCCESS;
}
s3eResult s3eDebugTraceLine(const char* line) {
    fuzzhost::lines.push_back(line);
    return S3E_RESULT_SUCCESS;
}
int s3eDebugAssertShow(int, const char* text) {
    // Asserts and errors go into the same vector, in the order they were shown.
    fuzzhost::shown.push_back(text);
    return fuzzhost::answer;
}
int s3eDebugIsDebuggerPresent(void) {
    return 0;
}
int s3eDebugErrorShow(int, const char* text) {
    fuzzhost::shown.push_back(text);
    return 0;
}
s3eResult s3eDebugSetInt(int, int) {
    return S3E_RESULT_SUCCESS;
}
int64_t s3eTimerGetUTC(void) {
    return fuzzhost::utc;
}
}
