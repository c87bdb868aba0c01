/*
 * What the host runtime exports for its tests and fuzzers only: its inner counts, and the
 * configuration reader fed from memory. No program that plays the application needs these.
 */
#ifndef S3E_HOST_RUNTIME_TESTING_H
#define S3E_HOST_RUNTIME_TESTING_H

#include "host_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Live local references of the calling thread when it is tracked (the application thread);
 * else -1. */
S3E_HOST_EXPORT long s3eHostLiveLocalRefs(void);

/* Number of OS-thread hand-offs served so far. */
S3E_HOST_EXPORT long s3eHostOsThreadCalls(void);

/* s3eHostConfigLoadFile's reader on text in memory; sourceName names it in reports. */
S3E_HOST_EXPORT int s3eHostConfigLoadText(const char* text, unsigned long length,
                                          const char* sourceName);

#ifdef __cplusplus
}
#endif

#endif /* S3E_HOST_RUNTIME_TESTING_H */
