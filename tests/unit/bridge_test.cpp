// The extension against a recording host and VM: registration, the JNI calls of each entry
// point in order and on which thread, and every failure of initialisation. Built once per
// configuration; lines marked debug-only or release-only in the tables apply to that one.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "ZarvoMediationExtension_internal.h"
#include "exports.h"
#include "fake_host.h"
#include "fake_jni.h"

#ifdef IW_DEBUG
#include "IwDebug.h"
constexpr bool kDebug = true;
#else
constexpr bool kDebug = false;
#endif

extern "C" void RegisterExt();
extern "C" void ZARVO_MARKER();

namespace {

using Lines = std::vector<std::string>;

// Table entries: "D:" only in the debug configuration, "R:" only in the release one.
Lines ForThisConfiguration(const Lines& lines) {
    Lines out;
    for (const std::string& l : lines) {
        // rfind starting at 0 can match only at the start, so this is a prefix test. "D:os
        // ExceptionDescribe()" becomes "os ExceptionDescribe()" in debug and disappears in
        // release.
        if (l.rfind("D:", 0) == 0) {
            if (kDebug) out.push_back(l.substr(2));
        } else if (l.rfind("R:", 0) == 0) {
            if (!kDebug) out.push_back(l.substr(2));
        } else {
            out.push_back(l);
        }
    }
    return out;
}

// The first list is taken by value, so joining shared constants changes only a copy.
Lines Concat(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The class lookup handed to the OS thread, when it finds the class.
const Lines kLookup = {
    "app GetEnv(0x10002)",         "host RunOnOS(1)",
    "os GetEnv(0x10002)",          "os FindClass(ZarvoMediationExtension)",
    "os NewGlobalRef(localClass)", "os DeleteLocalRef(localClass)",
};

// The switch for all channels is read before the channel's own. The channel is in capitals here
// but in mixed case in the failure line, so the two lines answer to different configuration keys.
const Lines kSuccessLine = {
    "D:host s3eConfigGetInt(trace, all)",
    "D:host s3eConfigGetInt(trace, ZARVOMEDIATIONEXTENSION)",
    "D:host s3eDebugTraceLine(TIME ZARVOMEDIATIONEXTENSION: ZARVOMEDIATIONEXTENSION init success)",
};

const Lines kFailureLine = {
    "D:host s3eConfigGetInt(trace, all)",
    "D:host s3eConfigGetInt(trace, ZarvoMediationExtension)",
    "D:host s3eDebugTraceLine(TIME ZarvoMediationExtension: One or more java methods could not be "
    "found)",
};

// The pending exception reported and cleared on the calling thread.
const Lines kDescribed = {"app ExceptionOccurred()", "app ExceptionDescribe()",
                          "app ExceptionClear()", "app DeleteLocalRef(exc)"};

// The whole successful path in order. The success line is traced before the object's global
// reference is made, and the local reference goes only after the global one exists, so the object
// is never without a reference. The class reference is needed up to the last method lookup and is
// released at the end.
const Lines kSuccess = Concat(Concat(Concat(kLookup,
                                            {
                                                "app GetMethodID(cls, <init>, ()V)",
                                                "app NewObjectV(cls, cons)",
                                                "app GetMethodID(cls, dummyZarvoMediation, ()V)",
                                            }),
                                     kSuccessLine),
                              {
                                  "app NewGlobalRef(obj)",
                                  "app DeleteLocalRef(obj)",
                                  "app DeleteGlobalRef(cls)",
                              });

// Makes the test's thread the application thread, registers the extension, and keeps what was
// registered. Tests then call initialisation, termination and the extension function through the
// registered pointers, as a host would.
class Bridge : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes before this test's VM is installed and before registering, so exactly
        // one registration is found below.
        fake::ResetHost();
        fake::host().jvm = &jvm;
        fake::Jvm::SetCurrentThreadEnv(jvm.appEnv());
#ifdef IW_DEBUG
        // The expected logs contain the configuration reads, which happen only for channels not
        // yet cached, so the debug globals are set up anew for every test.
        IwDebugInitGlobals();
#endif
        RegisterExt();
        ASSERT_EQ(fake::host().registrations.size(), 1u);
        reg = fake::host().registrations[0];
    }

