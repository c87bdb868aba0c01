// The application: what runs on the host's application thread once the library is loaded.
#ifndef EXTHOST_APP_H
#define EXTHOST_APP_H

#include "args.h"
#include "exit_status.h"

namespace exthost {

struct AppOutcome {
    Exit status;
    bool readerGone;  // a reader of stdout or of the trace file went away: end quietly
};

// Probes the classes asked for, calls registerExt, then runs args.cycles cycles of initialise,
// args.calls calls of each function asked for and terminate, and prints the summary. The host
// must be started.
AppOutcome RunApplication(const Args& args, void (*registerExt)());

}  // namespace exthost

#endif
