// The classes an extension looks up, and why a lookup failed. FindClass is interposed in the
// VM's function table: a lookup that fails is kept with the thread it was made on and what the
// VM threw, so that the explanation of a failed initialisation names the class the extension
// asked for and tells a class that is not there from one found but broken.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "host_runtime.h"
#include "runtime_internal.h"

namespace {

enum class Outcome {
    kNotFound,     // on no entry of the class path
    kRefused,      // its class file is no regular file: refused before the VM read it
    kInitialiser,  // found, but its static initialiser threw
    kCorrupt,      // found, but its class file cannot be a class (ClassFormatError)
    kOther,        // any other failure, named by its exception
};

struct Failure {
    std::string name;
    std::string thread;
    bool onOsThread;
    Outcome outcome;
    std::string detail;
};

constexpr size_t kMaxFailures = 16;

// Never destroyed: an extension may call exit() while another thread looks a class up.
std::mutex& g_mu = *new std::mutex;
std::vector<Failure>& g_failures = *new std::vector<Failure>;
std::atomic<bool> g_anyFailure{false};
jclass(JNICALL* g_findClass)(JNIEnv*, const char*) = nullptr;
thread_local int t_quiet = 0;  // the host's own lookups, and ours while a failure is read

// obj.toString(), or "?".
std::string Text(JNIEnv* env, jobject obj) {
    return obj != nullptr ? host::StringOf(env, obj, "java/lang/Object", "toString") : "?";
}

bool IsA(JNIEnv* env, jobject obj, const char* className) {
    if (obj == nullptr) return false;
    jclass cls = env->FindClass(className);
    bool is = !env->ExceptionCheck() && env->IsInstanceOf(obj, cls);
    env->ExceptionClear();
    env->DeleteLocalRef(cls);
    return is;
}

// thrown.getCause(), a local reference, or null.
jthrowable CauseOf(JNIEnv* env, jthrowable thrown) {
    jclass throwable = env->FindClass("java/lang/Throwable");
    jmethodID getCause = !env->ExceptionCheck()
                             ? env->GetMethodID(throwable, "getCause", "()Ljava/lang/Throwable;")
                             : nullptr;
    auto cause = getCause != nullptr && !env->ExceptionCheck()
                     ? static_cast<jthrowable>(env->CallObjectMethod(thrown, getCause))
                     : nullptr;
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        cause = nullptr;
    }
    env->DeleteLocalRef(throwable);
    return cause;
}

bool StartsWith(const std::string& text, const char* start) {
    return text.compare(0, std::strlen(start), start) == 0;
}

// What the VM's throw says of the lookup. The host loader's refusal of a class file that is no
// regular file is a ClassNotFoundException whose message names the file.
void Classify(JNIEnv* env, jthrowable thrown, Failure* f) {
    jthrowable cause = CauseOf(env, thrown);
    std::string text = Text(env, thrown);
    if (IsA(env, thrown, "java/lang/ExceptionInInitializerError")) {
        f->outcome = Outcome::kInitialiser;
        f->detail = Text(env, cause != nullptr ? cause : thrown);
    } else if (IsA(env, thrown, "java/lang/ClassFormatError")) {
        f->outcome = Outcome::kCorrupt;
        f->detail = text;
    } else if (IsA(env, thrown, "java/lang/NoClassDefFoundError") &&
               IsA(env, cause, "java/lang/ClassNotFoundException")) {
        std::string why = Text(env, cause);
        const char kException[] = "java.lang.ClassNotFoundException: ";
        bool refused = StartsWith(why, kException) &&
                       StartsWith(why.substr(std::strlen(kException)), "class file ");
        f->outcome = refused ? Outcome::kRefused : Outcome::kNotFound;
        if (refused) f->detail = why.substr(std::strlen(kException));
    } else if (StartsWith(text, "java.lang.NoClassDefFoundError: Could not initialize class")) {
        // A later lookup of a class whose initialiser threw before.
        f->outcome = Outcome::kInitialiser;
        f->detail = cause != nullptr ? Text(env, cause) : "an exception, at an earlier lookup";
    } else {
        f->outcome = Outcome::kOther;
        f->detail = text;
    }
    env->DeleteLocalRef(cause);
}

std::string ThisThread(bool* onOsThread) {
    *onOsThread = host::OnOsThread();
    if (*onOsThread) return "the OS thread";
    char name[32] = "";
    pthread_getname_np(pthread_self(), name, sizeof name);
    if (std::strcmp(name, "s3e-app") == 0) return "the application thread";
    return std::string("thread \"") + name + "\"";
}

void Keep(Failure f) {
    std::lock_guard<std::mutex> lock(g_mu);
    for (Failure& old : g_failures) {
        if (old.name == f.name && old.onOsThread == f.onOsThread) {
            old = std::move(f);
            return;
        }
    }
    if (g_failures.size() < kMaxFailures) g_failures.push_back(std::move(f));
    g_anyFailure = true;
}

