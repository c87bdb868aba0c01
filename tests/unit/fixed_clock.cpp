#include "fixed_clock.h"

namespace {
bool g_stopped = false;
time_t g_at = 0;
}  // namespace

namespace fake {

void StopClockAt(time_t t) {
    g_at = t;
    g_stopped = true;
}

void RunClock() {
    g_stopped = false;
}

}  // namespace fake

// Takes the place of the C library's time() in this program.
extern "C" time_t time(time_t* out) {
    time_t now = g_at;
    if (!g_stopped) {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        now = ts.tv_sec;
    }
    if (out != nullptr) *out = now;
    return now;
}
