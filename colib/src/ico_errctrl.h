/* Error control internals. */
#ifndef ICO_ERRCTRL_H
#define ICO_ERRCTRL_H

#include "co_errctrl.h"
#include "ico_queue.h"

#ifdef __cplusplus
extern "C" {
#endif

void icoErrorCtrlVarInit(const UNSIGNED8 *pErrCtrlCnt);
void icoErrorCtrlSetDefaultValue(void);
void icoErrorCtrlReset(void);
RET_T icoHbProdStart(void);
void icoNmtErrorCtrlHandler(const CO_RX_MESSAGE_T *pMsg);
/* The communication error behaviour (0x1029 sub 1): on bus-off and on a heartbeat time-out. */
void icoErrorBehavior(void);
void *icoErrCtrlGetObjectAddr(UNSIGNED16 index, UNSIGNED8 subIndex);
/* The dictionary's hook signature; the width is not needed. */
RET_T icoErrCtrlObjChanged(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8 width);

#ifdef __cplusplus
}
#endif

#endif /* ICO_ERRCTRL_H */
