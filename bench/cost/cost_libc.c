/* The device's libc.so for the cost benchmark under qemu: like the load tests' stand-in it
 * needs glibc and so hands the shipped files glibc's functions, but time() is its own, so that
 * a trace line falls in the second of the one before it, or in a new one, as the benchmark
 * chooses. */
#include <time.h>

#include "cost_host.h"

time_t cost_time(time_t* out) __asm__("time");
time_t cost_time(time_t* out) {
    if (cost_logging) cost_log_add("time");
    if (out != NULL) *out = cost_knobs.now;
    return cost_knobs.now;
}
