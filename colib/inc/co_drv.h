/* Driver contract: the CAN driver and the timer driver the stack runs on.
 * The Linux drivers implement it; unit tests use a recording double. */
#ifndef CO_DRV_H
#define CO_DRV_H

#include "co_datatype.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Path of the CAN device node, filled by the application before codrvCanInit(). */
extern char can_device_name[100];

/* Open and configure the device (bit rate in kbit/s); the controller stays stopped.
 * A device that cannot be opened ends the process with status 1.
 * RET_OK or RET_DRV_WRONG_BITRATE. */
RET_T codrvCanInit(UNSIGNED16 bitRate);
/* Stop the controller and set the bit rate: RET_OK or RET_DRV_WRONG_BITRATE. */
RET_T codrvCanSetBitRate(UNSIGNED16 bitRate);
/* Start the controller, allow transmission and report bus on: RET_OK or RET_DRV_ERROR. */
RET_T codrvCanEnable(void);
/* Stop writing frames (RET_OK). */
RET_T codrvCanDisable(void);
/* Write the next waiting frame, if any (RET_OK). Called by the transmit queue. */
RET_T codrvCanStartTransmission(void);
/* Move every readable frame of the device into the receive queue. */
void codrvCanDriverHandler(void);
/* Block until the device is readable, a signal arrives or the time-out passes. */
void codrvWaitForEvent(UNSIGNED32 timeoutMs);

/* Install the tick handler and start the periodic timer (interval in microseconds).
 * RET_OK, RET_INVALID_PARAMETER for interval 0, or RET_INTERNAL_ERROR. The main loop then
 * waits with codrvWaitForEvent(). */
RET_T codrvTimerSetup(UNSIGNED32 interval);

/* The tickless mode, instead of codrvTimerSetup(): install the handler and create a one-shot
 * timer on CLOCK_MONOTONIC; ticks of interval microseconds are counted from now on. The
 * stack is switched to the tickless mode (coTimerSetTickless()). RET_OK,
 * RET_INVALID_PARAMETER for interval 0, or RET_INTERNAL_ERROR. Main thread, once, after
 * coCanOpenStackInit(). The main loop then waits with codrvWaitTickless(). */
RET_T codrvTimerSetupTickless(UNSIGNED32 interval);
/* Sleep until the stack next has work (coTimerNextDue()): a frame, the next due tick, or any
 * signal ends the wait; none at all when work waits already. Before and after it the ticks
 * elapsed are counted, so the next coCommTask() pass sees the current count. Without the
 * tickless set-up it waits for a frame or a signal (the periodic tick). Main loop only. */
void codrvWaitTickless(void);

/* Hardware hooks; no effect on Linux. */
void codrvHardwareInit(void);
void codrvCanEnableInterrupt(void);
void codrvCanDisableInterrupt(void);

#ifdef __cplusplus
}
#endif

#endif /* CO_DRV_H */
