/* SYNC internals: the service's life cycle, its receive handler and dictionary hooks, and
 * how the modules that act on SYNC take part.
 *
 * Everything here exists only in a build with the service (CO_SYNC_CONSUMER 1u): the other
 * modules reach it from code the switch below leaves out of every other build. */
#ifndef ICO_SYNC_H
#define ICO_SYNC_H

#include "co_sync.h"
#include "ico_queue.h"

#ifdef __cplusplus
extern "C" {
#endif

void icoSyncVarInit(void);
/* Reset communication: defaults of 0x1005, 0x1006, 0x1007 and 0x1019. */
void icoSyncSetDefaultValue(void);
/* Reset communication, after the boot-up message: COBs armed, producer started. */
void icoSyncReset(void);
/* A frame on the SYNC COB. */
void icoSyncHandler(const CO_RX_MESSAGE_T *pMsg);

/* CO_TRUE from a SYNC until its synchronous window (0x1007) ends; always CO_TRUE without
 * a window. Synchronous receive PDOs that arrive while it is closed are not applied. */
BOOL_T icoSyncWindowOpen(void);

/* The PDO module's part: sync() at every SYNC received or produced, with the counter (0:
 * none), before the SYNC indications; windowEnd() when the window of a SYNC ended. */
typedef struct {
    void (*sync)(UNSIGNED8 counter);
    void (*windowEnd)(void);
} CO_SYNC_PDO_T;
/* Called by the PDO module when it configures a PDO. */
void icoSyncAttachPdo(const CO_SYNC_PDO_T *pPdo);

/* The transmit queue's part: take back the frames of a COB that have not gone to the
 * driver yet. Attached by the queue's variable initialisation (kept by the SYNC module's). */
typedef void (*CO_SYNC_WITHDRAW_T)(UNSIGNED16 cob);
void icoSyncAttachQueue(CO_SYNC_WITHDRAW_T withdraw);
/* Synchronous frames of the COB still waiting when the window ended are not sent. */
void icoSyncWithdraw(UNSIGNED16 cob);

/* Dictionary hooks; the key is the object index (0x1005, 0x1006, 0x1007, 0x1019). */
void *icoSyncGetObjectAddr(UNSIGNED16 index, UNSIGNED8 subIndex);
RET_T icoSyncCheckObjLimit(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED32 value);
RET_T icoSyncObjChanged(UNSIGNED16 index, UNSIGNED8 subIndex);

#ifdef __cplusplus
}

/* The device's switch, for the modules that take part in SYNC. */
constexpr bool kCoSync = CO_SYNC_CONSUMER != 0u;
constexpr bool kCoSyncProducer = kCoSync && CO_SYNC_PRODUCER != 0u;
#endif

#endif /* ICO_SYNC_H */
