// The host runtime's contracts, on the real VM: the tests run on the host's application thread,
// as an extension would.
#include "host_runtime.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <jni.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "host_runtime_testing.h"
#include "runtime_internal.h"

namespace {

JNIEnv* EnvHere() {
    JNIEnv* env = nullptr;
    static_cast<JavaVM*>(s3eEdkJNIGetVM())->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_2);
    return env;
}

s3eResult RunOnOsAsync(s3eEdkThreadFunc func, int argc, ...) {
    va_list list;
    va_start(list, argc);
    s3eResult result = s3eEdkThreadRunOnOSAsyncV(func, argc, list);
    va_end(list);
    return result;
}

template <typename F>
s3eEdkThreadFunc Func(F f) {
    return reinterpret_cast<s3eEdkThreadFunc>(reinterpret_cast<void (*)()>(f));
}

void* ThreadName(void*) {
    static thread_local char name[32];
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

void* Env(void*) {
    return EnvHere();
}

void* Sum8(void* a, void* b, void* c, void* d, void* e, void* f, void* g, void* h) {
    auto v = [](void* p) { return reinterpret_cast<uintptr_t>(p); };
    return reinterpret_cast<void*>(v(a) + 10 * v(b) + 100 * v(c) + 1000 * v(d) + 10000 * v(e) +
                                   100000 * v(f) + 1000000 * v(g) + 10000000 * v(h));
}

void* Nested(void* arg) {
    // Already on the OS thread: a further hand-off runs at once instead of waiting on itself.
    return s3eHostRunOnOS(Func(&ThreadName), 1, arg);
}

TEST(OsThread, RunsTheFunctionThereWithItsOwnEnvironment) {
    EXPECT_STREQ(static_cast<const char*>(s3eHostRunOnOS(Func(&ThreadName), 1, nullptr)), "s3e-os");
    EXPECT_STREQ(static_cast<const char*>(ThreadName(nullptr)), "s3e-app");
    JNIEnv* there = static_cast<JNIEnv*>(s3eHostRunOnOS(Func(&Env), 1, nullptr));
    EXPECT_NE(there, nullptr);
    EXPECT_NE(there, EnvHere());
    EXPECT_STREQ(static_cast<const char*>(s3eHostRunOnOS(Func(&Nested), 1, nullptr)), "s3e-os");
}

TEST(OsThread, PassesEachArgumentInOrder) {
    auto arg = [](uintptr_t v) { return reinterpret_cast<void*>(v); };
    void* r = s3eHostRunOnOS(Func(&Sum8), 8, arg(1), arg(2), arg(3), arg(4), arg(5), arg(6), arg(7),
                             arg(8));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r), 87654321u);
    EXPECT_EQ(s3eHostRunOnOS(Func(&Sum8), 9, nullptr), nullptr);  // more than it takes: refused
}

std::atomic<int> g_asyncSeen{0};
std::vector<uintptr_t> g_asyncOrder;

void* Record(void* value) {
    g_asyncOrder.push_back(reinterpret_cast<uintptr_t>(value));
    g_asyncSeen++;
    return nullptr;
}

TEST(OsThread, AsyncTakesItsArgumentsBeforeItReturnsAndKeepsOrder) {
    g_asyncOrder.clear();
    g_asyncSeen = 0;
    for (uintptr_t i = 1; i <= 50; i++) {
        uintptr_t local = i;  // gone, or changed, once the call returns
        ASSERT_EQ(RunOnOsAsync(Func(&Record), 1, reinterpret_cast<void*>(local)),
                  S3E_RESULT_SUCCESS);
        local = 0;
    }
    s3eHostRunOnOS(Func(&ThreadName), 1, nullptr);  // queued behind them all
    ASSERT_EQ(g_asyncSeen.load(), 50);
    for (uintptr_t i = 1; i <= 50; i++) EXPECT_EQ(g_asyncOrder[i - 1], i);
}

void* FindClassThere(void* name) {
    return reinterpret_cast<void*>(
        static_cast<intptr_t>(s3eHostFindClassHere(static_cast<const char*>(name))));
}

TEST(ClassLoader, ApplicationClassesOnlyOnTheOsThread) {
    const char* name = "ZarvoMediationExtension";
    EXPECT_EQ(s3eHostFindClassHere(name), 0);
    EXPECT_NE(s3eHostRunOnOS(Func(&FindClassThere), 1, name), nullptr);
    EXPECT_EQ(s3eHostFindClassHere("java/lang/Object"), 1);
    EXPECT_FALSE(EnvHere()->ExceptionCheck());
}

