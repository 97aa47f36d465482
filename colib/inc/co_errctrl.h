/* Error control: boot-up, heartbeat producer, node guarding reply, error behaviour. */
#ifndef CO_ERRCTRL_H
#define CO_ERRCTRL_H

#include "co_datatype.h"
#include "gen_define.h" /* the device's capacities: required, never defaulted */

#if !defined(CO_EVENT_ERRCTRL_CNT)
#error "gen_define.h must define CO_EVENT_ERRCTRL_CNT"
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*CO_EVENT_ERRCTRL_T)(UNSIGNED8 nodeId, CO_ERRCTRL_T state,
                                   CO_NMT_STATE_T nmtState);

/* Create the error control COB (disabled) and take the heartbeat time; the second argument
 * is not used. RET_OK or RET_NO_COB_AVAILABLE. Start-up only. */
RET_T coErrorCtrlInit(UNSIGNED16 hbTime, UNSIGNED8 unused);

/* Register an error control indication (CO_EVENT_ERRCTRL_CNT slots): RET_OK or
 * RET_EVENT_NO_RESSOURCE. */
RET_T coEventRegister_ERRCTRL(CO_EVENT_ERRCTRL_T fct);

#ifdef __cplusplus
}
#endif

#endif /* CO_ERRCTRL_H */
