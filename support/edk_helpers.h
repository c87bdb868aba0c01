// Variadic forms of the host calls that take a va_list.
#ifndef ZARVO_EDK_HELPERS_H
#define ZARVO_EDK_HELPERS_H

#include "s3e_host.h"

s3eResult s3eEdkErrorSetString(const char* fmt, ...);

// Runs func on the host's OS thread with argc pointer-sized arguments; waits for its result.
void* s3eEdkThreadRunOnOS(s3eEdkThreadFunc func, int argc, ...);

s3eResult s3eEdkThreadRunOnOSAsync(s3eEdkThreadFunc func, int argc, ...);

#endif
