// exthost's own output: what it prints on stdout, its lines on stderr, and how a run ends when
// an output fails or its reader goes away.
#ifndef EXTHOST_OUTPUT_H
#define EXTHOST_OUTPUT_H

#include <string>

#include "exit_status.h"

namespace exthost {

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// One line on stderr: "exthost: " and the text.
void Warn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The same, returning status, for `return Fail(...)`.
Exit Fail(Exit status, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// What the run yields (probes, summary): always printed.
void PrintResult(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// What exthost says of the run as it goes (registration, initialisation): not with --quiet.
void PrintProgress(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void SetQuiet(bool quiet);

// A closed stdin or stderr gets /dev/null, so that no file opened later takes its number;
// false, having said so, when stdout is closed: the run has nowhere to write.
bool StandardDescriptorsOpen();

// After --help or --version: ends with kOk, or kOutputFailed with a line when the output is
// lost.
[[noreturn]] void ExitOnceWritten();

// Watches the run's outputs between entry points of the extension.
struct OutputWatch {
    const char* traceFile = nullptr;  // null: the trace goes to stderr
    bool stdoutIsPipe = false;
    bool readerGone = false;  // a reader of stdout or of the trace file went away
    bool failed = false;      // a write failed; the line saying so is written
};
OutputWatch WatchOutputs(const char* traceFile);

// Whether the run can go on writing. A failed write ends it with one line saying what could
// not be written; a reader gone ends it quietly. pollPipe: also ask whether stdout's reader is
// still there, before anything is written to it.
bool OutputsWritable(OutputWatch& watch, bool pollPipe);

// Ends as command line tools do when their reader has gone: by SIGPIPE, saying nothing.
[[noreturn]] void EndByClosedPipe();

}  // namespace exthost

#endif
