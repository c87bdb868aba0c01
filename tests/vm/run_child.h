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

// Kills the child after timeoutSeconds; then signal is SIGKILL.
ChildResult RunChild(const std::vector<std::string>& argv, int timeoutSeconds = 100);

#endif
