/*
 * Plays a Java VM by filling the JNI function tables with recording functions and putting an
 * aborting trap in the other slots. The table functions reach the active Jvm through a static
 * pointer, log the call under its thread's name, and follow the test's Script to succeed, return
 * null or leave an exception pending. Handles are invented numbers with names, and live references
 * are tracked by kind and thread so that leaks and wrong deletes can be seen. Both threads use the
 * same Jvm, so its logs and maps are guarded by one mutex that its methods take themselves.
 */
#include "fake_jni.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace fake {

Jvm* Jvm::current = nullptr;

namespace {

// Starts as null on each thread, which GetEnv reports as detached until SetCurrentThreadEnv is
// called there.
thread_local JNIEnv* t_env = nullptr;

// One trap per table slot, so an unexpected call names the slot it came through.
template <size_t I>
void Trap() {
    std::fprintf(stderr, "fake JNI: unexpected call through table slot %zu\n", I);
    std::abort();
}

// The fold expression instantiates a separate Trap for each index, which is how a trap knows its
// own slot number.
template <size_t... I>
void FillTraps(void** slots, std::index_sequence<I...>) {
    ((slots[I] = reinterpret_cast<void*>(&Trap<I>)), ...);
}

// Treats the table as an array of pointers: 64 bytes with 8-byte pointers give slots 0 to 7.
template <typename Table>
void TrapAll(Table* table) {
    constexpr size_t kSlots = sizeof(Table) / sizeof(void*);
    FillTraps(reinterpret_cast<void**>(table), std::make_index_sequence<kSlots>());
}

Jvm& J() {
    return *Jvm::current;
}

// An unattached thread is logged as "none" and gets a null environment. Version 1.6 shows up as
// "GetEnv(0x10006)".
jint GetEnv(JavaVM*, void** penv, jint version) {
    char call[32];
    std::snprintf(call, sizeof call, "GetEnv(0x%x)", static_cast<unsigned>(version));
    J().Note((t_env != nullptr ? J().ThreadOf(t_env) : "none") + " " + call);
    *penv = t_env;
    return t_env != nullptr ? JNI_OK : JNI_EDETACHED;
}

jclass FindClass(JNIEnv* env, const char* name) {
    J().CheckNoPending(env, "FindClass");
    J().Record(env, std::string("FindClass(") + name + ")");
    // Application classes are visible to the OS thread's class loader only.
    if (env == J().osEnv() && J().script.classFound &&
        std::strcmp(name, "ZarvoMediationExtension") == 0) {
        return static_cast<jclass>(J().NewHandle("localClass", RefKind::Local, env));
    }
    // A failed lookup leaves an exception pending whatever failureThrows says.
    J().Throw(env);
    return nullptr;
}

jthrowable ExceptionOccurred(JNIEnv* env) {
    J().Record(env, "ExceptionOccurred()");
    if (!J().Pending(env)) return nullptr;
    // Returns a new local reference each time, which counts as live until it is deleted. The
    // exception itself stays pending until ExceptionClear.
    return static_cast<jthrowable>(J().NewHandle("exc", RefKind::Local, env));
}

void ExceptionDescribe(JNIEnv* env) {
    J().Record(env, "ExceptionDescribe()");
}

void ExceptionClear(JNIEnv* env) {
    J().Record(env, "ExceptionClear()");
    J().ClearPending(env);
}

jmethodID GetMethodID(JNIEnv* env, jclass cls, const char* name, const char* sig) {
    J().CheckNoPending(env, "GetMethodID");
    J().Record(env, "GetMethodID(" + J().Name(cls) + ", " + name + ", " + sig + ")");
    bool ctor = std::strcmp(name, "<init>") == 0;
    bool found = ctor ? J().script.ctorFound : J().script.methodFound;
    // A signature other than "()V" is not found, even when the script allows the method.
    if (std::strcmp(sig, "()V") != 0) found = false;
    if (!found) {
        // With failureThrows off, the step returns null with no exception, so callers are tested
        // on the null alone.
        if (J().script.failureThrows) J().Throw(env);
        return nullptr;
    }
    // Method IDs get a name but no entry among the live references, so they do not count as leaks.
    return static_cast<jmethodID>(J().NewNamedHandle(ctor ? "cons" : "mid"));
}

jobject NewObjectV(JNIEnv* env, jclass cls, jmethodID ctor, va_list) {
    J().CheckNoPending(env, "NewObjectV");
    J().Record(env, "NewObjectV(" + J().Name(cls) + ", " + J().Name(ctor) + ")");
    if (!J().script.objectCreated) {
        if (J().script.failureThrows) J().Throw(env);
        return nullptr;
    }
    return static_cast<jobject>(J().NewHandle("obj", RefKind::Local, env));
}

jobject NewGlobalRef(JNIEnv* env, jobject ref) {
    J().CheckNoPending(env, "NewGlobalRef");
    std::string from = J().Name(ref);
    J().Record(env, "NewGlobalRef(" + from + ")");
    // The class is recognised by its name prefix, so "localClass2" counts too. The script's null
    // result applies to the other references, not to the class.
    bool isClass = from.rfind("localClass", 0) == 0;
    if (!isClass && J().script.globalRefNull) return nullptr;
    return static_cast<jobject>(J().NewHandle(isClass ? "cls" : "gobj", RefKind::Global, env));
}

void DeleteLocalRef(JNIEnv* env, jobject ref) {
    J().Record(env, "DeleteLocalRef(" + J().Name(ref) + ")");
    // Deleting null is logged but is no error, as in JNI.
    if (ref != nullptr && !J().Delete(env, ref, RefKind::Local)) {
        J().Error("DeleteLocalRef of a reference that is not a live local: " + J().Name(ref));
    }
}

void DeleteGlobalRef(JNIEnv* env, jobject ref) {
    J().Record(env, "DeleteGlobalRef(" + J().Name(ref) + ")");
    if (ref != nullptr && !J().Delete(env, ref, RefKind::Global)) {
        J().Error("DeleteGlobalRef of a reference that is not a live global: " + J().Name(ref));
    }
}

void CallVoidMethodV(JNIEnv* env, jobject obj, jmethodID mid, va_list) {
    J().CheckNoPending(env, "CallVoidMethodV");
    J().Record(env, "CallVoidMethodV(" + J().Name(obj) + ", " + J().Name(mid) + ")");
    // The misuse is recorded and the call goes on, so the test can report it together with the
    // full log.
    if (obj == nullptr || mid == nullptr) J().Error("CallVoidMethodV with a null object or ID");
    if (J().script.callThrows) J().Throw(env);
}

}  // namespace

