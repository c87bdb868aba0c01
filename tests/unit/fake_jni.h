// A recording fake of the Java VM, built on the JDK's jni.h. Two environments: "app" (the
// thread the host calls the extension on) and "os" (the host's OS thread). As on the device,
// FindClass finds the application class only on the OS thread.
//
// Every call is logged as "<thread> <Function>(<args>)", with handles shown by name ("cls",
// "obj", ...). Slots of the function tables that the library must not use abort with their
// index. Calls made with an exception pending (other than the ones JNI allows) and deletes of
// the wrong reference kind are recorded as errors, as the VM's own checker would report them.
#ifndef ZARVO_TESTS_FAKE_JNI_H
#define ZARVO_TESTS_FAKE_JNI_H

#include <jni.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace fake {

// What the Java side does, step by step.
struct Script {
    bool classFound = true;      // FindClass on the OS thread finds the class
    bool ctorFound = true;       // GetMethodID "<init>" "()V"
    bool objectCreated = true;   // NewObject
    bool methodFound = true;     // GetMethodID "dummyZarvoMediation" "()V"
    bool failureThrows = true;   // a failed step leaves an exception pending
    bool globalRefNull = false;  // NewGlobalRef of the object yields null
    bool callThrows = false;     // the Java method throws
};

enum class RefKind { Local, Global };

class Jvm {
public:
    Jvm();
    ~Jvm();

    JavaVM* vm() { return &vm_; }
    JNIEnv* appEnv() { return &appEnv_; }
    JNIEnv* osEnv() { return &osEnv_; }

    // The environment GetEnv hands the calling thread (null: not attached).
    static void SetCurrentThreadEnv(JNIEnv* env);

    Script script;

    std::vector<std::string> Log();
    void Note(const std::string& entry);  // host calls go into the same ordered log
    std::vector<std::string> Errors();
    // Live references by kind (locals per environment name).
    int LiveLocals(const std::string& thread);
    int LiveGlobals();
    bool Pending(JNIEnv* env);

    // ---- used by the table functions ----
    std::string ThreadOf(JNIEnv* env);
    std::string Name(const void* handle);
    void* NewHandle(const std::string& base, RefKind kind, JNIEnv* env);
    void* NewNamedHandle(const std::string& base);  // not a reference: method IDs
    void Record(JNIEnv* env, const std::string& call);
    void Error(const std::string& what);
    void CheckNoPending(JNIEnv* env, const char* function);
    void Throw(JNIEnv* env);
    void ClearPending(JNIEnv* env);
    bool Delete(JNIEnv* env, void* handle, RefKind kind);

    static Jvm* current;

private:
    struct Ref {
        RefKind kind;
        std::string thread;
    };
    std::mutex mu_;
    JavaVM vm_;
    JNIInvokeInterface_ invoke_;
    JNIEnv appEnv_;
    JNIEnv osEnv_;
    JNINativeInterface_ table_;
    std::vector<std::string> log_;
    std::vector<std::string> errors_;
    std::map<const void*, std::string> names_;
    std::map<std::string, int> nameCounts_;
    std::map<const void*, Ref> live_;
    std::map<JNIEnv*, void*> pending_;  // the pending exception's object
    uintptr_t nextHandle_ = 0x1000;
};

}  // namespace fake

#endif
