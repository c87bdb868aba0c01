/*
 * The Linux host runtime's own interface, for the program that plays the application (the
 * loader) and for tests. Extensions see only s3e_host.h; what only tests use is in
 * host_runtime_testing.h.
 *
 * Lifecycle, all from the process's main thread:
 *   s3eHostStart()        creates the Java VM, the host class loader and the OS thread;
 *   s3eHostRunApplication() runs the application on its own thread attached to the VM;
 *   s3eHostStop()         stops the OS thread, destroys the VM.
 */
#ifndef S3E_HOST_RUNTIME_H
#define S3E_HOST_RUNTIME_H

#include <stddef.h>

#include "s3e_host.h"

#ifdef __cplusplus
extern "C" {
#endif

#define S3E_HOST_EXPORT __attribute__((visibility("default")))

typedef enum s3eHostAssertAnswer {
    S3E_HOST_ASSERT_CONTINUE = 0,
    S3E_HOST_ASSERT_STOP = 1,
    S3E_HOST_ASSERT_IGNORE = 2,
    S3E_HOST_ASSERT_ASK = 3 /* ask on the terminal; continue when none is attached */
} s3eHostAssertAnswer;

typedef struct s3eHostOptions {
    const char* classPath;  /* the application's classes: folders or jars, ':'-separated */
    const char* hostJar;    /* the host's own classes (the OS thread) */
    const char* configFile; /* host configuration; NULL or missing: no values */
    const char* traceFile;  /* trace output; NULL: stderr */
    s3eHostAssertAnswer assertAnswer;
    int checkJni;                 /* run the VM with -Xcheck:jni */
    const char* const* vmOptions; /* further VM options */
    int vmOptionCount;
    int countGlobalRefs; /* count the VM's live global references (s3eHostLiveGlobalRefs) */
    /* Live local references allowed on the application thread: S3E_HOST_DEVICE_LOCAL_REF_LIMIT
     * as on a device, another count, or S3E_HOST_NO_LOCAL_REF_LIMIT. Negative is refused. */
    long localRefLimit;
    /* Called on the application thread when a local reference passes the limit, after the
     * overflow is reported and every output of the host (the trace file too) is flushed. It is
     * the program's to end the process with its own status; if it is null or returns, the run
     * aborts, as a device aborts the application. */
    void (*localRefLimitPassed)(void);
    /* Called when the Java VM fails while it is being created and is ending the process itself,
     * after the reason is on stderr and every output of the host is flushed: the program's to
     * end the process with its own status. If it is null or returns, the VM ends it. (A VM
     * that fails by returning makes s3eHostStart return S3E_HOST_START_FAILED instead.) */
    void (*vmStartFailed)(void);
} s3eHostOptions;

/* The local reference table of the VMs that ARMv6 devices run. */
#define S3E_HOST_DEVICE_LOCAL_REF_LIMIT 512
/* References are still counted and reported, but never stop the run. */
#define S3E_HOST_NO_LOCAL_REF_LIMIT 0

/* What s3eHostStart returns when it fails. */
#define S3E_HOST_START_FAILED (-1)
#define S3E_HOST_START_TRACE_FILE (-2) /* the trace file cannot be opened, or is mapped */
#define S3E_HOST_START_CLASS_PATH (-3) /* a class path entry the VM would hang on */

/* Returns 0 on success; on failure a message is on stderr and one of S3E_HOST_START_*. */
S3E_HOST_EXPORT int s3eHostStart(const s3eHostOptions* options);
S3E_HOST_EXPORT void s3eHostStop(void);

/* Runs main(arg) on the application thread and waits for it. Returns 0 when it ran. */
S3E_HOST_EXPORT int s3eHostRunApplication(void (*main)(void* arg), void* arg);

/* What extensions registered, in order. */
typedef struct s3eHostRegistration {
    const char* name;
    void* const* funcs;
    int funcCount;
    int funcsSize;
    const int* flags;
    s3eEdkInitFunc init;
    s3eEdkTerminateFunc terminate;
} s3eHostRegistration;

S3E_HOST_EXPORT int s3eHostRegistrationCount(void);

/* 1 when addr lies in an executable LOAD segment of a loaded object: what can be called. */
S3E_HOST_EXPORT int s3eHostIsCode(const void* addr);
S3E_HOST_EXPORT int s3eHostGetRegistration(int index, s3eHostRegistration* out);

/* The text last set with s3eEdkErrorSetStringV ("" when none). */
S3E_HOST_EXPORT const char* s3eHostErrorString(void);

/* Looks name up with FindClass on the calling thread (1: found, 0: not; the exception is
 * cleared). For tests of the class-loader split. */
S3E_HOST_EXPORT int s3eHostFindClassHere(const char* name);
/* The same on the OS thread, whose class loader holds the application's classes. */
S3E_HOST_EXPORT int s3eHostFindClassOnOsThread(const char* name);

/* Global references made and not yet deleted since start, when counted; else -1. */
S3E_HOST_EXPORT long s3eHostLiveGlobalRefs(void);

/* Reports on stderr each local reference that is live on the application thread and was not
 * reported before, naming entryPoint (what just returned) and the JNI function that made it,
 * and each delete the device's table refused while entryPoint ran. Call it after every entry
 * point of an extension. Returns the number of references reported. */
S3E_HOST_EXPORT long s3eHostCheckLocalRefs(const char* entryPoint);

/* Reports on stderr a Java exception that entryPoint (what just returned on the calling
 * thread) left pending, naming entryPoint and the exception's class, then describes and clears
 * it, as the OS thread does. Call it after every entry point. Returns 1 when there was one. */
S3E_HOST_EXPORT int s3eHostCheckPendingException(const char* entryPoint);

/* Says on stderr which entries of a ':'-separated class path do not exist or cannot be read
 * (or that it is empty), or, when every entry is there, that className (unless NULL; as
 * FindClass takes it, "com/example/Name") is not on it, as the OS thread looks it up; for when a
 * class was not found. Returns the number of lines said. */
S3E_HOST_EXPORT int s3eHostExplainClassPath(const char* classPath, const char* className);

/* Says on stderr, in one line, the first class path entry the VM would block on: one that
 * exists but is neither a regular file nor a folder, or, when className is given, a folder
 * whose className.class exists and is no regular file (a FIFO). Returns 1 when it said so, else
 * 0. s3eHostStart checks the entries; with the class's name, check again before it is looked up. */
S3E_HOST_EXPORT int s3eHostCheckClassPath(const char* classPath, const char* className);

/* Whether the process has the existing file at path mapped (a library it loaded, a file the VM
 * maps): 1, with the path the process's maps give it in mapping (size bytes, cut to fit); 0
 * when it has not, or there is no such file; -1 when the maps cannot be read (mapping: why). */
S3E_HOST_EXPORT int s3eHostFileMappedAs(const char* path, char* mapping, size_t size);

/* 0 while every trace line was written to the trace file; else the errno of the first write
 * that failed (the trace file then takes no more lines). */
S3E_HOST_EXPORT int s3eHostTraceWriteError(void);

/* s3eEdkThreadRunOnOSV with the arguments given directly, for the loader and tests. */
S3E_HOST_EXPORT void* s3eHostRunOnOS(s3eEdkThreadFunc func, int argc, ...);

/* Configuration reader, usable without a VM (s3eHostStart loads options->configFile with it).
 * Loading replaces what was loaded before; a missing file means no values. Returns the number
 * of malformed lines reported. */
S3E_HOST_EXPORT int s3eHostConfigLoadFile(const char* path);

#ifdef __cplusplus
}
#endif

#endif /* S3E_HOST_RUNTIME_H */