Jvm::Jvm() {
    // The traps go in first; filling them later would overwrite the real functions.
    TrapAll(&invoke_);
    invoke_.GetEnv = &GetEnv;
    vm_.functions = &invoke_;

    TrapAll(&table_);
    table_.FindClass = &FindClass;
    table_.ExceptionOccurred = &ExceptionOccurred;
    table_.ExceptionDescribe = &ExceptionDescribe;
    table_.ExceptionClear = &ExceptionClear;
    table_.GetMethodID = &GetMethodID;
    table_.NewObjectV = &NewObjectV;
    table_.NewGlobalRef = &NewGlobalRef;
    table_.DeleteLocalRef = &DeleteLocalRef;
    table_.DeleteGlobalRef = &DeleteGlobalRef;
    table_.CallVoidMethodV = &CallVoidMethodV;
    appEnv_.functions = &table_;
    // Both environments share one table and are told apart by their addresses.
    osEnv_.functions = &table_;

    names_[nullptr] = "null";
    current = this;
}

Jvm::~Jvm() {
    // A Jvm created later may already have taken over, and its pointer must stay.
    if (current == this) current = nullptr;
}

void Jvm::SetCurrentThreadEnv(JNIEnv* env) {
    t_env = env;
}

std::vector<std::string> Jvm::Log() {
    // The copy is made under the lock, so the caller can walk it while the other thread goes on
    // logging.
    std::lock_guard<std::mutex> lock(mu_);
    return log_;
}

std::vector<std::string> Jvm::Errors() {
    std::lock_guard<std::mutex> lock(mu_);
    return errors_;
}

void Jvm::Note(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mu_);
    log_.push_back(entry);
}

int Jvm::LiveLocals(const std::string& thread) {
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
    for (auto& [handle, ref] : live_) n += ref.kind == RefKind::Local && ref.thread == thread;
    return n;
}

int Jvm::LiveGlobals() {
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
    for (auto& [handle, ref] : live_) n += ref.kind == RefKind::Global;
    return n;
}

bool Jvm::Pending(JNIEnv* env) {
    std::lock_guard<std::mutex> lock(mu_);
    return pending_.count(env) != 0;
}

// Takes no lock, because it compares fixed addresses. NewHandle and Delete rely on that and call
// it with mu_ held.
std::string Jvm::ThreadOf(JNIEnv* env) {
    return env == &osEnv_ ? "os" : env == &appEnv_ ? "app" : "?";
}

std::string Jvm::Name(const void* handle) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = names_.find(handle);
    return it != names_.end() ? it->second : "unknown";
}

void* Jvm::NewHandle(const std::string& base, RefKind kind, JNIEnv* env) {
    // Must come before the lock: NewNamedHandle takes mu_ itself, and a std::mutex cannot be
    // locked twice by one thread.
    void* handle = NewNamedHandle(base);
    std::lock_guard<std::mutex> lock(mu_);
    live_[handle] = Ref{kind, ThreadOf(env)};
    return handle;
}

// Names repeat with a count: "obj", then "obj2", ...
void* Jvm::NewNamedHandle(const std::string& base) {
    std::lock_guard<std::mutex> lock(mu_);
    void* handle = reinterpret_cast<void*>(nextHandle_);
    // Handles run 0x1000, 0x1010 and so on and are not reused, so a deleted one keeps its name for
    // later messages.
    nextHandle_ += 16;
    int n = ++nameCounts_[base];
    names_[handle] = n == 1 ? base : base + std::to_string(n);
    return handle;
}

void Jvm::Record(JNIEnv* env, const std::string& call) {
    Note(ThreadOf(env) + " " + call);
}

void Jvm::Error(const std::string& what) {
    std::lock_guard<std::mutex> lock(mu_);
    errors_.push_back(what);
}

void Jvm::CheckNoPending(JNIEnv* env, const char* function) {
    if (Pending(env)) Error(std::string(function) + " called with an exception pending");
}

void Jvm::Throw(JNIEnv* env) {
    std::lock_guard<std::mutex> lock(mu_);
    // The stored value is a mere marker; Pending looks for the key alone.
    pending_[env] = reinterpret_cast<void*>(1);
}

void Jvm::ClearPending(JNIEnv* env) {
    std::lock_guard<std::mutex> lock(mu_);
    pending_.erase(env);
}

// Returns false and changes nothing for an unknown or already deleted handle, for the wrong kind,
// and for a local of another thread. Globals may be deleted from either thread.
bool Jvm::Delete(JNIEnv* env, void* handle, RefKind kind) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = live_.find(handle);
    if (it == live_.end() || it->second.kind != kind) return false;
    if (kind == RefKind::Local && it->second.thread != ThreadOf(env)) return false;
    live_.erase(it);
    return true;
}

}  // namespace fake
