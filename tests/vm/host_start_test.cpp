// s3eHostStart's refusals: options it cannot run with are refused with one line and a status,
// before the VM is created or any file is touched; a valid start after them all still works.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <functional>
#include <string>

#include "host_runtime.h"

namespace {

struct StartCase {
    const char* name;
    std::function<void(s3eHostOptions&)> edit;  // applied to valid options
    bool noOptions;                             // s3eHostStart(nullptr)
    int result;
    const char* says;  // the whole of stderr
};

void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

std::string TracePath() {
    return "/tmp/zarvo-start-trace-" + std::to_string(getpid());
}

s3eHostOptions ValidOptions() {
    s3eHostOptions options = {};
    options.hostJar = HOST_JAR;
    options.classPath = SAMPLE_JAR;
    options.traceFile = nullptr;
    options.localRefLimit = S3E_HOST_DEVICE_LOCAL_REF_LIMIT;
    return options;
}

auto Limit(long limit) {
    return [limit](s3eHostOptions& o) { o.localRefLimit = limit; };
}

const StartCase kRefused[] = {
    {"NoOptions", nullptr, true, S3E_HOST_START_FAILED, "s3e: no host jar given\n"},
    {"NoHostJar", [](s3eHostOptions& o) { o.hostJar = nullptr; }, false, S3E_HOST_START_FAILED,
     "s3e: no host jar given\n"},
    // Every negative limit, at the edges and between.
    {"LimitMinusOne", Limit(-1), false, S3E_HOST_START_FAILED,
     "s3e: local reference limit -1 is not a count\n"},
    {"LimitMinusTwo", Limit(-2), false, S3E_HOST_START_FAILED,
     "s3e: local reference limit -2 is not a count\n"},
    {"LimitMinusTheDevicesTable", Limit(-S3E_HOST_DEVICE_LOCAL_REF_LIMIT), false,
     S3E_HOST_START_FAILED, "s3e: local reference limit -512 is not a count\n"},
    {"LimitLongMin", Limit(LONG_MIN), false, S3E_HOST_START_FAILED,
     "s3e: local reference limit -9223372036854775808 is not a count\n"},
    {"ClassPathEntryADevice", [](s3eHostOptions& o) { o.classPath = "/dev/null"; }, false,
     S3E_HOST_START_CLASS_PATH,
     "s3e: class path entry /dev/null is not a regular file or a folder\n"},
    {"TraceFileInAMissingFolder", [](s3eHostOptions& o) { o.traceFile = "/nonexistent/trace"; },
     false, S3E_HOST_START_TRACE_FILE,
     "s3e: cannot open trace file /nonexistent/trace: No such file or directory\n"},
};

class Refused : public ::testing::TestWithParam<StartCase> {};

TEST_P(Refused, BeforeTheVmOrAnyFile) {
    const StartCase& c = GetParam();
    std::string trace = TracePath();
    std::ofstream(trace) << "the user's\n";
    s3eHostOptions options = ValidOptions();
    if (c.edit && options.traceFile == nullptr) options.traceFile = trace.c_str();
    if (c.edit) c.edit(options);
    ::testing::internal::CaptureStderr();
    int result = s3eHostStart(c.noOptions ? nullptr : &options);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(err, c.says);
    EXPECT_EQ(s3eEdkJNIGetVM(), nullptr);
    std::ifstream in(trace);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "the user's") << "the trace file was opened";
    unlink(trace.c_str());
}

INSTANTIATE_TEST_SUITE_P(Options, Refused, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

// Last (the suites run in order): nothing the refusals did keeps a valid start from working.
TEST(ZStart, AValidStartAfterEveryRefusal) {
    s3eHostOptions options = ValidOptions();
    ASSERT_EQ(s3eHostStart(&options), 0);
    EXPECT_NE(s3eEdkJNIGetVM(), nullptr);
    s3eHostStop();
}

}  // namespace
