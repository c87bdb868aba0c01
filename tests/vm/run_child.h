// Runs a program in a child process and collects what it printed.
#ifndef ZARVO_TESTS_RUN_CHILD_H
#define ZARVO_TESTS_RUN_CHILD_H

#include <string>
#include <vector>

struct ChildResult {
    int exitCode = -1;  // -1 when it did not exit normally
    int signal = 0;     // the signal that ended it, if any
    std::string out;
    std::string err;
};

struct ChildOptions {
    int timeoutSeconds = 100;       // then the child is killed: signal is SIGKILL
    std::string cwd;                // empty: this process's
    std::string stdoutPath;         // where stdout goes instead of being collected ("/dev/full")
    bool stdoutClosedPipe = false;  // stdout a pipe that nobody reads
    bool stdoutClosed = false;      // no stdout at all
};

ChildResult RunChild(const std::vector<std::string>& argv, const ChildOptions& options = {});

// How many times what stands in text.
int Count(const std::string& text, const std::string& what);

// Fails the test on what the VM's JNI checker or the host's local reference accounting prints
// when an extension misbehaves.
void ExpectNoCheckerReport(const ChildResult& r);

#endif
