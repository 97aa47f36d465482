/* Timer and deferred-event internals. */
#ifndef ICO_TIMER_H
#define ICO_TIMER_H

#include "co_event.h"
#include "co_timer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Run the timers due at the earliest due tick. Communication task only. */
void icoTimerCheck(void);

/* The tickless mode is selected (coTimerSetTickless()). */
BOOL_T icoTimerTickless(void);

#ifdef __cplusplus
}
#endif

#endif /* ICO_TIMER_H */
