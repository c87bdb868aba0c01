// The variadic forms of the host calls: every argument reaches the host in order, and the
// host's result comes back unchanged.
#include "edk_helpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_host.h"

namespace {

// The OS worker thread fills this list and the test thread reads it. That needs no lock here,
// because the fake's async call returns after the function has finished.
std::vector<std::vector<void*>> g_ran;  // what the OS-thread function was called with

// An empty row is pushed, so a call without arguments still differs from no call at all.
void* RecordNone() {
    g_ran.push_back({});
    return nullptr;
}
void* RecordOne(void* a) {
    g_ran.push_back({a});
    return nullptr;
}
void* RecordThree(void* a, void* b, void* c) {
    g_ran.push_back({a, b, c});
    return nullptr;
}
void* RecordFour(void* a, void* b, void* c, void* d) {
    g_ran.push_back({a, b, c, d});
    return nullptr;
}

// The cast goes through void (*)() and the fake host casts back to the real signature before
// calling, so the argument count passed must match the recorder's parameters.
template <typename F>
s3eEdkThreadFunc AsThreadFunc(F* f) {
    return reinterpret_cast<s3eEdkThreadFunc>(reinterpret_cast<void (*)()>(f));
}

// Their addresses serve as distinct arguments; the recorders store the pointers without reading
// the values.
int a = 1, b = 2, c = 3, d = 4;

struct AsyncCase {
    const char* name;
    std::function<s3eResult()> call;
    s3eEdkThreadFunc func;
    std::vector<void*> args;
};
void PrintTo(const AsyncCase& c, std::ostream* os) {
    *os << c.name;
}

class ThreadRunOnOSAsync : public ::testing::TestWithParam<AsyncCase> {
protected:
    void SetUp() override {
        fake::ResetHost();
        g_ran.clear();
    }
};

// Both host results are tried, so a wrapper that returned a constant would fail one pass.
TEST_P(ThreadRunOnOSAsync, ForwardsFunctionCountAndArgumentsInOrder) {
    for (s3eResult answer : {S3E_RESULT_SUCCESS, S3E_RESULT_ERROR}) {
        // Without clearing, the second pass would find two recorded calls and fail the size check.
        fake::host().asyncCalls.clear();
        g_ran.clear();
        fake::host().asyncResult = answer;
        EXPECT_EQ(GetParam().call(), answer);
        // This is an ASSERT because the next lines index element 0.
        ASSERT_EQ(fake::host().asyncCalls.size(), 1u);
        EXPECT_EQ(fake::host().asyncCalls[0].first, GetParam().func);
        EXPECT_EQ(fake::host().asyncCalls[0].second, GetParam().args);
        EXPECT_EQ(g_ran, std::vector<std::vector<void*>>{GetParam().args});
    }
}

// The pointers are passed out of declaration order, such as &c, &a, &b, so a swap or a rotation on
// the way shows up in the comparison.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ThreadRunOnOSAsync,
    ::testing::Values(
        AsyncCase{"None",
                  [] { return s3eEdkThreadRunOnOSAsync(AsThreadFunc(RecordNone), 0); },
                  AsThreadFunc(RecordNone),
                  {}},
        AsyncCase{"One",
                  [] { return s3eEdkThreadRunOnOSAsync(AsThreadFunc(RecordOne), 1, &a); },
                  AsThreadFunc(RecordOne),
                  {&a}},
        AsyncCase{"Three",
                  [] { return s3eEdkThreadRunOnOSAsync(AsThreadFunc(RecordThree), 3, &c, &a, &b); },
                  AsThreadFunc(RecordThree),
                  {&c, &a, &b}},
        AsyncCase{
            "Four",
            [] { return s3eEdkThreadRunOnOSAsync(AsThreadFunc(RecordFour), 4, &d, &c, &b, &a); },
            AsThreadFunc(RecordFour),
            {&d, &c, &b, &a}}),
    [](const auto& info) { return std::string(info.param.name); });

// text is the finished string: the fake host formats the values, so a lost or misread argument
// changes it.
struct ErrorCase {
    const char* name;
    std::function<s3eResult()> call;
    const char* text;
};
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class ErrorSetString : public ::testing::TestWithParam<ErrorCase> {
protected:
    void SetUp() override { fake::ResetHost(); }
};

TEST_P(ErrorSetString, ForwardsTheFormatAndItsValuesInOrder) {
    for (s3eResult answer : {S3E_RESULT_SUCCESS, S3E_RESULT_ERROR}) {
        fake::host().errorStrings.clear();
        fake::host().errorStringResult = answer;
        EXPECT_EQ(GetParam().call(), answer);
        EXPECT_EQ(fake::host().errorStrings, std::vector<std::string>{GetParam().text});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ErrorSetString,
    ::testing::Values(
        ErrorCase{"None", [] { return s3eEdkErrorSetString("no values"); }, "no values"},
        ErrorCase{"One", [] { return s3eEdkErrorSetString("code %d", 42); }, "code 42"},
        ErrorCase{"Several",
                  [] {
                      // 1 << 40 is 1099511627776, which does not fit in 32 bits. Reading it at the
                      // wrong width would garble it or the "end" that follows.
                      return s3eEdkErrorSetString("%s:%d:%c:%lld:%s", "file", -7, 'x',
                                                  static_cast<long long>(1) << 40, "end");
                  },
                  "file:-7:x:1099511627776:end"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
