// Trace output, assert and error messages, the debugger check and the UTC timer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "host_runtime.h"
#include "runtime_internal.h"
#include "s3e_host.h"

namespace {

std::mutex g_traceMu;
FILE* g_trace = nullptr;           // null: stderr
std::atomic<int> g_traceError{0};  // errno of the first failed write to the trace file
std::atomic<bool> g_traceOn{true};
std::atomic<int> g_assertAnswer{S3E_HOST_ASSERT_CONTINUE};

FILE* TraceOut() {
    return g_trace != nullptr ? g_trace : stderr;
}

// Asks on the terminal; anything unreadable counts as continue.
int Ask(const char* choices, bool allowIgnore) {
    if (!isatty(STDIN_FILENO)) return S3E_DEBUG_ANSWER_CONTINUE;
    std::fprintf(stderr, "%s ", choices);
    std::fflush(stderr);
    char answer[16] = {0};
    if (std::fgets(answer, sizeof answer, stdin) == nullptr) return S3E_DEBUG_ANSWER_CONTINUE;
    if (answer[0] == 's' || answer[0] == 'S') return S3E_DEBUG_ANSWER_STOP;
    if (allowIgnore && (answer[0] == 'i' || answer[0] == 'I')) return S3E_DEBUG_ANSWER_IGNORE;
    return S3E_DEBUG_ANSWER_CONTINUE;
}

}  // namespace

namespace host {

bool OpenTraceFile(const char* path, std::string* why) {
    std::lock_guard<std::mutex> lock(g_traceMu);
    if (g_trace != nullptr) std::fclose(g_trace);
    g_trace = nullptr;
    g_traceError = 0;
    if (path == nullptr) return true;
    // Without a reader a FIFO would block the open for good: it fails at once instead (ENXIO),
    // and the writes that follow block as usual. Not truncated: BeginTraceFile decides.
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    int flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
    if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) g_trace = fdopen(fd, "w");
    if (g_trace != nullptr) return true;
    int error = errno;
    if (fd >= 0) close(fd);
    struct stat st;
    bool fifo = error == ENXIO && stat(path, &st) == 0 && S_ISFIFO(st.st_mode);
    if (why != nullptr) *why = fifo ? "it is a FIFO with no reader" : std::strerror(error);
    return false;
}

bool BeginTraceFile(std::string* why) {
    std::lock_guard<std::mutex> lock(g_traceMu);
    why->clear();
    struct stat st;
    if (g_trace == nullptr || fstat(fileno(g_trace), &st) != 0 || !S_ISREG(st.st_mode)) {
        return true;
    }
    std::string mapping;
    Mapped mapped = FindMapping(st, &mapping);
    if (mapped == Mapped::kYes) {
        *why = "it is a file the run has mapped (" + mapping + "), which it would overwrite";
    } else if (mapped == Mapped::kUnknown) {
        *why = "cannot tell whether the run has it mapped (" + mapping + ")";
    } else if (ftruncate(fileno(g_trace), 0) != 0) {
        *why = std::strerror(errno);
    }
    return why->empty();
}

void CloseTraceFile() {
    OpenTraceFile(nullptr);
}

void FlushOutputs() {
    {
        std::lock_guard<std::mutex> lock(g_traceMu);
        if (g_trace != nullptr) std::fflush(g_trace);
    }
    std::fflush(stderr);
    std::fflush(stdout);
}

void SetAssertAnswer(int answer) {
    g_assertAnswer = answer;
}

}  // namespace host

extern "C" {

s3eResult s3eDebugTraceLine(const char* line) {
    if (line == nullptr) return S3E_RESULT_ERROR;
    if (!g_traceOn) return S3E_RESULT_SUCCESS;
    std::lock_guard<std::mutex> lock(g_traceMu);
    if (g_traceError != 0) return S3E_RESULT_ERROR;
    FILE* out = TraceOut();
    errno = 0;
    bool written =
        std::fputs(line, out) >= 0 && std::fputc('\n', out) != EOF && std::fflush(out) == 0;
    if (!written && g_trace != nullptr) {
        // Lines that cannot be written are lost: the loader is told, and ends the run.
        g_traceError = errno != 0 ? errno : EIO;
        return S3E_RESULT_ERROR;
    }
    return S3E_RESULT_SUCCESS;
}

int s3eHostTraceWriteError(void) {
    return g_traceError;  // read after every entry point: no lock
}

s3eResult s3eDebugSetInt(int property, int value) {
    if (property != S3E_DEBUG_TRACE_ENABLED) return S3E_RESULT_ERROR;
    g_traceOn = value != 0;
    return S3E_RESULT_SUCCESS;
}

int s3eDebugAssertShow(int type, const char* text) {
    bool allowIgnore = type == S3E_DEBUG_MESSAGE_ASSERT_IGNORE;
    std::fprintf(stderr, "---- assert ----\n%s\n----------------\n", text != nullptr ? text : "");
    int answer = g_assertAnswer;
    if (answer == S3E_HOST_ASSERT_ASK) {
        answer = Ask(allowIgnore ? "[c]ontinue, [s]top or [i]gnore?" : "[c]ontinue or [s]top?",
                     allowIgnore);
    }
    // Ignore is only offered for type 2.
    if (answer == S3E_DEBUG_ANSWER_IGNORE && !allowIgnore) answer = S3E_DEBUG_ANSWER_CONTINUE;
    return answer;
}

int s3eDebugErrorShow(int type, const char* text) {
    (void)type;
    std::fprintf(stderr, "---- error ----\n%s\n---------------\n", text != nullptr ? text : "");
    int answer = g_assertAnswer;
    if (answer == S3E_HOST_ASSERT_ASK) answer = Ask("[c]ontinue or [s]top?", false);
    return answer == S3E_DEBUG_ANSWER_STOP ? S3E_DEBUG_ANSWER_STOP : S3E_DEBUG_ANSWER_CONTINUE;
}

// A tracer (gdb, strace) shows as a non-zero TracerPid.
int s3eDebugIsDebuggerPresent(void) {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    int present = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            present = std::atoi(line + 10) != 0;
            break;
        }
    }
    std::fclose(status);
    return present;
}

int64_t s3eTimerGetUTC(void) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // extern "C"
