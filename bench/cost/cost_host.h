/* The stand-ins the cost benchmark on the device's core loads the shipped files into: a host
 * runtime (libs3e_android.so) and a Java VM that do the least each call's contract asks, so
 * that what they cost stays small and the same for the library and its floor. The knobs choose
 * what the Java side and the host answer; with the log on, every call is written down so that
 * the library and its floor can be shown to make the same calls with the same arguments. */
#ifndef ZARVO_COST_HOST_H
#define ZARVO_COST_HOST_H

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Where initialisation fails. */
enum cost_failure {
    COST_NO_FAILURE,
    COST_NO_CLASS,
    COST_NO_CONSTRUCTOR,
    COST_NO_OBJECT,
    COST_NO_METHOD
};

struct cost_knobs {
    int vm_present;         /* s3eEdkJNIGetVM hands out the VM */
    enum cost_failure fail; /* the step of initialisation that fails */
    int failure_throws;     /* a failed step leaves an exception pending */
    int call_throws;        /* the Java method throws */
    int config_value;       /* what s3eConfigGetInt finds; negative: nothing */
    int assert_answer;      /* the user's answer to an assert */
    int64_t timer_ms;       /* s3eTimerGetUTC */
    time_t now;             /* time() of the libc stand-in */
};
extern struct cost_knobs cost_knobs;

/* The call log: on, each stand-in appends a line. */
extern int cost_logging;
void cost_log_start(void);
void cost_log_add(const char* entry);
const char* cost_log_stop(void);

#ifdef __cplusplus
}
#endif

#endif
