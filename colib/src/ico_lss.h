/* LSS slave internals: the service's life cycle and its receive handler.
 *
 * Everything here exists only in a build with the service (CO_LSS_SLAVE 1u): the other
 * modules reach it from code that kCoLss leaves out of every other build. */
#ifndef ICO_LSS_H
#define ICO_LSS_H

#include "co_lss.h"
#include "ico_queue.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Waiting state, no scan or selection under way, nothing configured, no COBs yet. Stack
 * variable initialisation. */
void icoLssVarInit(void);
/* Reset communication, right after the NMT COB, whatever the node-id: the LSS COBs armed. */
void icoLssReset(void);
/* A frame on 0x7E5. */
void icoLssHandler(const CO_RX_MESSAGE_T *pMsg);
/* CO_TRUE and the node-id an LSS master configured or the store held (1..127 or
 * CO_LSS_NODE_ID_NONE): NMT's next reset communication takes it. CO_FALSE while there is
 * none: NMT keeps its own. */
BOOL_T icoLssPendingNodeIdGet(UNSIGNED8 *pNodeId);

#ifdef __cplusplus
}

/* The device's switch, for the modules the service takes part in. */
constexpr bool kCoLss = CO_LSS_SLAVE != 0u;
#endif

#endif /* ICO_LSS_H */