    void TearDown() override {
        // Leave no object held for the next test.
        fake::Jvm::SetCurrentThreadEnv(jvm.appEnv());
        // A test may have detached the thread or scripted a failure. Both are undone before
        // terminate, which makes no JNI call on a thread without an environment. Only after that
        // is the environment taken away again.
        jvm.script = fake::Script();
        reg.terminate();
        fake::Jvm::SetCurrentThreadEnv(nullptr);
        fake::host().jvm = nullptr;
    }

    // The log since the last call, with trace timestamps shown as TIME.
    Lines TakeLog() {
        Lines all = jvm.Log();
        // Starts at the first line not yet taken. Tests therefore call this and drop the result to
        // leave their preparation out of the next comparison.
        Lines out(all.begin() + static_cast<long>(seen_), all.end());
        seen_ = all.size();
        // Matches the 22 characters of date, time, milliseconds and the space after them, which
        // differ from run to run. It is static so that the pattern is compiled once.
        static const std::regex stamp(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d\d\d )");
        for (std::string& l : out) l = std::regex_replace(l, stamp, "TIME ");
        return out;
    }

    void CallExtension() {
        // The function is registered as an untyped pointer, so it is cast back to its real
        // signature. at(0) throws if nothing was registered.
        reinterpret_cast<void (*)()>(reg.funcs.at(0))();
    }

    // Looks for misuse recorded by the fake VM, leftover local references and pending exceptions
    // on both threads. Global references are not counted here, because whether an object should
    // still be held depends on the test.
    void ExpectClean() {
        EXPECT_EQ(jvm.Errors(), Lines{});
        EXPECT_EQ(jvm.LiveLocals("app"), 0);
        EXPECT_EQ(jvm.LiveLocals("os"), 0);
        EXPECT_FALSE(jvm.Pending(jvm.appEnv()));
        EXPECT_FALSE(jvm.Pending(jvm.osEnv()));
    }

    fake::Jvm jvm;
    fake::Registration reg;
    // Index of the first log line that TakeLog has not returned yet.
    size_t seen_ = 0;
};

TEST_F(Bridge, RegistersOnceWithTheSevenArguments) {
    EXPECT_EQ(reg.name, "ZarvoMediationExtension");
    ASSERT_EQ(reg.funcs.size(), 1u);
    EXPECT_EQ(reg.funcs[0], reinterpret_cast<void*>(&dummyZarvoMediation));
    // A size in bytes, not an entry count.
    EXPECT_EQ(reg.funcsSize, static_cast<int>(sizeof(void*)));
#if defined(__arm__)
    EXPECT_EQ(reg.funcsSize, 4);
#endif
    // Comparing the whole vector checks its length as well: one flag, for the one function.
    EXPECT_EQ(reg.flags, std::vector<int>{0});
    EXPECT_EQ(reg.init, &ZarvoMediationExtensionInit);
    EXPECT_EQ(reg.terminate, &ZarvoMediationExtensionTerminate);
    EXPECT_EQ(reg.reserved, 0);
    EXPECT_EQ(TakeLog(), Lines{});  // registration touches neither the VM nor the configuration
}

TEST_F(Bridge, RegisteringAgainRegistersIdentically) {
    RegisterExt();
    ASSERT_EQ(fake::host().registrations.size(), 2u);
    // The second entry is this test's own; the first came from SetUp. reg is a copy, so the growth
    // of the vector does not disturb it.
    const fake::Registration& again = fake::host().registrations[1];
    EXPECT_EQ(again.name, reg.name);
    EXPECT_EQ(again.funcs, reg.funcs);
    EXPECT_EQ(again.funcsSize, reg.funcsSize);
    EXPECT_EQ(again.flags, reg.flags);
    EXPECT_EQ(again.init, reg.init);
    EXPECT_EQ(again.terminate, reg.terminate);
    EXPECT_EQ(again.reserved, reg.reserved);
}