void* LocalRefs(void*) {
    // Local references left by an OS-thread function are dropped with its frame.
    JNIEnv* env = EnvHere();
    for (int i = 0; i < 100; i++) env->NewStringUTF("left behind");
    return nullptr;
}

void* LiveThere(void*) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(s3eHostLiveLocalRefs() + 1));
}

TEST(OsThread, ManyCallsLeavingLocalReferencesAreFine) {
    for (int i = 0; i < 200; i++) s3eHostRunOnOS(Func(&LocalRefs), 1, nullptr);
    EXPECT_GE(s3eHostOsThreadCalls(), 200);
}

// The application thread is held to the device's table: what is made there is counted, what is
// deleted or popped with its frame is not, and the host's own calls leave nothing behind.
TEST(LocalRefs, TheApplicationThreadIsCountedAndTheHostLeavesNothing) {
    JNIEnv* env = EnvHere();
    long before = s3eHostLiveLocalRefs();
    ASSERT_GE(before, 0);
    jstring kept = env->NewStringUTF("kept");
    jobject copy = env->NewLocalRef(kept);
    EXPECT_EQ(s3eHostLiveLocalRefs(), before + 2);
    EXPECT_EQ(s3eHostCheckLocalRefs("this test"), 2);
    EXPECT_EQ(s3eHostCheckLocalRefs("this test"), 0);  // each is reported once
    env->DeleteLocalRef(copy);
    env->DeleteLocalRef(kept);
    EXPECT_EQ(s3eHostLiveLocalRefs(), before);

    ASSERT_EQ(env->PushLocalFrame(8), JNI_OK);
    env->NewStringUTF("framed");
    jobject out = env->PopLocalFrame(env->NewStringUTF("carried out"));
    EXPECT_EQ(s3eHostLiveLocalRefs(), before + 1);  // the result, in the outer frame
    env->DeleteLocalRef(out);

    s3eHostFindClassHere("java/lang/Object");
    s3eHostFindClassHere("NoSuchClass");
    s3eHostRunOnOS(Func(&LocalRefs), 1, nullptr);
    EXPECT_EQ(s3eHostLiveLocalRefs(), before);
    EXPECT_EQ(s3eHostCheckLocalRefs("this test"), 0);
    EXPECT_EQ(s3eHostRunOnOS(Func(&LiveThere), 1, nullptr), nullptr);  // the OS thread: untracked
}

// Deletes reach only the current frame, as on a device: one of an outer frame is refused and the
// reference stays live in the VM and counted; the frames' positions hold through it.
TEST(LocalRefs, ADeleteBelowTheCurrentFrameIsRefused) {
    JNIEnv* env = EnvHere();
    long before = s3eHostLiveLocalRefs();
    jstring outer = env->NewStringUTF("outer");
    ASSERT_EQ(env->PushLocalFrame(8), JNI_OK);
    jstring middle = env->NewStringUTF("middle");
    ASSERT_EQ(env->PushLocalFrame(8), JNI_OK);
    env->DeleteLocalRef(outer);
    env->DeleteLocalRef(middle);
    jstring inner = env->NewStringUTF("inner");
    env->DeleteLocalRef(inner);  // its own frame: deleted
    env->NewStringUTF("popped");
    ASSERT_EQ(s3eHostLiveLocalRefs(), before + 3);  // before the VM is asked about them
    env->PopLocalFrame(nullptr);
    EXPECT_EQ(s3eHostLiveLocalRefs(), before + 2);
    EXPECT_EQ(env->GetStringUTFLength(middle), 6);
    env->DeleteLocalRef(middle);  // now in the current frame
    EXPECT_EQ(s3eHostLiveLocalRefs(), before + 1);
    env->PopLocalFrame(nullptr);
    EXPECT_EQ(s3eHostLiveLocalRefs(), before + 1);
    EXPECT_EQ(env->GetStringUTFLength(outer), 5);
    EXPECT_EQ(s3eHostCheckLocalRefs("this test"), 1);  // and the two refusals, on stderr
    env->DeleteLocalRef(outer);
    EXPECT_EQ(s3eHostLiveLocalRefs(), before);
}

