/* Internals of the Linux drivers: the steps that need no device, so that tests can run them
 * directly. The device's frame record and requests are in codrv_wire.h. */
#ifndef CODRV_LINUX_H
#define CODRV_LINUX_H

#include <signal.h>
#include <stddef.h>
#include <sys/time.h>
#include <time.h>

#include "co_datatype.h"
#include "co_queue.h"
#include "codrv_wire.h"

#ifdef __cplusplus
extern "C" {
#endif

/* SIGRTMIN handler installed by codrvTimerSetup(): counts the tick. */
void timerInt(int signal, siginfo_t *pInfo, void *pContext);

#ifdef __cplusplus
}

namespace codrv {

/* Fill a zeroed record for the frame; only the flags of the frame itself are set. */
void encodeRecord(const CO_CAN_FRAME_T &frame, CanRecord &record);

enum class RecordKind { DATA, STATUS, INVALID };
/* Kind of a record read from the device; a data record is decoded into frame (len at most
 * 8), for the other kinds frame is left alone. */
RecordKind decodeRecord(const CanRecord &record, CO_CAN_FRAME_T &frame);

/* What the driver does for a status record, in order: stateEvent, then the bus-off
 * recovery if recover is set, then overruns x CO_COMM_STATE_EVENT_CAN_OVERRUN. */
struct StatusActions {
    CO_COMM_STATE_EVENT_T stateEvent;
    bool recover;
    unsigned overruns;
};
StatusActions decodeStatus(UNSIGNED32 flags);

/* First expiry and period of the tick timer for an interval in microseconds. */
struct timespec tickInterval(UNSIGNED32 intervalUs);
/* select() time-out for a wait in milliseconds. */
struct timeval waitTimeout(UNSIGNED32 timeoutMs);

/* Close the device and forget the driver's state. Not used by the stack, whose device stays
 * open for the life of the process; tests start every case from a closed driver. */
void canClose();

} /* namespace codrv */

#endif /* __cplusplus */

#endif /* CODRV_LINUX_H */
