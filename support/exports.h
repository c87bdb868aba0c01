// The library is built with hidden visibility; only what is marked here leaves it.
#ifndef ZARVO_EXPORTS_H
#define ZARVO_EXPORTS_H

#define ZARVO_EXPORT __attribute__((visibility("default")))

#endif
