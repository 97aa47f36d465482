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
/* The limit check with the dictionary's hook signature. */
RET_T icoEmcyCheckObjLimit(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8 width, UNSIGNED32 value);
/* The same for the history and for a COB-ID. */
static inline RET_T icoEmcyCheckObjLimitHist(UNSIGNED8 subIndex, UNSIGNED8 value) {
    return icoEmcyCheckObjLimit(0u, subIndex, 1u, value); /* any index */
}
static inline RET_T icoEmcyCheckObjLimitCobid(UNSIGNED16 index, UNSIGNED8 subIndex,
                                              UNSIGNED32 value) {
    return icoEmcyCheckObjLimit(index, subIndex, 4u, value);
}
/* The dictionary's hook signature; the width is not needed. */
RET_T icoEmcyObjChanged(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8 width);

#ifdef __cplusplus
}
#endif

#endif /* ICO_EMCY_H */
