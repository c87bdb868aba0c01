/*
 * The host runtime's services as extensions see them. The runtime is a C library
 * (libs3e_android) linked by name, so everything here has C linkage.
 *
 * These are our own declarations, written from the contracts the extension relies on;
 * any runtime that keeps them can host the extension.
 */
#ifndef S3E_HOST_H
#define S3E_HOST_H

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum s3eResult { S3E_RESULT_SUCCESS = 0, S3E_RESULT_ERROR = 1 } s3eResult;

/* A function run on the OS thread. It is declared without parameters; the host calls it with
 * as many pointer-sized arguments as its caller hands over. */
typedef void* (*s3eEdkThreadFunc)();

typedef s3eResult (*s3eEdkInitFunc)(void);
typedef void (*s3eEdkTerminateFunc)(void);

/* Message types for s3eDebugAssertShow / s3eDebugErrorShow. */
enum {
    S3E_DEBUG_MESSAGE_ERROR = 0,        /* error: one button */
    S3E_DEBUG_MESSAGE_ASSERT = 1,       /* assert: continue or stop */
    S3E_DEBUG_MESSAGE_ASSERT_IGNORE = 2 /* assert: continue, stop or ignore */
};

/* The user's answer to an assert. */
enum { S3E_DEBUG_ANSWER_CONTINUE = 0, S3E_DEBUG_ANSWER_STOP = 1, S3E_DEBUG_ANSWER_IGNORE = 2 };

/* s3eDebugSetInt property: host trace output on (1) or off (0). */
enum { S3E_DEBUG_TRACE_ENABLED = 0 };

/* Registers an extension. The table and the flags are read during the call only. */
s3eResult s3eEdkRegister(const char* name, void** funcPtrs, int funcPtrsSize, const int* flags,
                         s3eEdkInitFunc init, s3eEdkTerminateFunc terminate, int reserved);

/* The host's JavaVM*, on every thread. */
void* s3eEdkJNIGetVM(void);

/* Runs func on the OS thread with argc pointer-sized arguments taken from args, waits for it
 * and returns its result. */
void* s3eEdkThreadRunOnOSV(s3eEdkThreadFunc func, int argc, va_list args);

/* Queues func for the OS thread; the arguments are taken before it returns. */
s3eResult s3eEdkThreadRunOnOSAsyncV(s3eEdkThreadFunc func, int argc, va_list args);

/* Sets the extension's error text. */
s3eResult s3eEdkErrorSetStringV(const char* fmt, va_list args);

/* Reads an integer from the host configuration. On failure *value is left alone. */
s3eResult s3eConfigGetInt(const char* group, const char* key, int* value);

/* Writes one line to the host's trace output. */
s3eResult s3eDebugTraceLine(const char* line);

/* Shows an assert report; answers S3E_DEBUG_ANSWER_*, or any other value of the host's. */
int s3eDebugAssertShow(int type, const char* text);

/* Non-zero while a debugger is attached. */
int s3eDebugIsDebuggerPresent(void);

/* Shows an error text. */
int s3eDebugErrorShow(int type, const char* text);

/* Sets a debug property (S3E_DEBUG_TRACE_ENABLED). */
s3eResult s3eDebugSetInt(int property, int value);

/* UTC time in milliseconds. */
int64_t s3eTimerGetUTC(void);

#ifdef __cplusplus
}
#endif

#endif /* S3E_HOST_H */