TEST_F(Bridge, MarkerDoesNothing) {
    for (int i = 0; i < 3; i++) ZARVO_MARKER();
    EXPECT_EQ(TakeLog(), Lines{});
    // The one registration is the one made by SetUp.
    EXPECT_EQ(fake::host().registrations.size(), 1u);
}

TEST_F(Bridge, InitialiseLooksTheClassUpOnTheOsThreadAndKeepsOneObject) {
    EXPECT_EQ(reg.init(), S3E_RESULT_SUCCESS);
    EXPECT_EQ(TakeLog(), ForThisConfiguration(kSuccess));
    ASSERT_EQ(fake::host().runOnOsArgs.size(), 1u);
    // The class name travels to the OS thread as the first argument, and the log shows the same
    // text arriving in FindClass.
    EXPECT_STREQ(static_cast<const char*>(fake::host().runOnOsArgs[0].at(0)),
                 "ZarvoMediationExtension");
    EXPECT_EQ(jvm.LiveGlobals(), 1);  // the object; the class reference is gone
    ExpectClean();
}

TEST_F(Bridge, ExtensionFunctionCallsTheMethodOnTheObject) {
    ASSERT_EQ(reg.init(), S3E_RESULT_SUCCESS);
    TakeLog();
    for (int i = 0; i < 3; i++) CallExtension();
    // The environment is fetched anew for each call, but neither the class nor the method is
    // looked up again: both the object and the method ID come from initialisation.
    Lines one = {"app GetEnv(0x10002)", "app CallVoidMethodV(gobj, mid)",
                 "app ExceptionOccurred()"};
    EXPECT_EQ(TakeLog(), Concat(Concat(one, one), one));
    ExpectClean();
}

TEST_F(Bridge, AnExceptionFromTheJavaMethodIsDescribedAndCleared) {
    ASSERT_EQ(reg.init(), S3E_RESULT_SUCCESS);
    TakeLog();
    jvm.script.callThrows = true;
    CallExtension();
    // kDescribed begins with the same ExceptionOccurred that ends a normal call. Here it returns
    // an exception, so the rest follows. Describing must come before clearing, or there would be
    // nothing left to print.
    EXPECT_EQ(TakeLog(),
              Concat({"app GetEnv(0x10002)", "app CallVoidMethodV(gobj, mid)"}, kDescribed));
    ExpectClean();
    // A second call without a throw shows that nothing of the first exception remains to be
    // reported again.
    jvm.script.callThrows = false;
    CallExtension();
    EXPECT_EQ(TakeLog(), (Lines{"app GetEnv(0x10002)", "app CallVoidMethodV(gobj, mid)",
                                "app ExceptionOccurred()"}));
    ExpectClean();
}

TEST_F(Bridge, ExtensionFunctionWithNoObjectMakesNoCall) {
    CallExtension();  // before any initialisation
    // The environment is fetched before the object is tested, so that one line appears even when
    // no Java call follows.
    EXPECT_EQ(TakeLog(), Lines{"app GetEnv(0x10002)"});

    ASSERT_EQ(reg.init(), S3E_RESULT_SUCCESS);
    reg.terminate();
    TakeLog();
    CallExtension();  // after termination
    EXPECT_EQ(TakeLog(), Lines{"app GetEnv(0x10002)"});
    ExpectClean();
}

TEST_F(Bridge, ExtensionFunctionWithNoMethodIdMakesNoCall) {
    ASSERT_EQ(reg.init(), S3E_RESULT_SUCCESS);
    jvm.script.methodFound = false;
    EXPECT_EQ(reg.init(), S3E_RESULT_ERROR);  // keeps the object, forgets the method ID
    TakeLog();
    // The object from the first initialisation is still held, as the count of one global below
    // confirms, so it is the missing method ID that stops this call.
    CallExtension();
    EXPECT_EQ(TakeLog(), Lines{"app GetEnv(0x10002)"});
    EXPECT_EQ(jvm.LiveGlobals(), 1);
    ExpectClean();
}

