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

/* The tickless mode's sync function (coTimerSetTickless()); NULL with the periodic tick. */
extern CO_TIMER_SYNC_T pCoTimerSync;

/* The tickless mode is selected. Inline: the status LEDs ask on every tick of theirs, and
 * the ticking device's idle pass should not pay a call for it. */
static inline BOOL_T icoTimerTickless(void) {
    return pCoTimerSync != NULL ? CO_TRUE : CO_FALSE;
}

#ifdef __cplusplus
}
#endif

#endif /* ICO_TIMER_H */
