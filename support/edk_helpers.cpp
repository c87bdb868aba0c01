/*
 * Each function gathers its variable arguments into a va_list, passes that to the matching host
 * call and returns the call's result.
 */
#include "edk_helpers.h"

#include <stdarg.h>

s3eResult s3eEdkErrorSetString(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    s3eResult result = s3eEdkErrorSetStringV(fmt, args);
    va_end(args);
    return result;
}

void* s3eEdkThreadRunOnOS(s3eEdkThreadFunc func, int argc, ...) {
    va_list args;
    va_start(args, argc);
    void* result = s3eEdkThreadRunOnOSV(func, argc, args);
    va_end(args);
    return result;
}

s3eResult s3eEdkThreadRunOnOSAsync(s3eEdkThreadFunc func, int argc, ...) {
    va_list args;
    va_start(args, argc);
    // The list ends right after this call, so the arguments must be read before it returns.
    s3eResult result = s3eEdkThreadRunOnOSAsyncV(func, argc, args);
    va_end(args);
    return result;
}