TEST_F(Bridge, TerminateReleasesTheObjectOnceAndThenDeletesNothing) {
    ASSERT_EQ(reg.init(), S3E_RESULT_SUCCESS);
    TakeLog();
    reg.terminate();
    EXPECT_EQ(TakeLog(), (Lines{"app GetEnv(0x10002)", "app DeleteGlobalRef(gobj)"}));
    EXPECT_EQ(jvm.LiveGlobals(), 0);
    // The null in the second log shows that the first call forgot the reference as well as
    // deleting it. Deleting gobj twice would be an invalid release.
    reg.terminate();
    EXPECT_EQ(TakeLog(), (Lines{"app GetEnv(0x10002)", "app DeleteGlobalRef(null)"}));
    ExpectClean();
}

TEST_F(Bridge, MethodIdSurvivesTermination) {
    ASSERT_EQ(reg.init(), S3E_RESULT_SUCCESS);
    reg.terminate();
    jvm.script.ctorFound = false;  // a failed initialisation changes neither global
    // The attempt stops at the constructor, before any object is made or the method is looked up.
    EXPECT_EQ(reg.init(), S3E_RESULT_ERROR);
    jvm.script.ctorFound = true;
    ASSERT_EQ(reg.init(), S3E_RESULT_SUCCESS);
    TakeLog();
    CallExtension();
    // The call pairs the object and the method ID of the latest successful initialisation. The
    // failed attempt between the two made neither, so the numbering goes straight from gobj and
    // mid to gobj2 and mid2.
    EXPECT_EQ(TakeLog(), (Lines{"app GetEnv(0x10002)", "app CallVoidMethodV(gobj2, mid2)",
                                "app ExceptionOccurred()"}));
}

TEST_F(Bridge, SecondInitialisationReleasesTheObjectHeldBefore) {
    ASSERT_EQ(reg.init(), S3E_RESULT_SUCCESS);
    TakeLog();
    ASSERT_EQ(reg.init(), S3E_RESULT_SUCCESS);
    Lines log = TakeLog();
    // Gives the position of the first matching line, or end() when there is none. Both lines are
    // asserted to be present first, as the comparison of positions would mean nothing with end().
    auto at = [&](const std::string& l) { return std::find(log.begin(), log.end(), l); };
    ASSERT_NE(at("app NewGlobalRef(obj2)"), log.end());
    ASSERT_NE(at("app DeleteGlobalRef(gobj)"), log.end());
    // The new reference must exist before the old one is released; one global left afterwards
    // means the old object was not leaked.
    EXPECT_LT(at("app NewGlobalRef(obj2)"), at("app DeleteGlobalRef(gobj)"));
    EXPECT_EQ(jvm.LiveGlobals(), 1);
    ExpectClean();
}

TEST_F(Bridge, NullGlobalReferenceStillReportsSuccessAndHoldsNothing) {
    jvm.script.globalRefNull = true;
    // The result is settled before the last NewGlobalRef, so a null from it does not turn success
    // into an error. The later call finds no object and stops after GetEnv.
    EXPECT_EQ(reg.init(), S3E_RESULT_SUCCESS);
    TakeLog();
    CallExtension();
    EXPECT_EQ(TakeLog(), Lines{"app GetEnv(0x10002)"});
    ExpectClean();
}

TEST_F(Bridge, UnattachedThreadMakesNoJniCall) {
    fake::Jvm::SetCurrentThreadEnv(nullptr);
    EXPECT_EQ(reg.init(), S3E_RESULT_ERROR);
    CallExtension();
    reg.terminate();
    // One line for each of the three entry points, in the order called: each asks for the
    // environment, gets none and stops.
    EXPECT_EQ(TakeLog(),
              (Lines{"none GetEnv(0x10002)", "none GetEnv(0x10002)", "none GetEnv(0x10002)"}));
    // Initialisation gives up before it hands the class lookup to the OS thread.
    EXPECT_EQ(fake::host().runOnOsCalls, 0);
}

