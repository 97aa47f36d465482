/* Receive and transmit queues; the driver side of the stack. */
#ifndef CO_QUEUE_H
#define CO_QUEUE_H

#include "co_datatype.h"

#ifdef __cplusplus
extern "C" {
#endif

struct CO_TX_ENTRY_S;

/* One CAN frame between the queues and the driver. */
typedef struct {
    struct CO_TX_ENTRY_S *txHandle; /* set on hand-over to the driver; unused on receive */
    UNSIGNED32 canId;               /* 11 or 29 bits, no flag bits */
    BOOL_T extended;
    BOOL_T rtr;
    UNSIGNED8 len; /* 0 to 8 */
    UNSIGNED8 data[8];
} CO_CAN_FRAME_T;

/* Flags of icoTransmitMessage() and coPdoReqNr(). */
#define CO_TX_FLAG_REPLACE 0x01u
#define CO_TX_FLAG_INHIBIT_REFUSE 0x02u

/* Driver side. All on the main thread (inside coCommTask or the main loop's wait). */

/* Frame of the next free receive slot to be filled, or NULL when the ring is full. */
CO_CAN_FRAME_T *coQueueGetReceiveBuffer(void);
/* Commit the slot obtained last; without room the frame is dropped (overflow event). */
void coQueueReceiveBufferIsFilled(void);
/* CO_TRUE while stored frames wait. */
BOOL_T coQueueReceiveMessageAvailable(void);
/* Next frame to write to the device, or NULL. */
CO_CAN_FRAME_T *coQueueGetNextTransmitMessage(void);
/* The frame from coQueueGetNextTransmitMessage() was written. */
void coQueueMsgTransmitted(const CO_CAN_FRAME_T *pFrame);
/* The device refused the frame from coQueueGetNextTransmitMessage(): it goes back to
 * waiting at its place and is offered again by the next start of transmission. */
void coQueueMsgRefused(const CO_CAN_FRAME_T *pFrame);

/* Empty both queues (NMT reset application). */
void coQueueInit(void);

#ifdef __cplusplus
}
#endif

#endif /* CO_QUEUE_H */
