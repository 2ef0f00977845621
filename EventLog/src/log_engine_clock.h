/* The engine clock: seconds since the Unix epoch, corrected by the time the log service reports in
 * its answers, so that log times and request dates agree with the service even when the local clock
 * is wrong.
 *
 * The correction is learned (log_engine_sync_time) only while the engine environment is initialised,
 * between log_engine_clock_init and log_engine_clock_release; outside that window the clock is the
 * system time (or the installed time source), and a late sync, for instance from a request that is
 * still running when the environment is released, changes nothing. The clock lock itself lives as long
 * as the process, so no thread can ever meet a destroyed lock. */
#ifndef LOG_ENGINE_CLOCK_H
#define LOG_ENGINE_CLOCK_H

#include <stdint.h>

#include "log_define.h"

/* Opens the window in which service times are recorded; called by the environment's initialisation. */
void log_engine_clock_init(void);
/* Closes it and forgets the recorded service time; called by the environment's release. */
void log_engine_clock_release(void);

/* The engine clock: the installed time source when there is one; else, once a service time S has been
 * recorded, S plus the whole seconds of tick count elapsed since (also across a wrap of the 32-bit tick
 * count); else the system time. */
int64_t log_engine_time(void);
/* The same without the installed time source: what the service has taught the clock (or the system
 * time). Answers of the service are compared with this, so that what is learned tracks the service
 * whether or not a time source is installed. */
int64_t log_engine_corrected_time(void);

/* Records a time learned from the service, with the current tick count beside it; ignored outside the
 * environment's lifetime. */
void log_engine_sync_time(uint32_t service_time);

#endif /* LOG_ENGINE_CLOCK_H */