// A class found after all (on a later try) is no longer a reason.
void Forget(const char* name) {
    bool onOsThread = host::OnOsThread();
    std::lock_guard<std::mutex> lock(g_mu);
    for (size_t i = 0; i < g_failures.size(); i++) {
        if (g_failures[i].name == name && g_failures[i].onOsThread == onOsThread) {
            g_failures.erase(g_failures.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    g_anyFailure = !g_failures.empty();
}

jclass JNICALL FindClass(JNIEnv* env, const char* name) {
    jclass cls = g_findClass(env, name);
    if (t_quiet > 0 || name == nullptr) return cls;
    if (cls != nullptr) {
        if (g_anyFailure) Forget(name);
        return cls;
    }
    if (!env->ExceptionCheck()) return cls;
    t_quiet++;
    // Read with the exception set aside, then thrown again: the caller sees what the VM threw.
    jthrowable thrown = env->ExceptionOccurred();
    env->ExceptionClear();
    Failure f;
    f.name = name;
    f.thread = ThisThread(&f.onOsThread);
    Classify(env, thrown, &f);
    env->Throw(thrown);
    env->DeleteLocalRef(thrown);
    t_quiet--;
    Keep(std::move(f));
    return nullptr;
}

}  // namespace

namespace host {

QuietLookups::QuietLookups() {
    t_quiet++;
}

QuietLookups::~QuietLookups() {
    t_quiet--;
}

bool StartWatchingLookups(JavaVM* vm) {
    return InterposeJni(vm, "class lookups", [](jniNativeInterface* table) {
               g_findClass = table->FindClass;
               table->FindClass = &FindClass;
           }) != nullptr;
}

std::string WhyNotAJar(const std::string& path) {
    JNIEnv* env = CurrentEnv();
    if (env == nullptr) return "";
    QuietLookups quiet;
    std::string why;
    jclass zip = env->FindClass("java/util/zip/ZipFile");
    jmethodID init =
        !env->ExceptionCheck() ? env->GetMethodID(zip, "<init>", "(Ljava/lang/String;)V") : nullptr;
    jmethodID close =
        init != nullptr && !env->ExceptionCheck() ? env->GetMethodID(zip, "close", "()V") : nullptr;
    jstring name =
        close != nullptr && !env->ExceptionCheck() ? env->NewStringUTF(path.c_str()) : nullptr;
    jobject file =
        name != nullptr && !env->ExceptionCheck() ? env->NewObject(zip, init, name) : nullptr;
    if (jthrowable thrown = env->ExceptionOccurred()) {
        env->ExceptionClear();
        why = Text(env, thrown);
        env->DeleteLocalRef(thrown);
    } else if (file != nullptr) {
        env->CallVoidMethod(file, close);
        env->ExceptionClear();
    }
    env->DeleteLocalRef(file);
    env->DeleteLocalRef(name);
    env->DeleteLocalRef(zip);
    return why;
}

int ExplainLookups(const char* classPath) {
    std::vector<Failure> failures;
    {
        std::lock_guard<std::mutex> lock(g_mu);
        failures.swap(g_failures);
        g_anyFailure = false;
    }
    for (const Failure& f : failures) {
        // Named as Java names it: com.example.Name.
        std::string javaName = f.name;
        std::replace(javaName.begin(), javaName.end(), '/', '.');
        const char* name = javaName.c_str();
        switch (f.outcome) {
            case Outcome::kNotFound:
                if (!f.onOsThread && s3eHostFindClassOnOsThread(f.name.c_str())) {
                    std::fprintf(stderr,
                                 "s3e: class %s was looked up on %s, whose class loader does not "
                                 "see the class path (the OS thread's does)\n",
                                 name, f.thread.c_str());
                } else {
                    std::fprintf(stderr, "s3e: class %s is not on the class path %s\n", name,
                                 classPath != nullptr ? classPath : "");
                }
                break;
            case Outcome::kRefused:
                std::fprintf(stderr, "s3e: %s\n", f.detail.c_str());
                break;
            case Outcome::kInitialiser:
                std::fprintf(stderr,
                             "s3e: class %s was found, but its static initialiser threw %s\n", name,
                             f.detail.c_str());
                break;
            case Outcome::kCorrupt:
                std::fprintf(stderr, "s3e: class %s was found, but its class file is corrupt: %s\n",
                             name, f.detail.c_str());
                break;
            case Outcome::kOther:
                std::fprintf(stderr, "s3e: class %s could not be loaded on %s: %s\n", name,
                             f.thread.c_str(), f.detail.c_str());
                break;
        }
    }
    return static_cast<int>(failures.size());
}

}  // namespace host