TEST_F(Bridge, ClassLookupOnTheCallingThreadWouldFail) {
    // The fake keeps the device's class-loader split: only the OS thread sees the class.
    EXPECT_EQ(jvm.appEnv()->FindClass("ZarvoMediationExtension"), nullptr);
    EXPECT_TRUE(jvm.Pending(jvm.appEnv()));
    // TearDown calls terminate on this thread, and JNI permits only a few calls while an exception
    // is pending.
    jvm.appEnv()->ExceptionClear();
}

// ---- Failures of initialisation -----------------------------------------------------------

struct FailureCase {
    const char* name;
    // Put into the VM just before the attempt that should fail.
    fake::Script script;
    // What that attempt alone logs, with the "D:" and "R:" prefixes still in place.
    Lines log;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of its raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// Starts from the default script, under which initialisation succeeds, so a case states only what
// goes wrong. The lambdas capture nothing and so convert to the plain function pointer.
fake::Script With(void (*change)(fake::Script&)) {
    fake::Script s;
    change(s);
    return s;
}

// These three lists go one step further each: up to the constructor lookup, the object's creation
// and the method lookup.
const Lines kCtor = {"app GetMethodID(cls, <init>, ()V)"};
const Lines kNew = {"app GetMethodID(cls, <init>, ()V)", "app NewObjectV(cls, cons)"};
const Lines kMethod = {"app GetMethodID(cls, <init>, ()V)", "app NewObjectV(cls, cons)",
                       "app GetMethodID(cls, dummyZarvoMediation, ()V)"};

// Every log ends with the same clean-up, the local object and then the global class reference,
// with null for whatever was not obtained. A failed class lookup leaves both null, a failed
// constructor leaves only the object null, and a missing method leaves neither null.
std::vector<FailureCase> FailureCases() {
    return {
        {"ClassNotFound",
         With([](fake::Script& s) { s.classFound = false; }),
         {"app GetEnv(0x10002)", "host RunOnOS(1)", "os GetEnv(0x10002)",
          "os FindClass(ZarvoMediationExtension)", "os ExceptionOccurred()",
          "D:os ExceptionDescribe()",  // release only clears
          "os ExceptionClear()", "os DeleteLocalRef(exc)",
          // nothing pending here any more: no line, null released
          "app ExceptionOccurred()", "app DeleteLocalRef(null)", "app DeleteGlobalRef(null)"}},
        {"ConstructorMissing", With([](fake::Script& s) { s.ctorFound = false; }),
         Concat(Concat(Concat(Concat(kLookup, kCtor), kDescribed), kFailureLine),
                {"app DeleteLocalRef(null)", "app DeleteGlobalRef(cls)"})},
        {"ConstructorMissingNothingPending", With([](fake::Script& s) {
             // The lookup returns null but raises nothing. ExceptionOccurred then finds no
             // exception, so describing, clearing and the failure line are skipped, while the
             // clean-up and the error result stay the same.
             s.ctorFound = false;
             s.failureThrows = false;
         }),
         Concat(Concat(kLookup, kCtor), {"app ExceptionOccurred()", "app DeleteLocalRef(null)",
                                         "app DeleteGlobalRef(cls)"})},
        {"ConstructorThrows", With([](fake::Script& s) { s.objectCreated = false; }),
         Concat(Concat(Concat(Concat(kLookup, kNew), kDescribed), kFailureLine),
                {"app DeleteLocalRef(null)", "app DeleteGlobalRef(cls)"})},
        {"ObjectNullNothingPending", With([](fake::Script& s) {
             // The constructor is found but creation yields null quietly, so the null object
             // itself has to be taken as the failure.
             s.objectCreated = false;
             s.failureThrows = false;
         }),
         Concat(Concat(kLookup, kNew), {"app ExceptionOccurred()", "app DeleteLocalRef(null)",
                                        "app DeleteGlobalRef(cls)"})},
        {"MethodMissing", With([](fake::Script& s) { s.methodFound = false; }),
         Concat(Concat(Concat(Concat(kLookup, kMethod), kDescribed), kFailureLine),
                {"app DeleteLocalRef(obj)", "app DeleteGlobalRef(cls)"})},
        {"MethodMissingNothingPending", With([](fake::Script& s) {
             // The object exists by now, so its local reference is released by name although no
             // exception tells of the failure.
             s.methodFound = false;
             s.failureThrows = false;
         }),
         Concat(Concat(kLookup, kMethod), {"app ExceptionOccurred()", "app DeleteLocalRef(obj)",
                                           "app DeleteGlobalRef(cls)"})},
    };
}

// Bridge is already a test fixture, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class InitFailure : public Bridge, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(InitFailure, CleansUpAndReturnsError) {
    // The script changes after SetUp, so registration itself has run under the default one.
    jvm.script = GetParam().script;
    EXPECT_EQ(reg.init(), S3E_RESULT_ERROR);
    EXPECT_EQ(TakeLog(), ForThisConfiguration(GetParam().log));
    EXPECT_EQ(jvm.LiveGlobals(), 0);  // no class and no object survive the attempt
    ExpectClean();
    CallExtension();  // no object is held
    EXPECT_EQ(TakeLog(), Lines{"app GetEnv(0x10002)"});
}

