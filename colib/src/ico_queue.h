/* Message queue internals. */
#ifndef ICO_QUEUE_H
#define ICO_QUEUE_H

#include "co_cobhandler.h"
#include "co_queue.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A received frame tagged with its COB's service. */
typedef struct {
    CO_CAN_FRAME_T frame;
    CO_COB_SERVICE_T service;
    UNSIGNED16 serviceNr; /* 0xFFFF for frames accepted without a COB */
} CO_RX_MESSAGE_T;

typedef enum {
    CO_TX_STATE_FREE = 0,
    CO_TX_STATE_INHIBIT = 1,
    CO_TX_STATE_WAITING = 2,
    CO_TX_STATE_AT_DRIVER = 3,
    CO_TX_STATE_SENT = 4
} CO_TX_STATE_T;

typedef struct CO_TX_ENTRY_S {
    CO_CAN_FRAME_T frame;
    UNSIGNED16 cob;
    CO_TX_STATE_T state;
    struct CO_TX_ENTRY_S *pNext;
} CO_TX_ENTRY_T;

/* The next frame that a COB or NMT accepts, tagged, in its receive slot: valid until the
 * next take (the driver never writes the slot read last). NULL when none is stored. */
const CO_RX_MESSAGE_T *icoQueueTakeReceiveMessage(void);
/* The same, copied to pMsg; CO_FALSE when none is stored. */
BOOL_T icoQueueGetReceiveMessage(CO_RX_MESSAGE_T *pMsg);
RET_T icoTransmitMessage(UNSIGNED16 cob, const UNSIGNED8 *pData, UNSIGNED8 flags);
void icoQueueHandler(void);
void icoQueueDeleteInhibit(UNSIGNED16 cob);
void icoQueueVarInit(void);
/* Ticks until the queues have work for the next pass: 0 for a sent frame to retire (its
 * inhibit time starts then) or an overflow to report, 1 when the head frame still waits for
 * the driver (refused, or the driver not enabled), CO_TIMER_NEVER when nothing waits but
 * frames held back by their inhibit timers. */
UNSIGNED32 icoQueueNextDue(void);

#ifdef __cplusplus
}
#endif

#endif /* ICO_QUEUE_H */