// What a run on a further application thread writes on stderr: 600 references, each reported as
// it is left, then deleted.
std::string ReportsOfAnotherApplicationThread() {
    std::string path = "/tmp/zarvo-host-reports-" + std::to_string(getpid());
    int saved = dup(STDERR_FILENO);
    FILE* capture = std::fopen(path.c_str(), "w");
    dup2(fileno(capture), STDERR_FILENO);
    s3eHostRunApplication(
        [](void*) {
            JNIEnv* env = EnvHere();
            for (int i = 0; i < 600; i++) {
                jstring left = env->NewStringUTF("left");
                s3eHostCheckLocalRefs("this run");
                env->DeleteLocalRef(left);
            }
        },
        nullptr);
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::fclose(capture);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    unlink(path.c_str());
    return text.str();
}

int Lines(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// Each application thread has its own budget of report lines.
TEST(LocalRefs, ReportLinesAreCountedPerApplicationThread) {
    for (int run = 0; run < 2; run++) {
        SCOPED_TRACE("run " + std::to_string(run));
        std::string text = ReportsOfAnotherApplicationThread();
        EXPECT_EQ(Lines(text, "this run left a local reference"), S3E_HOST_DEVICE_LOCAL_REF_LIMIT);
        EXPECT_EQ(Lines(text, "further local reference reports left out"), 1);
    }
}

// The pending-exception report makes local references of its own (the throwable, its class, the
// strings it reads); each is deleted before it returns, so that the check after the entry point
// does not blame the extension for them. Swept over how the exception came to be pending and
// over the frames pushed around it.
struct PendingCase {
    const char* name;
    void (*leavePending)(JNIEnv* env);
    const char* className;  // as the report names it
};

const PendingCase kPending[] = {
    {"FindClassOfAMissingClass", [](JNIEnv* env) { env->FindClass("no/Such"); },
     "java.lang.NoClassDefFoundError"},
    {"ThrowNew",
     [](JNIEnv* env) {
         jclass cls = env->FindClass("java/lang/IllegalStateException");
         env->ThrowNew(cls, "thrown by the test");
         env->DeleteLocalRef(cls);
     },
     "java.lang.IllegalStateException"},
    {"ThrowOfAThrowableItMade",
     [](JNIEnv* env) {
         jclass cls = env->FindClass("java/lang/UnsupportedOperationException");
         jmethodID init = env->GetMethodID(cls, "<init>", "()V");
         auto thrown = static_cast<jthrowable>(env->NewObject(cls, init));
         env->Throw(thrown);
         env->DeleteLocalRef(thrown);
         env->DeleteLocalRef(cls);
     },
     "java.lang.UnsupportedOperationException"},
    {"AJavaMethodThatThrows",
     [](JNIEnv* env) {
         jclass cls = env->FindClass("java/lang/Integer");
         jmethodID parse = env->GetStaticMethodID(cls, "parseInt", "(Ljava/lang/String;)I");
         jstring text = env->NewStringUTF("not a number");
         env->CallStaticIntMethod(cls, parse, text);
         env->DeleteLocalRef(text);
         env->DeleteLocalRef(cls);
     },
     "java.lang.NumberFormatException"},
};

class PendingReport : public ::testing::TestWithParam<std::tuple<PendingCase, int>> {};

TEST_P(PendingReport, LeavesNoLocalReferenceOfItsOwn) {
    const auto& [c, frames] = GetParam();
    JNIEnv* env = EnvHere();
    for (int i = 0; i < frames; i++) ASSERT_EQ(env->PushLocalFrame(8), JNI_OK);
    long before = s3eHostLiveLocalRefs();
    c.leavePending(env);
    ASSERT_TRUE(env->ExceptionCheck());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(s3eHostCheckPendingException("this test"), 1);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(env->ExceptionCheck());
    EXPECT_NE(err.find(std::string("s3e: this test returned with a Java exception pending (") +
                       c.className + "):\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(s3eHostLiveLocalRefs(), before);
    EXPECT_EQ(s3eHostCheckLocalRefs("this test"), 0);
    for (int i = 0; i < frames; i++) env->PopLocalFrame(nullptr);
}

INSTANTIATE_TEST_SUITE_P(EachWayAndFrameDepth, PendingReport,
                         ::testing::Combine(::testing::ValuesIn(kPending),
                                            ::testing::Values(0, 1, 3)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_InFrames" +
                                    std::to_string(std::get<1>(info.param));
                         });

// A push the VM refuses (a capacity past its limit) opens no frame: the
// tracker must not count one, or a later delete of a reference made before it would be refused
// and a later pop would drop the references of the frame below.
class RefusedPush : public ::testing::TestWithParam<std::tuple<jint, int>> {};

TEST_P(RefusedPush, OpensNoFrame) {
    const auto& [capacity, frames] = GetParam();
    JNIEnv* env = EnvHere();
    for (int i = 0; i < frames; i++) ASSERT_EQ(env->PushLocalFrame(8), JNI_OK);
    long before = s3eHostLiveLocalRefs();
    jstring made = env->NewStringUTF("made before the push");
    ASSERT_NE(env->PushLocalFrame(capacity), JNI_OK);
    env->ExceptionClear();  // Android's VM throws OutOfMemoryError; HotSpot only refuses
    jstring after = env->NewStringUTF("made after it");
    env->DeleteLocalRef(made);  // of the current frame: deleted, not refused
    EXPECT_EQ(s3eHostLiveLocalRefs(), before + 1);
    if (frames > 0) {
        env->PopLocalFrame(nullptr);  // the frame really pushed, with both
        EXPECT_EQ(s3eHostLiveLocalRefs(), before);
        for (int i = 1; i < frames; i++) env->PopLocalFrame(nullptr);
    } else {
        env->DeleteLocalRef(after);
        EXPECT_EQ(s3eHostLiveLocalRefs(), before);
    }
    EXPECT_EQ(s3eHostCheckLocalRefs("this test"), 0);
}

INSTANTIATE_TEST_SUITE_P(PastTheVmsLimit, RefusedPush,
                         ::testing::Combine(::testing::Values(1 << 20, INT32_MAX),
                                            ::testing::Values(0, 1, 2)));

TEST(Edk, ErrorTextIsKeptForTheLoader) {
    auto set = [](const char* fmt, ...) {
        va_list list;
        va_start(list, fmt);
        s3eResult r = s3eEdkErrorSetStringV(fmt, list);
        va_end(list);
        return r;
    };
    EXPECT_EQ(set("code %d: %s", 7, "no class"), S3E_RESULT_SUCCESS);
    EXPECT_STREQ(s3eHostErrorString(), "code 7: no class");
}

TEST(Edk, TheVmIsHandedOutOnEveryThread) {
    void* vm = s3eEdkJNIGetVM();
    ASSERT_NE(vm, nullptr);
    void* (*getVm)(void*) = [](void*) -> void* { return s3eEdkJNIGetVM(); };
    EXPECT_EQ(s3eHostRunOnOS(Func(getVm), 1, nullptr), vm);
}

TEST(Debug, TraceLinesGoToTheTraceFileUnlessSwitchedOff) {
    std::string path = "/tmp/zarvo-host-trace-" + std::to_string(getpid());
    ASSERT_TRUE(host::OpenTraceFile(path.c_str()));
    s3eDebugTraceLine("first");
    EXPECT_EQ(s3eDebugSetInt(S3E_DEBUG_TRACE_ENABLED, 0), S3E_RESULT_SUCCESS);
    s3eDebugTraceLine("hidden");
    s3eDebugSetInt(S3E_DEBUG_TRACE_ENABLED, 1);
    s3eDebugTraceLine("second");
    EXPECT_EQ(s3eDebugSetInt(99, 1), S3E_RESULT_ERROR);
    host::CloseTraceFile();
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "first\nsecond\n");
    unlink(path.c_str());
}

// The trace file is opened without blocking (a FIFO with no reader must not hang the start),
// then made blocking again: a reader slower than the writer sees every line, never a write
// that failed with EAGAIN. Swept over line counts and lengths past the pipe's buffer.
struct SlowReaderCase {
    const char* name;
    int lines;
    size_t length;
};

void PrintTo(const SlowReaderCase& c, std::ostream* os) {
    *os << c.name;
}

const SlowReaderCase kSlowReaders[] = {
    {"ManyShortLines", 4000, 80},
    {"LinesOfAPipeBuffer", 8, 65536},
    {"OneLineFourBuffers", 1, 4 * 65536},
};

class TraceFifo : public ::testing::TestWithParam<SlowReaderCase> {};

TEST_P(TraceFifo, ASlowReaderSeesEveryLine) {
    const SlowReaderCase& c = GetParam();
    std::string path = "/tmp/zarvo-host-fifo-" + std::to_string(getpid());
    unlink(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);  // there before the writer opens
    ASSERT_GE(reader, 0);
    fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) & ~O_NONBLOCK);
    ASSERT_TRUE(host::OpenTraceFile(path.c_str()));
    std::string got;
    std::thread slow([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        char buffer[4096];
        ssize_t n;
        while ((n = read(reader, buffer, sizeof buffer)) > 0) {
            got.append(buffer, static_cast<size_t>(n));
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    std::string line(c.length, 'x');
    std::string expected;
    for (int i = 0; i < c.lines; i++) {
        line.replace(0, std::min(line.size(), size_t{8}), std::to_string(10000000 + i), 0,
                     std::min(line.size(), size_t{8}));
        EXPECT_EQ(s3eDebugTraceLine(line.c_str()), S3E_RESULT_SUCCESS) << "line " << i;
        expected += line + "\n";
    }
    EXPECT_EQ(s3eHostTraceWriteError(), 0);
    host::CloseTraceFile();
    slow.join();
    close(reader);
    unlink(path.c_str());
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

INSTANTIATE_TEST_SUITE_P(PastThePipeBuffer, TraceFifo, ::testing::ValuesIn(kSlowReaders),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Debug, AssertAndErrorAnswersComeFromTheSetting) {
    struct Case {
        int setting, type, assertAnswer, errorAnswer;
    } cases[] = {
        {S3E_HOST_ASSERT_CONTINUE, S3E_DEBUG_MESSAGE_ASSERT, 0, 0},
        {S3E_HOST_ASSERT_STOP, S3E_DEBUG_MESSAGE_ASSERT, 1, 1},
        {S3E_HOST_ASSERT_IGNORE, S3E_DEBUG_MESSAGE_ASSERT_IGNORE, 2, 0},
        {S3E_HOST_ASSERT_IGNORE, S3E_DEBUG_MESSAGE_ASSERT, 0, 0},      // ignore not offered
        {S3E_HOST_ASSERT_ASK, S3E_DEBUG_MESSAGE_ASSERT_IGNORE, 0, 0},  // no terminal: continue
    };
    for (const Case& c : cases) {
        host::SetAssertAnswer(c.setting);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(s3eDebugAssertShow(c.type, "the report"), c.assertAnswer) << c.setting;
        EXPECT_EQ(s3eDebugErrorShow(S3E_DEBUG_MESSAGE_ERROR, "the error"), c.errorAnswer);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("the report"), std::string::npos);
        EXPECT_NE(err.find("the error"), std::string::npos);
    }
    host::SetAssertAnswer(S3E_HOST_ASSERT_CONTINUE);
}

TEST(Debug, NoDebuggerAndTheRealClock) {
    EXPECT_EQ(s3eDebugIsDebuggerPresent(), 0);  // (run under gdb, it says 1)
    // The same clock on both sides: time() reads a coarse one that can lag by a tick.
    auto nowMs = [] {
        return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
    };
    int64_t before = nowMs();
    int64_t utc = s3eTimerGetUTC();
    int64_t after = nowMs() + 1;
    EXPECT_GE(utc, before);
    EXPECT_LT(utc, after);
}

struct Run {
    int argc;
    char** argv;
    int status;
};

}  // namespace

int main(int argc, char** argv) {
    s3eHostOptions options = {};
    options.hostJar = HOST_JAR;
    options.classPath = SAMPLE_JAR;
    options.localRefLimit = S3E_HOST_DEVICE_LOCAL_REF_LIMIT;
    // --check-jni: the same tests under the VM's checker (its warnings fail the ctest entry).
    if (argc > 1 && std::string(argv[1]) == "--check-jni") {
        options.checkJni = 1;
        argv[1] = argv[0];
        argc--;
        argv++;
    }
    if (s3eHostStart(&options) != 0) return 1;
    Run run = {argc, argv, 1};
    s3eHostRunApplication(
        [](void* p) {
            Run& r = *static_cast<Run*>(p);
            ::testing::InitGoogleTest(&r.argc, r.argv);
            r.status = RUN_ALL_TESTS();
        },
        &run);
    s3eHostStop();
    return run.status;
}
