/* Emergency producer internals. */
#ifndef ICO_EMCY_H
#define ICO_EMCY_H

#include "co_emcy.h"

#ifdef __cplusplus
extern "C" {
#endif

void icoEmcyVarInit(const UNSIGNED8 *pErrHistCnt, const UNSIGNED8 *pConsCnt);
void icoEmcyProducerSetDefaultValue(void);
void icoEmcyReset(void);
RET_T icoEmcyWriteReq(UNSIGNED16 errCode, const UNSIGNED8 *pData);
void *icoEmcyGetObjectAddr(UNSIGNED16 index, UNSIGNED8 subIndex);
RET_T icoEmcyCheckObjLimitHist(UNSIGNED8 subIndex, UNSIGNED8 value);
RET_T icoEmcyCheckObjLimitCobid(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED32 value);
RET_T icoEmcyObjChanged(UNSIGNED16 index, UNSIGNED8 subIndex);

#ifdef __cplusplus
}
#endif

#endif /* ICO_EMCY_H */
