/* NMT slave internals. */
#ifndef ICO_NMT_H
#define ICO_NMT_H

#include "co_commtask.h"
#include "co_nmt.h"
#include "ico_queue.h"

#ifdef __cplusplus
extern "C" {
#endif

void icoNmtVarInit(const UNSIGNED8 *pNodeId, const CO_NODE_ID_T *pNodeIdFct);
void icoNmtMsgHandler(const CO_RX_MESSAGE_T *pMsg);
void icoNmtStateChange(CO_NMT_STATE_T newState, BOOL_T command);
UNSIGNED16 icoNmtGetCob(void);
/* The node-id the next reset communication uses: the LSS slave's once it has one, else the
 * node-id function's, else the build's. */
UNSIGNED8 icoNmtPersistantNodeIdGet(void);

/* Told every state change once the status LEDs are started (coLedInit sets it): the NMT slave
 * calls the LED module only through it, so it links no LED code into a device that never
 * starts them. */
typedef void (*CO_NMT_LED_T)(CO_NMT_STATE_T newState);
extern CO_NMT_LED_T icoNmtLedHook;

#ifdef __cplusplus
}
#endif

#endif /* ICO_NMT_H */
