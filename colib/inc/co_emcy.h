/* Emergency producer: EMCY messages, error register and error history. */
#ifndef CO_EMCY_H
#define CO_EMCY_H

#include "co_datatype.h"
#include "gen_define.h" /* the device's capacities: required, never defaulted */

#if !defined(CO_EVENT_EMCY_CNT)
#error "gen_define.h must define CO_EVENT_EMCY_CNT"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Asked before a stack-raised EMCY is sent; anything but RET_OK suppresses it. */
typedef RET_T (*CO_EVENT_EMCY_T)(UNSIGNED16 errCode, const UNSIGNED8 *pData);

/* Create the EMCY COB (disabled). RET_OK or RET_NO_COB_AVAILABLE. Start-up only. */
RET_T coEmcyProducerInit(void);

/* Send an EMCY with error code and 5 manufacturer bytes and record it in the history.
 * RET_INVALID_NMT_STATE outside Pre-operational and Operational, else the transmit queue's
 * result. Main thread. */
RET_T coEmcyWriteReq(UNSIGNED16 errCode, const UNSIGNED8 *pData);

/* Register an EMCY indication (CO_EVENT_EMCY_CNT slots): RET_OK or RET_EVENT_NO_RESSOURCE. */
RET_T coEventRegister_EMCY(CO_EVENT_EMCY_T fct);

#ifdef __cplusplus
}
#endif

#endif /* CO_EMCY_H */
