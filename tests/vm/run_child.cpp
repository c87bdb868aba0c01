/*
 * Runs a program as a child process with its output sent to temporary files, waits for it up to a
 * time limit and hands back its status and text. The argument list first goes through
 * UnderTheChecker and the finished result through ExpectNoJniWarning, so a run can fail the
 * current test before its caller looks at it. RunChild therefore belongs inside a running gtest
 * test. The two helpers at the end search text that RunChild has already collected.
 */
#include "run_child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What the VM's checker (-Xcheck:jni) prints when a JNI call breaks its rules.
constexpr const char* kJniWarnings[] = {"WARNING in native method", "JNI WARNING",
                                        "FATAL ERROR in native method"};

// Every run with --check-jni is held to silence: a warning is the host's or the extension's
// fault, whatever else the test looks at.
void ExpectNoJniWarning(const std::vector<std::string>& argv, const ChildResult& r) {
    bool checked = false;
    for (const std::string& a : argv) checked = checked || a == "--check-jni";
    if (!checked) return;
    for (const char* warning : kJniWarnings) {
        for (const std::string* text : {&r.out, &r.err}) {
            size_t at = text->find(warning);
            if (at == std::string::npos) continue;
            // Without a newline after the warning, end is npos and end - at is huge, which substr
            // clamps to the rest of the text.
            size_t end = text->find('\n', at);
            ADD_FAILURE() << "the VM's JNI checker: " << text->substr(at, end - at);
        }
    }
}

// With ZARVO_CHECK_JNI=1 in the environment every exthost run is given --check-jni: the same
// tables, under the VM's checker.
std::vector<std::string> UnderTheChecker(std::vector<std::string> argv) {
    const char* wanted = std::getenv("ZARVO_CHECK_JNI");
    if (wanted == nullptr || std::string(wanted) != "1") return argv;
    for (size_t i = 0; i < argv.size(); i++) {
        const std::string& a = argv[i];
        // The program is looked for at each position, not just the first, because a run may go
        // through /usr/bin/env or bash -c with exthost further along. The option goes straight
        // after it, so in a bash line it becomes the first of "$@".
        if (a.size() >= 8 && a.compare(a.size() - 8, 8, "/exthost") == 0) {
            argv.insert(argv.begin() + static_cast<std::ptrdiff_t>(i) + 1, "--check-jni");
            break;
        }
    }
    return argv;
}

}  // namespace

ChildResult RunChild(const std::vector<std::string>& given, const ChildOptions& options) {
    std::vector<std::string> argv = UnderTheChecker(given);
    char outPath[] = "/tmp/zarvo-child-out-XXXXXX";
    char errPath[] = "/tmp/zarvo-child-err-XXXXXX";
    // Files rather than pipes take the output: a child can print any amount without blocking while
    // the parent only polls for its end.
    int outFd = mkstemp(outPath);
    int errFd = mkstemp(errPath);
    int pipeFds[2] = {-1, -1};
    if (options.stdoutClosedPipe && pipe(pipeFds) == 0) close(pipeFds[0]);
    ChildResult r;
    pid_t pid = fork();
    if (pid == 0) {
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        if (!options.stdoutPath.empty()) {
            dup2(open(options.stdoutPath.c_str(), O_WRONLY), 1);
        } else if (options.stdoutClosedPipe) {
            dup2(pipeFds[1], 1);
        } else if (!options.stdoutClosed) {
            dup2(outFd, 1);
        }
        dup2(errFd, 2);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        if (options.stdoutClosed) close(1);  // last, or the open above would take its place
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        std::perror("execv");
        // _exit leaves out the exit handlers and stdio buffers inherited from the test process.
        _exit(127);
    }
    if (pipeFds[1] >= 0) close(pipeFds[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    int status = 0;
    for (;;) {
        // Polling every 5 ms lets the deadline be checked between looks. After SIGKILL the second
        // waitpid blocks, which reaps the child and fills status with the signal.
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    close(outFd);
    close(errFd);
    r.out = Slurp(outPath);
    r.err = Slurp(errPath);
    unlink(outPath);
    unlink(errPath);
    ExpectNoJniWarning(argv, r);
    return r;
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

void ExpectNoCheckerReport(const ChildResult& r) {
    for (const char* report :
         {"WARNING in native method", "FATAL ERROR in native method", "JNI local refs",
          "left a local reference", "local reference table overflow"}) {
        EXPECT_EQ(Count(r.out + r.err, report), 0) << report << "\n" << r.out << r.err;
    }
}
