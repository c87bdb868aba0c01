// The files a run is given, checked before the host starts: each refused with one line saying
// why, before it can block, crash or be overwritten.
#ifndef EXTHOST_INPUTS_H
#define EXTHOST_INPUTS_H

#include <sys/stat.h>

#include <string>

#include "args.h"
#include "exit_status.h"

namespace exthost {

// The library as dlopen is given it: a path, never a name for the system's library search.
std::string LibraryPath(const std::string& library);

// Why a file given by name is no regular file ("" when it is one).
std::string NotRegular(const struct stat& st);

// A file given by name must be a regular file that can be read; else false and why.
bool IsReadableFile(const std::string& path, std::string* why);

// The configuration is text: a NUL byte says it is some other file given by mistake.
bool IsTextFile(const std::string& path, std::string* why);

// The trace file is opened for writing and truncated: whether it is one of the run's inputs
// (libraryPath, the configuration, the host jar, the class path's entries or class files).
bool TraceOverwritesInput(const Args& args, const std::string& libraryPath, std::string* why);

// The configuration, the trace file and the host jar, then the library before dlopen: kOk, or
// the status of the first refused, its line said.
Exit CheckInputs(const Args& args, const std::string& libraryPath);

}  // namespace exthost

#endif
