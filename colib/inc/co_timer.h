/* Software timers driven by one periodic tick. */
#ifndef CO_TIMER_H
#define CO_TIMER_H

#include "co_datatype.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    CO_TIMER_SINGLE_CEIL = 0,  /* once, time rounded up to whole ticks */
    CO_TIMER_CYCLIC_CEIL = 1,  /* restarts itself, rounded up */
    CO_TIMER_SINGLE_FLOOR = 2, /* once, rounded down */
    CO_TIMER_CYCLIC_FLOOR = 3  /* restarts itself, rounded down */
} CO_SW_TIMER_ATTR_T;

typedef void (*CO_TIMER_FCT_T)(void *pData);

/* Brings the tick count up to date in the tickless mode (see coTimerSetTickless()). */
typedef void (*CO_TIMER_SYNC_T)(void);

/* coTimerNextDue(): nothing is due, the stack can wait for a frame or a signal alone. */
#define CO_TIMER_NEVER 0xFFFFFFFFuL

/* Timer record, owned by its user; the timer module only links it into its list. */
typedef struct CO_SW_TIMER_S {
    struct CO_SW_TIMER_S *pNext;
    UNSIGNED32 dueTick;
    UNSIGNED32 ticks;
    CO_TIMER_FCT_T fct;
    void *pData;
    CO_SW_TIMER_ATTR_T attr;
} CO_SW_TIMER_T;

/* Set the tick length in microseconds (not 0), stop all timers. Main thread. */
void coTimerInit(UNSIGNED32 interval);

/* Start or restart a timer. RET_OK, or RET_INVALID_PARAMETER for timeUs 0 (a running timer
 * keeps running). Main thread, also from inside a timer function. */
RET_T coTimerStart(CO_SW_TIMER_T *pTimer, UNSIGNED32 timeUs, CO_TIMER_FCT_T fct, void *pData,
                   CO_SW_TIMER_ATTR_T attr);

/* Stop a timer. RET_OK when it was running, RET_INVALID_PARAMETER when it was not. */
RET_T coTimerStop(CO_SW_TIMER_T *pTimer);

/* CO_TRUE while the timer is in the list of running timers. */
BOOL_T coTimerIsActive(const CO_SW_TIMER_T *pTimer);

/* Replace the mode of a timer; a running timer keeps its expiry. */
void coTimerAttrChange(CO_SW_TIMER_T *pTimer, CO_SW_TIMER_ATTR_T attr);

/* The tick: count it and wake the communication task. Signal-handler safe. */
void coTimerTick(void);

/* Count ticks elapsed at once (0 does nothing) and wake the communication task.
 * Signal-handler safe; the tickless timer driver calls it with the ticks its clock says
 * have passed since it last counted. */
void coTimerAdvance(UNSIGNED32 ticks);

/* Ticks from the current tick count until the communication task next has work: 0 when it
 * has work now (a tick not yet served, a received frame, a deferred event, frames to retire),
 * 1 when the driver refused a frame (it is offered again a tick later), CO_TIMER_NEVER when
 * no timer runs and nothing waits. Main thread, between passes of coCommTask(). */
UNSIGNED32 coTimerNextDue(void);

/* Select the tickless mode (sync not NULL) or the periodic tick (NULL, the default). In the
 * tickless mode the driver counts ticks only when it wakes, so coTimerStart() calls sync
 * before it takes the tick count as the timer's start, and timers that would only tick without
 * effect (the status LEDs while both are steady) are stopped. Main thread; the timer driver's
 * set-up. */
void coTimerSetTickless(CO_TIMER_SYNC_T sync);

#ifdef __cplusplus
}
#endif

#endif /* CO_TIMER_H */