// Runs the same failures with an object already held. A failed attempt may release only what it
// made itself, and the final log names gobj, the object of the first initialisation.
TEST_P(InitFailure, LeavesAnObjectHeldBeforeAlone) {
    ASSERT_EQ(reg.init(), S3E_RESULT_SUCCESS);
    jvm.script = GetParam().script;
    EXPECT_EQ(reg.init(), S3E_RESULT_ERROR);
    EXPECT_EQ(jvm.LiveGlobals(), 1);
    ExpectClean();
    // Drops both initialisations from the log, leaving just the termination to compare.
    TakeLog();
    reg.terminate();
    EXPECT_EQ(TakeLog(), (Lines{"app GetEnv(0x10002)", "app DeleteGlobalRef(gobj)"}));
}

// The case name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(EachStep, InitFailure, ::testing::ValuesIn(FailureCases()),
                         [](const auto& info) { return std::string(info.param.name); });

#ifdef IW_DEBUG
// ---- Trace lines of the debug configuration -------------------------------------------------

TEST_F(Bridge, SuccessLineSwitchedOffByTheConfiguration) {
    fake::host().config[{"trace", "ZARVOMEDIATIONEXTENSION"}] = 0;
    EXPECT_EQ(reg.init(), S3E_RESULT_SUCCESS);
    Lines expected = ForThisConfiguration(kSuccess);
    // Switching the channel off removes just the trace line. Both configuration reads stay in the
    // expected log, since they are how the library learns that the channel is off.
    expected.erase(std::remove_if(expected.begin(), expected.end(),
                                  [](const std::string& l) {
                                      return l.rfind("host s3eDebugTraceLine", 0) == 0;
                                  }),
                   expected.end());
    EXPECT_EQ(TakeLog(), expected);
    EXPECT_EQ(fake::host().traceLines, Lines{});
}

TEST_F(Bridge, FailureLineSwitchedOffByTheConfiguration) {
    // The key is the mixed-case name that the failure line uses; the capitals of the success line
    // would not silence it.
    fake::host().config[{"trace", "ZarvoMediationExtension"}] = 0;
    jvm.script.ctorFound = false;
    EXPECT_EQ(reg.init(), S3E_RESULT_ERROR);
    EXPECT_EQ(fake::host().traceLines, Lines{});
    // A failed attempt asks about its own channel only, after the general switch.
    EXPECT_EQ(fake::host().configReads, (Lines{"trace/all", "trace/ZarvoMediationExtension"}));
}

TEST_F(Bridge, AllChannelsOnTracesWithoutPerChannelReads) {
    fake::host().config[{"trace", "all"}] = 1;
    // The channel's own 0 would silence the line if it were read. With "all" at 1 the lookup ends
    // there, so the line is traced after a single read.
    fake::host().config[{"trace", "ZARVOMEDIATIONEXTENSION"}] = 0;
    EXPECT_EQ(reg.init(), S3E_RESULT_SUCCESS);
    EXPECT_EQ(fake::host().configReads, Lines{"trace/all"});
    ASSERT_EQ(fake::host().traceLines.size(), 1u);
}
#endif

}  // namespace
