// The device's local reference rule, on the real VM. On a device the application thread is a
// native thread that never returns to Java, so every local reference made there lives until it
// is deleted, and the VM's table for it has room for 512. Every JNI function that makes a local
// reference (and DeleteLocalRef, PushLocalFrame, PopLocalFrame) is interposed in the VM's
// function table through JVMTI; the threads the host tracks (the application thread) keep a list
// of their live references, with the function that made each, split in frames as the device's
// table is. Only references made by native code at the bottom of the thread count: a native
// method that Java code calls on the way (the VM's own, under ExceptionDescribe, say) has its
// references released when it returns.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "host_runtime.h"
#include "host_runtime_testing.h"
#include "runtime_internal.h"

namespace {

struct LiveRef {
    jobject ref;
    const char* maker;
    bool reported;
};

struct Tracker {
    std::vector<LiveRef> live;
    std::vector<size_t> frames;  // live.size() at each PushLocalFrame; never above it
    size_t unreported = 0;
    std::vector<const char*> refused;  // makers of the references whose delete was refused
    long reports = 0;                  // lines written for this thread
};

thread_local Tracker* t_tracker = nullptr;
JNINativeInterface_ g_vm;  // the functions in force before ours
jvmtiEnv* g_jvmti = nullptr;
long g_limit = S3E_HOST_DEVICE_LOCAL_REF_LIMIT;
void (*g_limitPassed)() = nullptr;
constexpr long kMaxReports = S3E_HOST_DEVICE_LOCAL_REF_LIMIT;  // lines per thread

[[noreturn]] void Overflow(const Tracker& t, const char* maker) {
    std::map<std::string, long> makers;
    for (size_t i = 0; i + 1 < t.live.size(); i++) makers[t.live[i].maker]++;  // all but the new
    std::fprintf(stderr,
                 "s3e: JNI ERROR (app bug): local reference table overflow (max=%ld) on the "
                 "application thread: %s made reference %zu\n"
                 "s3e: the table holds:",
                 g_limit, maker, t.live.size());
    for (const auto& [name, count] : makers) std::fprintf(stderr, " %s %ld", name.c_str(), count);
    std::fprintf(stderr, "\n");
    host::FlushOutputs();
    if (g_limitPassed != nullptr) g_limitPassed();
    std::abort();  // as the device aborts the app
}

// Whether the caller is the thread's own native code: no Java frame below it.
bool CalledFromTheBottom() {
    jint frames = 0;
    return g_jvmti->GetFrameCount(nullptr, &frames) == JVMTI_ERROR_NONE && frames == 0;
}

__attribute__((noinline)) void Record(jobject ref, const char* maker) {
    Tracker* t = t_tracker;
    if (t == nullptr || !CalledFromTheBottom()) return;
    t->live.push_back({ref, maker, false});
    t->unreported++;
    if (g_limit != S3E_HOST_NO_LOCAL_REF_LIMIT && static_cast<long>(t->live.size()) > g_limit) {
        Overflow(*t, maker);
    }
}

// A null result (ExceptionOccurred with nothing pending, above all: an extension calls it after
// every Java call) returns at once, without the thread's tracker or a stack frame: the wrapper
// then costs a call more than the VM's own function, as little as the host can add.
template <typename R>
inline R Made(R ref, const char* maker) {
    if (ref != nullptr) Record(ref, maker);
    return ref;
}

// Drops the references from index `from` on (a popped frame's).
void Forget(Tracker* t, size_t from) {
    if (from >= t->live.size()) return;
    for (size_t i = from; i < t->live.size(); i++) {
        if (!t->live[i].reported) t->unreported--;
    }
    t->live.erase(t->live.begin() + static_cast<std::ptrdiff_t>(from), t->live.end());
}

// One wrapper per local-reference maker of a given signature: calls the VM's function, then
// records what it made.
template <typename F>
struct Wrap;
template <typename R, typename... A>
struct Wrap<R(JNICALL*)(JNIEnv*, A...)> {
    template <R (JNICALL* JNINativeInterface_::*Slot)(JNIEnv*, A...), const char* Name>
    static R JNICALL Call(JNIEnv* env, A... args) {
        return Made((g_vm.*Slot)(env, args...), Name);
    }
};

// The variadic makers go through the VM's va_list forms.
jobject JNICALL NewObject(JNIEnv* env, jclass cls, jmethodID id, ...) {
    va_list args;
    va_start(args, id);
    jobject r = g_vm.NewObjectV(env, cls, id, args);
    va_end(args);
    return Made(r, "NewObject");
}
jobject JNICALL CallObjectMethod(JNIEnv* env, jobject obj, jmethodID id, ...) {
    va_list args;
    va_start(args, id);
    jobject r = g_vm.CallObjectMethodV(env, obj, id, args);
    va_end(args);
    return Made(r, "CallObjectMethod");
}
jobject JNICALL CallNonvirtualObjectMethod(JNIEnv* env, jobject obj, jclass cls, jmethodID id,
                                           ...) {
    va_list args;
    va_start(args, id);
    jobject r = g_vm.CallNonvirtualObjectMethodV(env, obj, cls, id, args);
    va_end(args);
    return Made(r, "CallNonvirtualObjectMethod");
}
jobject JNICALL CallStaticObjectMethod(JNIEnv* env, jclass cls, jmethodID id, ...) {
    va_list args;
    va_start(args, id);
    jobject r = g_vm.CallStaticObjectMethodV(env, cls, id, args);
    va_end(args);
    return Made(r, "CallStaticObjectMethod");
}

// A device's table removes a reference only from the current frame: one of an outer frame stays
// live (and counted) and the attempt is logged.
void JNICALL DeleteLocalRef(JNIEnv* env, jobject ref) {
    if (Tracker* t = t_tracker; t != nullptr && ref != nullptr) {
        size_t bottom = t->frames.empty() ? 0 : t->frames.back();
        for (size_t i = t->live.size(); i-- > 0;) {
            if (t->live[i].ref != ref) continue;
            if (i < bottom) {
                // Reported by the check after the entry point, which writes no more lines.
                if (static_cast<long>(t->refused.size()) < kMaxReports) {
                    t->refused.push_back(t->live[i].maker);
                }
                return;
            }
            if (!t->live[i].reported) t->unreported--;
            t->live.erase(t->live.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    g_vm.DeleteLocalRef(env, ref);
}

jint JNICALL PushLocalFrame(JNIEnv* env, jint capacity) {
    jint r = g_vm.PushLocalFrame(env, capacity);
    if (Tracker* t = t_tracker; t != nullptr && r == JNI_OK && CalledFromTheBottom()) {
        t->frames.push_back(t->live.size());
    }
    return r;
}

jobject JNICALL PopLocalFrame(JNIEnv* env, jobject result) {
    jobject r = g_vm.PopLocalFrame(env, result);
    if (Tracker* t = t_tracker; t != nullptr && !t->frames.empty() && CalledFromTheBottom()) {
        Forget(t, t->frames.back());
        t->frames.pop_back();
    }
    return Made(r, "PopLocalFrame");  // the result, now a reference of the outer frame
}

// Every function of the table that returns a new local reference, besides the variadic ones.
// clang-format off
#define ZARVO_LOCAL_MAKERS(X) \
    X(DefineClass) \
    X(FindClass) \
    X(ToReflectedMethod) \
    X(GetSuperclass) \
    X(ToReflectedField) \
    X(ExceptionOccurred) \
    X(NewLocalRef) \
    X(AllocObject) \
    X(NewObjectV) \
    X(NewObjectA) \
    X(GetObjectClass) \
    X(CallObjectMethodV) \
    X(CallObjectMethodA) \
    X(CallNonvirtualObjectMethodV) \
    X(CallNonvirtualObjectMethodA) \
    X(GetObjectField) \
    X(CallStaticObjectMethodV) \
    X(CallStaticObjectMethodA) \
    X(GetStaticObjectField) \
    X(NewString) \
    X(NewStringUTF) \
    X(NewObjectArray) \
    X(GetObjectArrayElement) \
    X(NewBooleanArray) \
    X(NewByteArray) \
    X(NewCharArray) \
    X(NewShortArray) \
    X(NewIntArray) \
    X(NewLongArray) \
    X(NewFloatArray) \
    X(NewDoubleArray) \
    X(NewDirectByteBuffer) \
    X(GetModule)
// clang-format on

#define ZARVO_NAME(name) constexpr char k##name[] = #name;
ZARVO_LOCAL_MAKERS(ZARVO_NAME)
#undef ZARVO_NAME

// One line per report, up to kMaxReports per thread.
bool MayReport(Tracker* t) {
    if (++t->reports <= kMaxReports) return true;
    if (t->reports == kMaxReports + 1) {
        std::fprintf(stderr, "s3e: further local reference reports left out\n");
    }
    return false;
}

}  // namespace

namespace host {

bool StartLocalRefAccounting(JavaVM* vm, long limit, void (*limitPassed)()) {
    g_limit = limit;
    g_limitPassed = limitPassed;
    g_jvmti = InterposeJni(vm, "local references", [](jniNativeInterface* table) {
        g_vm = *table;
#define ZARVO_WRAP(name) \
    table->name = &Wrap<decltype(table->name)>::Call<&JNINativeInterface_::name, k##name>;
        ZARVO_LOCAL_MAKERS(ZARVO_WRAP)
#undef ZARVO_WRAP
        table->NewObject = &NewObject;
        table->CallObjectMethod = &CallObjectMethod;
        table->CallNonvirtualObjectMethod = &CallNonvirtualObjectMethod;
        table->CallStaticObjectMethod = &CallStaticObjectMethod;
        table->DeleteLocalRef = &DeleteLocalRef;
        table->PushLocalFrame = &PushLocalFrame;
        table->PopLocalFrame = &PopLocalFrame;
    });
    return g_jvmti != nullptr;
}

void TrackLocalRefsOfThisThread(bool track) {
    if (g_jvmti == nullptr) return;
    if (track && t_tracker == nullptr) t_tracker = new Tracker();
    if (!track) {
        delete t_tracker;
        t_tracker = nullptr;
    }
}

}  // namespace host

extern "C" long s3eHostCheckLocalRefs(const char* entryPoint) {
    Tracker* t = t_tracker;
    if (t == nullptr) return 0;
    for (const char* maker : t->refused) {
        if (!MayReport(t)) continue;
        std::fprintf(stderr,
                     "s3e: %s deleted a local reference of an outer frame inside a pushed local "
                     "frame (made by %s): refused, as a device refuses it; it stays live\n",
                     entryPoint, maker);
    }
    t->refused.clear();
    if (t->unreported == 0) return 0;
    long found = 0;
    for (LiveRef& r : t->live) {
        if (r.reported) continue;
        r.reported = true;
        found++;
        if (MayReport(t)) {
            std::fprintf(stderr,
                         "s3e: %s left a local reference on the application thread, made by %s "
                         "(%zu live)\n",
                         entryPoint, r.maker, t->live.size());
        }
    }
    t->unreported = 0;
    return found;
}

extern "C" long s3eHostLiveLocalRefs(void) {
    return t_tracker != nullptr ? static_cast<long>(t_tracker->live.size()) : -1;
}
