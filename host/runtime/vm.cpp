// The Java VM of the host: created once, with the host's class loader over the host's own
// classes and the application's, the OS thread, and the application thread.
#include <pthread.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host_runtime.h"
#include "runtime_internal.h"

namespace {

constexpr char kNoVm[] = "s3e: cannot create the Java VM\n";

JavaVM* g_vm = nullptr;
bool g_vmCreated = false;  // the abort hook below tells creation from a later fatal error
void (*g_vmStartFailed)() = nullptr;
jobject g_loader = nullptr;    // global ref
jobject g_osThread = nullptr;  // global ref

void JNICALL NativeRunLoop(JNIEnv* env, jclass) {
    host::RunOsLoop(env);
}

// The class of a throwable, as Class.getName() has it.
std::string ClassName(JNIEnv* env, jthrowable thrown) {
    jclass cls = env->GetObjectClass(thrown);
    std::string name = host::StringOf(env, cls, "java/lang/Class", "getName");
    env->DeleteLocalRef(cls);
    return name;
}

// A failure of the host's own Java calls is one line, the exception's text: its stack trace
// is the host's, of no use to whoever runs an extension.
bool Failed(JNIEnv* env, const char* what) {
    if (!env->ExceptionCheck()) return false;
    jthrowable thrown = env->ExceptionOccurred();
    env->ExceptionClear();
    std::string text = host::StringOf(env, thrown, "java/lang/Throwable", "toString");
    std::fprintf(stderr, "s3e: %s failed: %s\n", what, text.c_str());
    env->DeleteLocalRef(thrown);
    return true;
}

// The VM's own messages are diagnostics: stderr, never the application's stdout.
jint JNICALL VmPrint(FILE*, const char* format, va_list args) {
    return std::vfprintf(stderr, format, args);
}

// A VM that fails while it is being created ends the process itself: the program is told
// first, to end it in its own way. Later fatal errors go on to the VM's abort.
void JNICALL VmAbort() {
    if (g_vmCreated) return;
    std::fputs(kNoVm, stderr);
    host::FlushOutputs();
    if (g_vmStartFailed != nullptr) g_vmStartFailed();
}

// The VM, with the host's options and hooks; its environment, or null having said why.
JNIEnv* CreateVm(const s3eHostOptions& options) {
    // The application's classes are not on the VM's class path: only the host loader sees
    // them, and only code running on a thread of that loader (the OS thread) finds them.
    std::vector<std::string> text = {"-Djava.class.path=", "-Xrs"};
    if (options.checkJni) text.push_back("-Xcheck:jni");
    for (int i = 0; i < options.vmOptionCount; i++) text.push_back(options.vmOptions[i]);
    std::vector<JavaVMOption> vmOptions(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        vmOptions[i].optionString = const_cast<char*>(text[i].c_str());
        vmOptions[i].extraInfo = nullptr;
    }
    vmOptions.push_back({const_cast<char*>("vfprintf"), reinterpret_cast<void*>(&VmPrint)});
    vmOptions.push_back({const_cast<char*>("abort"), reinterpret_cast<void*>(&VmAbort)});
    JavaVMInitArgs args;
    args.version = JNI_VERSION_1_8;
    args.nOptions = static_cast<jint>(vmOptions.size());
    args.options = vmOptions.data();
    args.ignoreUnrecognized = JNI_FALSE;
    JNIEnv* env = nullptr;
    if (JNI_CreateJavaVM(&g_vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) {
        std::fputs(kNoVm, stderr);
        g_vm = nullptr;
        return nullptr;
    }
    return env;
}

// new S3eHostClassLoader(urls, ClassLoader.getSystemClassLoader()), as a global reference.
jobject NewClassLoader(JNIEnv* env, const std::vector<std::string>& paths) {
    jclass fileClass = env->FindClass("java/io/File");
    jclass uriClass = env->FindClass("java/net/URI");
    jclass urlClass = env->FindClass("java/net/URL");
    jclass loaderClass = env->FindClass("java/net/URLClassLoader");
    jclass classLoaderClass = env->FindClass("java/lang/ClassLoader");
    if (Failed(env, "looking up the class loader classes")) return nullptr;
    jmethodID fileInit = env->GetMethodID(fileClass, "<init>", "(Ljava/lang/String;)V");
    jmethodID toUri = env->GetMethodID(fileClass, "toURI", "()Ljava/net/URI;");
    jmethodID toUrl = env->GetMethodID(uriClass, "toURL", "()Ljava/net/URL;");
    jmethodID loaderInit =
        env->GetMethodID(loaderClass, "<init>", "([Ljava/net/URL;Ljava/lang/ClassLoader;)V");
    jmethodID systemLoader = env->GetStaticMethodID(classLoaderClass, "getSystemClassLoader",
                                                    "()Ljava/lang/ClassLoader;");
    if (Failed(env, "looking up the class loader methods")) return nullptr;

    jobjectArray urls = env->NewObjectArray(static_cast<jsize>(paths.size()), urlClass, nullptr);
    if (Failed(env, "making the class path")) return nullptr;
    // Each call checked before the next: the VM's checker insists, and rightly.
    bool ok = true;
    for (size_t i = 0; i < paths.size() && ok; i++) {
        jstring text = env->NewStringUTF(paths[i].c_str());
        jobject file = ok && !Failed(env, "NewStringUTF")
                           ? env->NewObject(fileClass, fileInit, text)
                           : nullptr;
        ok = file != nullptr && !Failed(env, "new File");
        jobject uri = ok ? env->CallObjectMethod(file, toUri) : nullptr;
        ok = ok && !Failed(env, "File.toURI");
        jobject url = ok ? env->CallObjectMethod(uri, toUrl) : nullptr;
        ok = ok && !Failed(env, "URI.toURL");
        if (ok) env->SetObjectArrayElement(urls, static_cast<jsize>(i), url);
        ok = ok && !Failed(env, "SetObjectArrayElement");
        env->DeleteLocalRef(url);
        env->DeleteLocalRef(uri);
        env->DeleteLocalRef(file);
        env->DeleteLocalRef(text);
    }
    if (!ok) return nullptr;

    jobject parent = env->CallStaticObjectMethod(classLoaderClass, systemLoader);
    if (Failed(env, "ClassLoader.getSystemClassLoader")) return nullptr;
    // The host loader's own class comes from the host jar (the first URL) through a loader of
    // that jar alone: it cannot load itself.
    jobjectArray hostJar = env->NewObjectArray(1, urlClass, nullptr);
    if (Failed(env, "making the host jar's URL")) return nullptr;
    jobject hostJarUrl = env->GetObjectArrayElement(urls, 0);
    env->SetObjectArrayElement(hostJar, 0, hostJarUrl);
    env->DeleteLocalRef(hostJarUrl);
    if (Failed(env, "making the host jar's URL")) return nullptr;
    jobject hostJarLoader = env->NewObject(loaderClass, loaderInit, hostJar, parent);
    if (Failed(env, "creating the host jar's class loader")) return nullptr;
    jmethodID loadClass =
        env->GetMethodID(loaderClass, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;");
    jstring name = env->NewStringUTF("S3eHostClassLoader");
    auto hostLoaderClass =
        static_cast<jclass>(env->CallObjectMethod(hostJarLoader, loadClass, name));
    env->DeleteLocalRef(name);
    if (Failed(env, "loading the host class loader S3eHostClassLoader")) return nullptr;
    jmethodID hostLoaderInit =
        env->GetMethodID(hostLoaderClass, "<init>", "([Ljava/net/URL;Ljava/lang/ClassLoader;)V");
    if (Failed(env, "binding the host class loader")) return nullptr;
    jobject loader = env->NewObject(hostLoaderClass, hostLoaderInit, urls, parent);
    if (Failed(env, "creating the host class loader")) return nullptr;
    jobject global = env->NewGlobalRef(loader);
    env->DeleteLocalRef(loader);
    env->DeleteLocalRef(hostLoaderClass);
    env->DeleteLocalRef(hostJarLoader);
    env->DeleteLocalRef(hostJar);
    env->DeleteLocalRef(parent);
    env->DeleteLocalRef(urls);
    return global;
}

// Loads the OS thread's class through the host loader, binds its native loop and starts it.
jobject StartOsThread(JNIEnv* env, jobject loader) {
    jclass loaderClass = env->GetObjectClass(loader);
    jmethodID loadClass =
        env->GetMethodID(loaderClass, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;");
    jstring name = env->NewStringUTF("S3eHostOsThread");
    jclass threadClass = static_cast<jclass>(env->CallObjectMethod(loader, loadClass, name));
    env->DeleteLocalRef(name);
    if (Failed(env, "loading the OS thread class S3eHostOsThread")) return nullptr;

    JNINativeMethod natives[] = {
        {const_cast<char*>("runLoop"), const_cast<char*>("()V"),
         reinterpret_cast<void*>(&NativeRunLoop)},
    };
    env->RegisterNatives(threadClass, natives, 1);
    jmethodID init = env->GetMethodID(threadClass, "<init>", "()V");
    jmethodID start = env->GetMethodID(threadClass, "start", "()V");
    if (Failed(env, "binding the OS thread")) return nullptr;
    jobject thread = env->NewObject(threadClass, init);
    if (Failed(env, "creating the OS thread")) return nullptr;
    env->CallVoidMethod(thread, start);
    if (Failed(env, "starting the OS thread")) return nullptr;
    jobject global = env->NewGlobalRef(thread);
    env->DeleteLocalRef(thread);
    env->DeleteLocalRef(threadClass);
    env->DeleteLocalRef(loaderClass);
    return global;
}

struct AppRun {
    void (*main)(void*);
    void* arg;
    int status;
};

void* AppThread(void* p) {
    AppRun* run = static_cast<AppRun*>(p);
    pthread_setname_np(pthread_self(), "s3e-app");  // for debuggers and ps, as the VM's name
    JNIEnv* env = nullptr;
    JavaVMAttachArgs attach = {JNI_VERSION_1_8, const_cast<char*>("s3e-app"), nullptr};
    if (g_vm->AttachCurrentThread(reinterpret_cast<void**>(&env), &attach) != JNI_OK) {
        std::fprintf(stderr, "s3e: cannot attach the application thread to the VM\n");
        run->status = -1;
        return nullptr;
    }
    // A native thread that never returns to Java: its local references live until deleted.
    host::TrackLocalRefsOfThisThread(true);
    run->main(run->arg);
    host::TrackLocalRefsOfThisThread(false);
    // Detached before the VM goes, or DestroyJavaVM would wait for it.
    g_vm->DetachCurrentThread();
    run->status = 0;
    return nullptr;
}

// A stop that cannot wait for what is still running leaves the VM, and the trace file, to the
// process's end: what is still running may use them until then.
void Abandon() {
    host::FlushOutputs();
}

// Through the OS thread's hand-off, which passes pointers: non-null when found.
void* FindClassOnThisThread(void* name) {
    return s3eHostFindClassHere(static_cast<const char*>(name)) ? name : nullptr;
}

}  // namespace

namespace host {

// What a String method of target (an instance of className) returns ("?" when it cannot be had).
// Each call is checked before the next: no JNI call but the exception ones may follow a throw.
std::string StringOf(JNIEnv* env, jobject target, const char* className, const char* method) {
    std::string result = "?";
    jclass cls = env->FindClass(className);
    jmethodID id =
        !env->ExceptionCheck() ? env->GetMethodID(cls, method, "()Ljava/lang/String;") : nullptr;
    jstring text = id != nullptr && !env->ExceptionCheck()
                       ? static_cast<jstring>(env->CallObjectMethod(target, id))
                       : nullptr;
    const char* chars =
        text != nullptr && !env->ExceptionCheck() ? env->GetStringUTFChars(text, nullptr) : nullptr;
    if (chars != nullptr) {
        result = chars;
        env->ReleaseStringUTFChars(text, chars);
    }
    env->ExceptionClear();
    env->DeleteLocalRef(text);
    env->DeleteLocalRef(cls);
    return result;
}

JavaVM* Vm() {
    return g_vm;
}

JNIEnv* CurrentEnv() {
    JNIEnv* env = nullptr;
    if (g_vm == nullptr || g_vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_8) != JNI_OK)
        return nullptr;
    return env;
}

bool ReportPendingException(JNIEnv* env, const char* what) {
    if (!env->ExceptionCheck()) return false;
    jthrowable thrown = env->ExceptionOccurred();
    env->ExceptionClear();
    std::string name = ClassName(env, thrown);
    std::fprintf(stderr, "s3e: %s returned with a Java exception pending (%s):\n", what,
                 name.c_str());
    env->Throw(thrown);
    env->ExceptionDescribe();
    env->ExceptionClear();
    env->DeleteLocalRef(thrown);
    return true;
}
}  // namespace host

extern "C" {

int s3eHostStart(const s3eHostOptions* options) {
    if (g_vm != nullptr) {
        std::fprintf(stderr, "s3e: the host is already started\n");
        return S3E_HOST_START_FAILED;
    }
    if (options == nullptr || options->hostJar == nullptr) {
        std::fprintf(stderr, "s3e: no host jar given\n");
        return S3E_HOST_START_FAILED;
    }
    if (options->localRefLimit < 0) {
        std::fprintf(stderr, "s3e: local reference limit %ld is not a count\n",
                     options->localRefLimit);
        return S3E_HOST_START_FAILED;
    }
    s3eHostConfigLoadFile(options->configFile);
    if (s3eHostCheckClassPath(options->classPath, nullptr)) return S3E_HOST_START_CLASS_PATH;
    std::string why;
    if (!host::OpenTraceFile(options->traceFile, &why)) {
        std::fprintf(stderr, "s3e: cannot open trace file %s: %s\n", options->traceFile,
                     why.c_str());
        return S3E_HOST_START_TRACE_FILE;
    }
    host::SetAssertAnswer(options->assertAnswer);
    g_vmStartFailed = options->vmStartFailed;

    JNIEnv* env = CreateVm(*options);
    if (env == nullptr) return S3E_HOST_START_FAILED;
    g_vmCreated = true;

    host::StartLocalRefAccounting(g_vm, options->localRefLimit, options->localRefLimitPassed);
    if (options->countGlobalRefs) host::StartCountingGlobalRefs(g_vm);
    host::StartWatchingLookups(g_vm);

    std::vector<std::string> paths = {options->hostJar};
    for (const std::string& p : host::SplitClassPath(options->classPath)) paths.push_back(p);
    g_loader = NewClassLoader(env, paths);
    if (g_loader != nullptr) g_osThread = StartOsThread(env, g_loader);
    // A loader or thread that failed has said why.
    bool started = g_osThread != nullptr && host::WaitForOsLoop();
    if (!started) {
        if (g_osThread != nullptr) std::fprintf(stderr, "s3e: the OS thread did not start\n");
        s3eHostStop();
        return S3E_HOST_START_FAILED;
    }
    // Only now is the file emptied: a run that failed to start leaves it as it was, and the VM
    // has mapped what it maps.
    if (!host::BeginTraceFile(&why)) {
        std::fprintf(stderr, "s3e: cannot use trace file %s: %s\n", options->traceFile,
                     why.c_str());
        s3eHostStop();
        return S3E_HOST_START_TRACE_FILE;
    }
    return 0;
}

void s3eHostStop(void) {
    JNIEnv* env = host::CurrentEnv();
    if (env == nullptr) return;
    if (g_osThread != nullptr) {
        // Left running, the OS thread would be waited for without end by the join and the VM.
        if (!host::StopOsLoop(host::kStopPatience)) return Abandon();
        // The Java thread must be gone too, or DestroyJavaVM waits for it forever.
        jclass threadClass = env->FindClass("java/lang/Thread");
        jmethodID join = env->GetMethodID(threadClass, "join", "()V");
        env->CallVoidMethod(g_osThread, join);
        Failed(env, "joining the OS thread");
        env->DeleteLocalRef(threadClass);
        env->DeleteGlobalRef(g_osThread);
        g_osThread = nullptr;
    }
    env->DeleteGlobalRef(g_loader);
    g_loader = nullptr;
    if (!host::JavaThreadsEnd(g_vm, env, host::kStopPatience)) return Abandon();
    if (!host::DestroyVm(g_vm, host::kStopPatience)) return Abandon();
    g_vm = nullptr;
    g_vmCreated = false;
    host::CloseTraceFile();
}

int s3eHostRunApplication(void (*main)(void*), void* arg) {
    if (g_vm == nullptr || main == nullptr) return -1;
    AppRun run = {main, arg, -1};
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &AppThread, &run) != 0) return -1;
    pthread_join(thread, nullptr);
    return run.status;
}

int s3eHostCheckPendingException(const char* entryPoint) {
    JNIEnv* env = host::CurrentEnv();
    return env != nullptr && host::ReportPendingException(env, entryPoint) ? 1 : 0;
}

int s3eHostFindClassOnOsThread(const char* name) {
    return s3eHostRunOnOS(reinterpret_cast<s3eEdkThreadFunc>(
                              reinterpret_cast<void (*)()>(&FindClassOnThisThread)),
                          1, name) != nullptr;
}

int s3eHostFindClassHere(const char* name) {
    JNIEnv* env = host::CurrentEnv();
    if (env == nullptr) return 0;
    host::QuietLookups quiet;  // the host's look, not the extension's
    jclass cls = env->FindClass(name);
    if (cls == nullptr) {
        env->ExceptionClear();
        return 0;
    }
    env->DeleteLocalRef(cls);
    return 1;
}

}  // extern "C"
