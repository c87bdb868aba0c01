// Shared between the host runtime's own files.
#ifndef S3E_HOST_RUNTIME_INTERNAL_H
#define S3E_HOST_RUNTIME_INTERNAL_H

#include <jni.h>
#include <jvmti.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

namespace host {

// The VM, once s3eHostStart has created it.
JavaVM* Vm();
// The calling thread's JNIEnv; null when there is no VM or the thread is not attached to it.
JNIEnv* CurrentEnv();

// What a String method of target (an instance of className) returns ("?" when it cannot be had).
std::string StringOf(JNIEnv* env, jobject target, const char* className, const char* method);

// The entries of a ':'-separated class path, empty ones left out.
std::vector<std::string> SplitClassPath(const char* path);

// Reports an exception that what (the code that just returned) left pending: one line naming
// it and the exception's class, then the VM's description; the exception is cleared.
bool ReportPendingException(JNIEnv* env, const char* what);

// Whether the process has the file mapped: then *mapping is the path the maps give it; when
// the maps cannot be read, why.
enum class Mapped { kNo, kYes, kUnknown };
Mapped FindMapping(const struct stat& file, std::string* mapping);

// path NULL: stderr. When it cannot be opened, why (unless NULL) is told the reason. A regular
// file is not emptied yet: the run may still fail, and the VM may still map it.
bool OpenTraceFile(const char* path, std::string* why = nullptr);
// Once the VM runs: empties a regular trace file, unless the process has it mapped (or cannot
// tell); else false and why.
bool BeginTraceFile(std::string* why);
void CloseTraceFile();
void SetAssertAnswer(int answer);

// Far more functions than any extension has: a size past it is not a table.
constexpr int kMaxTableEntries = 1024;
// Why a function table of bytes, with pointers of pointerBytes, cannot be one (null when it
// can): its size is all there is to tell where it ends.
const char* TableSizeRefusal(int bytes, int pointerBytes);

// Flushes every output of the host: the trace file, stderr and stdout.
void FlushOutputs();

// Replaces functions of the VM's JNI function table through JVMTI. edit is given the table in
// force (the VM's own functions, or an earlier interposition's) and keeps what it replaces.
// Returns the JVMTI environment, or null with a line saying what is not counted.
jvmtiEnv* InterposeJni(JavaVM* vm, const char* what, void (*edit)(jniNativeInterface* table));

// Interposes the VM's NewGlobalRef/DeleteGlobalRef to count live global references.
bool StartCountingGlobalRefs(JavaVM* vm);

// Interposes every JNI function that makes or releases a local reference, to hold the threads
// the host tracks to limit (S3E_HOST_NO_LOCAL_REF_LIMIT: none); limitPassed as in the options.
bool StartLocalRefAccounting(JavaVM* vm, long limit, void (*limitPassed)());
// Starts or ends the accounting of the calling thread's local references.
void TrackLocalRefsOfThisThread(bool track);

// The OS thread's loop, run inside the native method of the host's Java thread class.
void RunOsLoop(JNIEnv* env);
// Blocks until the loop runs; false if it ended first.
bool WaitForOsLoop();
// Lets the loop finish the work queued and return. When that takes longer than patience, says
// what was left unfinished and returns false: the loop is still running then.
bool StopOsLoop(std::chrono::milliseconds patience);

// Interposes FindClass to keep the lookups that fail and why, for ExplainLookups.
bool StartWatchingLookups(JavaVM* vm);
// While one lives, the calling thread's lookups are the host's own and are not kept.
struct QuietLookups {
    QuietLookups();
    ~QuietLookups();
    QuietLookups(const QuietLookups&) = delete;
    QuietLookups& operator=(const QuietLookups&) = delete;
};
// Says on stderr, a line each, why the lookups kept since the last call failed: the class not
// on the class path (or looked up on a thread that does not see it), its class file refused,
// its static initialiser threw, its class file corrupt. Returns the number of lines.
int ExplainLookups(const char* classPath);
// Why the VM cannot read path as a jar (the exception it throws), or "" when it can.
std::string WhyNotAJar(const std::string& path);
// Whether the calling thread is the OS thread.
bool OnOsThread();

// How long the end of a run waits for the OS thread's work and the VM's threads; then it says
// what was left and lets the process end around it, as a device's does.
constexpr std::chrono::milliseconds kStopPatience{3000};

// Waits up to patience for every non-daemon Java thread but the caller's to end, which
// DestroyJavaVM would wait for without bound. false, with one line naming them, when some are
// left.
bool JavaThreadsEnd(JavaVM* vm, JNIEnv* env, std::chrono::milliseconds patience);
// DestroyJavaVM, waited for up to patience (the calling thread is detached from the VM first).
// false, with one line, when the shutdown did not end by then: the VM is left to the process's
// end.
bool DestroyVm(JavaVM* vm, std::chrono::milliseconds patience);

}  // namespace host

#endif
