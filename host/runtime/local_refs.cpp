// The device's local reference rule, on the real VM. On a device the application thread is a
// native thread that never returns to Java, so every local reference made there lives until it
// is deleted, and the VM's table for it has room for 512. Every JNI function that makes a local
// reference (and DeleteLocalRef, PushLocalFrame, PopLocalFrame) is interposed in the VM's
// function table through JVMTI; the threads the host tracks (the application thread) keep a list
// of their live references, with the function that made each. Only references made by native
// code at the bottom of the thread count: a native method that Java code calls on the way (the
// VM's own, under ExceptionDescribe, say) has its references released when it returns.
#include <jvmti.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "host_runtime.h"
#include "runtime_internal.h"

namespace {

struct LiveRef {
    jobject ref;
    const char* maker;
    bool reported;
};

struct Tracker {
    std::vector<LiveRef> live;
    std::vector<size_t> frames;  // live.size() at each PushLocalFrame
    size_t unreported = 0;
};

thread_local Tracker* t_tracker = nullptr;
JNINativeInterface_ g_vm;  // the VM's own functions
jvmtiEnv* g_jvmti = nullptr;
bool g_installed = false;
long g_limit = S3E_HOST_DEVICE_LOCAL_REF_LIMIT;
long g_reports = 0;
constexpr long kMaxReports = S3E_HOST_DEVICE_LOCAL_REF_LIMIT;  // lines, when there is no limit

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
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(S3E_HOST_EXIT_LOCAL_REF_OVERFLOW);  // as the device aborts the app
}

// Whether the caller is the thread's own native code: no Java frame below it.
bool CalledFromTheBottom() {
    jint frames = 0;
    return g_jvmti->GetFrameCount(nullptr, &frames) == JVMTI_ERROR_NONE && frames == 0;
}

template <typename R>
R Made(R ref, const char* maker) {
    Tracker* t = t_tracker;
    if (t == nullptr || ref == nullptr || !CalledFromTheBottom()) return ref;
    t->live.push_back({ref, maker, false});
    t->unreported++;
    if (g_limit > 0 && static_cast<long>(t->live.size()) > g_limit) Overflow(*t, maker);
    return ref;
}

void Forget(Tracker* t, size_t from) {
    for (size_t i = from; i < t->live.size(); i++) {
        if (!t->live[i].reported) t->unreported--;
    }
    t->live.resize(from);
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

void JNICALL DeleteLocalRef(JNIEnv* env, jobject ref) {
    if (Tracker* t = t_tracker; t != nullptr && ref != nullptr) {
        for (size_t i = t->live.size(); i-- > 0;) {
            if (t->live[i].ref != ref) continue;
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

}  // namespace

namespace host {

bool StartLocalRefAccounting(JavaVM* vm, long limit) {
    g_limit = limit == 0 ? S3E_HOST_DEVICE_LOCAL_REF_LIMIT : (limit < 0 ? 0 : limit);
    jvmtiEnv* jvmti = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&jvmti), JVMTI_VERSION_1_2) != JNI_OK) {
        std::fprintf(stderr, "s3e: no JVMTI environment: local references are not counted\n");
        return false;
    }
    g_jvmti = jvmti;
    jniNativeInterface* table = nullptr;
    if (jvmti->GetJNIFunctionTable(&table) != JVMTI_ERROR_NONE) return false;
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
    g_installed = jvmti->SetJNIFunctionTable(table) == JVMTI_ERROR_NONE;
    jvmti->Deallocate(reinterpret_cast<unsigned char*>(table));
    return g_installed;
}

void TrackLocalRefsOfThisThread(bool track) {
    if (!g_installed) return;
    if (track && t_tracker == nullptr) t_tracker = new Tracker();
    if (!track) {
        delete t_tracker;
        t_tracker = nullptr;
    }
}

}  // namespace host

extern "C" long s3eHostCheckLocalRefs(const char* entryPoint) {
    Tracker* t = t_tracker;
    if (t == nullptr || t->unreported == 0) return 0;
    long found = 0;
    for (LiveRef& r : t->live) {
        if (r.reported) continue;
        r.reported = true;
        found++;
        if (++g_reports <= kMaxReports) {
            std::fprintf(stderr,
                         "s3e: %s left a local reference on the application thread, made by %s "
                         "(%zu live)\n",
                         entryPoint, r.maker, t->live.size());
        } else if (g_reports == kMaxReports + 1) {
            std::fprintf(stderr, "s3e: further local reference reports left out\n");
        }
    }
    t->unreported = 0;
    return found;
}

extern "C" long s3eHostLiveLocalRefs(void) {
    return t_tracker != nullptr ? static_cast<long>(t_tracker->live.size()) : -1;
}
