// A clock the tests can stop: this test program's own time(), which the debug facility's
// objects linked into it call. Unstopped, it is the real clock.
#ifndef ZARVO_TESTS_FIXED_CLOCK_H
#define ZARVO_TESTS_FIXED_CLOCK_H

#include <ctime>

namespace fake {

void StopClockAt(time_t t);
void RunClock();

}  // namespace fake

#endif
