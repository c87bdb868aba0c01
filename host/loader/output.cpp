// exthost's own output, and what a failed or abandoned output does to the run.
#include "output.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host_runtime.h"

namespace exthost {
namespace {

// The first of our own writes to stdout that failed (its errno); it ends the run.
std::atomic<int> g_stdoutError{0};
bool g_quiet = false;

void ReportStdoutFailed(const char* why) {
    std::fprintf(stderr, "exthost: cannot write standard output: %s\n", why);
}

void PrintV(const char* fmt, va_list list) {
    errno = 0;
    bool written = std::vprintf(fmt, list) >= 0;
    written = std::fflush(stdout) == 0 && written;  // keep order with the Java side's output
    if (!written && g_stdoutError == 0) g_stdoutError = errno != 0 ? errno : EIO;
}

void WarnV(const char* fmt, va_list list) {
    std::fputs("exthost: ", stderr);
    std::vfprintf(stderr, fmt, list);
    std::fputc('\n', stderr);
}

bool IsClosed(int fd) {
    return fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

// A pipe whose reader has gone shows an error on poll, before anything is written to it.
bool ReaderGone(int fd) {
    pollfd p = {fd, 0, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0;
}

}  // namespace

std::string Format(const char* fmt, ...) {
    char text[256];
    va_list list;
    va_start(list, fmt);
    std::vsnprintf(text, sizeof text, fmt, list);
    va_end(list);
    return text;
}

void Warn(const char* fmt, ...) {
    va_list list;
    va_start(list, fmt);
    WarnV(fmt, list);
    va_end(list);
}

Exit Fail(Exit status, const char* fmt, ...) {
    va_list list;
    va_start(list, fmt);
    WarnV(fmt, list);
    va_end(list);
    return status;
}

void PrintResult(const char* fmt, ...) {
    va_list list;
    va_start(list, fmt);
    PrintV(fmt, list);
    va_end(list);
}

void PrintProgress(const char* fmt, ...) {
    if (g_quiet) return;
    va_list list;
    va_start(list, fmt);
    PrintV(fmt, list);
    va_end(list);
}

void SetQuiet(bool quiet) {
    g_quiet = quiet;
}

// A standard descriptor left closed is taken by the next file opened: the trace file would
// become stdout and take the summary.
bool StandardDescriptorsOpen() {
    for (int fd : {STDIN_FILENO, STDERR_FILENO}) {
        if (!IsClosed(fd)) continue;
        int null = open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
    if (!IsClosed(STDOUT_FILENO)) return true;
    ReportStdoutFailed("it is closed");
    return false;
}

void ExitOnceWritten() {
    errno = 0;
    bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
    if (written) std::exit(kOk);
    ReportStdoutFailed(std::strerror(errno != 0 ? errno : EIO));
    std::exit(kOutputFailed);
}

OutputWatch WatchOutputs(const char* traceFile) {
    OutputWatch watch;
    watch.traceFile = traceFile;
    struct stat out;
    watch.stdoutIsPipe =
        fstat(STDOUT_FILENO, &out) == 0 && (S_ISFIFO(out.st_mode) || S_ISSOCK(out.st_mode));
    return watch;
}

bool OutputsWritable(OutputWatch& watch, bool pollPipe) {
    if (watch.readerGone || watch.failed) return false;  // said once
    int traceError = s3eHostTraceWriteError();
    int stdoutError = g_stdoutError;
    if (traceError == 0 && stdoutError == 0) {
        if (!(pollPipe && watch.stdoutIsPipe && ReaderGone(STDOUT_FILENO))) return true;
        watch.readerGone = true;
    } else if (traceError == EPIPE || stdoutError == EPIPE) {
        watch.readerGone = true;
    } else if (traceError != 0) {
        std::fprintf(stderr, "exthost: cannot write the trace file %s: %s\n",
                     watch.traceFile != nullptr ? watch.traceFile : "", std::strerror(traceError));
        watch.failed = true;
    } else {
        ReportStdoutFailed(std::strerror(stdoutError));
        watch.failed = true;
    }
    return false;
}

void EndByClosedPipe() {
    signal(SIGPIPE, SIG_DFL);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &pipe, nullptr);
    raise(SIGPIPE);
    _exit(128 + SIGPIPE);
}

}  // namespace exthost
