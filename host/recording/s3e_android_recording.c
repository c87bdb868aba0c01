/* A host runtime that only records. Cross builds link the library against it (on a device the
 * real runtime is loaded in its place), and the load tests load the shipped library into it, so
 * that it is registered as built, on any target (under qemu on ARM). It has no VM of its own
 * (initialisation must then fail cleanly, without a JNI call); a test may hand it one in
 * recorded_vm. Its OS thread runs nothing. */
#include <stdio.h>
#include <string.h>

#include "s3e_host.h"

int recorded_registrations = 0;
const char* recorded_name;
int recorded_size = -1;
int recorded_entries = -1;
int recorded_flag = -1;
int recorded_reserved = -1;
void* recorded_func;
s3eEdkInitFunc recorded_init;
s3eEdkTerminateFunc recorded_terminate;
void* recorded_vm;
int recorded_os_calls = 0;
char recorded_trace[4096];

s3eResult s3eEdkRegister(const char* name, void** funcPtrs, int funcPtrsSize, const int* flags,
                         s3eEdkInitFunc init, s3eEdkTerminateFunc terminate, int reserved) {
    recorded_registrations++;
    recorded_name = name;
    recorded_size = funcPtrsSize;
    recorded_entries = funcPtrsSize / (int)sizeof(void*);
    recorded_func = funcPtrs[0];
    recorded_flag = flags[0];
    recorded_init = init;
    recorded_terminate = terminate;
    recorded_reserved = reserved;
    return S3E_RESULT_SUCCESS;
}
void* s3eEdkJNIGetVM(void) {
    return recorded_vm;
}
void* s3eEdkThreadRunOnOSV(s3eEdkThreadFunc func, int argc, va_list args) {
    (void)func, (void)argc, (void)args;
    recorded_os_calls++;
    return 0;
}
s3eResult s3eEdkThreadRunOnOSAsyncV(s3eEdkThreadFunc func, int argc, va_list args) {
    (void)func, (void)argc, (void)args;
    return S3E_RESULT_ERROR;
}
s3eResult s3eEdkErrorSetStringV(const char* fmt, va_list args) {
    (void)fmt, (void)args;
    return S3E_RESULT_SUCCESS;
}
s3eResult s3eConfigGetInt(const char* group, const char* key, int* value) {
    (void)group, (void)key, (void)value;
    return S3E_RESULT_ERROR;
}
s3eResult s3eDebugTraceLine(const char* line) {
    printf("trace: %s\n", line);
    snprintf(recorded_trace, sizeof(recorded_trace), "%s", line);
    return S3E_RESULT_SUCCESS;
}
int s3eDebugAssertShow(int type, const char* text) {
    (void)type, (void)text;
    return 0;
}
int s3eDebugIsDebuggerPresent(void) {
    return 0;
}
int s3eDebugErrorShow(int type, const char* text) {
    (void)type, (void)text;
    return 0;
}
s3eResult s3eDebugSetInt(int property, int value) {
    (void)property, (void)value;
    return S3E_RESULT_SUCCESS;
}
int64_t s3eTimerGetUTC(void) {
    return 0;
}
