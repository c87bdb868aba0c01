/* Link-time stand-in for the host runtime on targets where the real one is provided by the
 * device: it gives the library its NEEDED entry and resolves its imports. Never loaded. */
#include "s3e_host.h"

s3eResult s3eEdkRegister(const char* name, void** funcPtrs, int funcPtrsSize, const int* flags,
                         s3eEdkInitFunc init, s3eEdkTerminateFunc terminate, int reserved) {
    (void)name, (void)funcPtrs, (void)funcPtrsSize, (void)flags, (void)init, (void)terminate,
        (void)reserved;
    return S3E_RESULT_ERROR;
}
void* s3eEdkJNIGetVM(void) {
    return 0;
}
void* s3eEdkThreadRunOnOSV(s3eEdkThreadFunc func, int argc, va_list args) {
    (void)func, (void)argc, (void)args;
    return 0;
}
s3eResult s3eEdkThreadRunOnOSAsyncV(s3eEdkThreadFunc func, int argc, va_list args) {
    (void)func, (void)argc, (void)args;
    return S3E_RESULT_ERROR;
}
s3eResult s3eEdkErrorSetStringV(const char* fmt, va_list args) {
    (void)fmt, (void)args;
    return S3E_RESULT_ERROR;
}
s3eResult s3eConfigGetInt(const char* group, const char* key, int* value) {
    (void)group, (void)key, (void)value;
    return S3E_RESULT_ERROR;
}
s3eResult s3eDebugTraceLine(const char* line) {
    (void)line;
    return S3E_RESULT_ERROR;
}
int s3eDebugAssertShow(int type, const char* text) {
    (void)type, (void)text;
    return S3E_DEBUG_ANSWER_CONTINUE;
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
    return S3E_RESULT_ERROR;
}
int64_t s3eTimerGetUTC(void) {
    return 0;
}
