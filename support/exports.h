// The library is built with hidden visibility; only what is marked here leaves it.
#ifndef ZARVO_EXPORTS_H
#define ZARVO_EXPORTS_H

#define ZARVO_EXPORT __attribute__((visibility("default")))

// The marker's name: the host looks it up to know an extension library. Tests and the build
// take it from here (CMake reads the define below).
#define ZARVO_MARKER libplaceholderplaceholderplaceholderplaceholderplaceholder
#define ZARVO_STRINGIFY_(x) #x
#define ZARVO_STRINGIFY(x) ZARVO_STRINGIFY_(x)
#define ZARVO_MARKER_NAME ZARVO_STRINGIFY(ZARVO_MARKER)

#endif
