/* NMT slave: state machine, node-id and the reset sequences. */
#ifndef CO_NMT_H
#define CO_NMT_H

#include "co_datatype.h"
#include "gen_define.h" /* the device's capacities: required, never defaulted */

#if !defined(CO_EVENT_NMT_CNT)
#error "gen_define.h must define CO_EVENT_NMT_CNT"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* NMT indication: asked with execute = CO_FALSE before Operational (may refuse), told with
 * execute = CO_TRUE after every state change. */
typedef RET_T (*CO_EVENT_NMT_T)(BOOL_T execute, CO_NMT_STATE_T newState);

/* Create the NMT COB and run reset application and reset communication (boot-up queued).
 * RET_OK or RET_NO_COB_AVAILABLE. Start-up only. */
RET_T coNmtInit(UNSIGNED8 flag);

/* Register an NMT indication (CO_EVENT_NMT_CNT slots): RET_OK or RET_EVENT_NO_RESSOURCE. */
RET_T coEventRegister_NMT(CO_EVENT_NMT_T fct);

/* The application's own NMT command to this node: RET_OK, or RET_INVALID_PARAMETER for a
 * state that is not one of the five command targets. May call the NMT indications. */
RET_T coNmtLocalStateReq(CO_NMT_STATE_T state);

/* Current NMT state. */
CO_NMT_STATE_T coNmtGetState(void);

/* Current node-id. */
UNSIGNED8 coNmtGetNodeId(void);

#ifdef __cplusplus
}
#endif

#endif /* CO_NMT_H */
