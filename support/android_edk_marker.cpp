#include "exports.h"

// Marker export: its name tells tools that this is an extension library. It does nothing.
extern "C" ZARVO_EXPORT void ZARVO_MARKER() {}
