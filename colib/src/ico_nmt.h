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

#ifdef __cplusplus
}
#endif

#endif /* ICO_NMT_H */
