/* Communication task internals shared with other modules, and the task's side of the
 * binding: the receive handler of each COB service. */
#ifndef ICO_COMMTASK_H
#define ICO_COMMTASK_H

#include "co_commtask.h"
#include "co_lss.h"
#include "co_led.h"
#include "co_nmt.h"
#include "ico_queue.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One receive handler slot per COB service (CO_COB_SERVICE_T) the build can have: the LSS
 * slave's, the last, only in a build with it. */
#define CO_RX_SERVICE_CNT (CO_LSS_SLAVE != 0u ? 10u : 9u)

/* Called by the communication task with each received frame of its service; the frame is
 * valid for the call only. */
typedef void (*CO_RX_HANDLER_T)(const CO_RX_MESSAGE_T *pMsg);

/* Receive handler by COB service; NULL: frames of that service are dropped. */
typedef struct {
    CO_RX_HANDLER_T handler[CO_RX_SERVICE_CNT];
} CO_RX_BINDING_T;

/* Defined by the binding (co_binding.cpp). */
extern const CO_RX_BINDING_T icoRxBinding;

/* The last event of each queue that coCommStateEvent() remembers; the queues skip the call
 * for a repeat, which it would filter. Written by coCommStateEvent() only. */
extern CO_COMM_STATE_EVENT_T icoRecQuState;
extern CO_COMM_STATE_EVENT_T icoTrQuState;

/* Clear the three wake-up flags and both registry counts. */
void icoCommTaskVarInit(void);

/* Ticks until the communication task has work other than timers: 0 when a wake-up flag is
 * set or the transmit queue has work, 1 when the driver refused a frame, CO_TIMER_NEVER
 * otherwise. */
UNSIGNED32 icoCommTaskNextDue(void);

/* What the stack tells the status LEDs, set by coLedInit: NMT and the communication task reach
 * the LED module only through it, so a device that never starts the LEDs links none of their
 * code. It outlives the stack's start-ups, so a restarted stack clears the LED registrations. */
typedef struct {
    void (*varInit)(void);                             /* registrations and timer state cleared */
    void (*nmtState)(CO_NMT_STATE_T newState);         /* the green LED */
    void (*setState)(CO_LED_STATE_T state, BOOL_T on); /* coLedSetState: the red LED */
} CO_LED_HOOKS_T;
extern const CO_LED_HOOKS_T *icoLedHooks;

#ifdef __cplusplus
}
#endif

#endif /* ICO_COMMTASK_H */
