/* Object dictionary internals used by the services. */
#ifndef ICO_ODACCESS_H
#define ICO_ODACCESS_H

#include "co_odaccess.h"

#ifdef __cplusplus
extern "C" {
#endif

void icoOdAccessVarInit(void);
UNSIGNED8 icoOdGetNumberOfSubs(UNSIGNED16 index);
RET_T icoOdGetObj(const CO_OBJECT_DESC_T *pDesc, void *pDst, UNSIGNED32 offset, UNSIGNED32 maxLen,
                  BOOL_T internal);
RET_T icoOdPutObj(const CO_OBJECT_DESC_T *pDesc, const void *pSrc, UNSIGNED32 offset,
                  UNSIGNED32 maxLen, BOOL_T internal);
RET_T icoOdGetObjTrMapData(UNSIGNED16 index, UNSIGNED8 subIndex, void **pVar, UNSIGNED8 *pLen,
                           BOOL_T *pNumeric);
RET_T icoOdGetObjRecMapData(UNSIGNED16 index, UNSIGNED8 subIndex, void **pVar, UNSIGNED8 *pLen,
                            BOOL_T *pNumeric);
RET_T icoOdCheckObjAttr(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED16 mask);
RET_T icoOdCheckObjLimits(const CO_OBJECT_DESC_T *pDesc, const UNSIGNED8 *pData);
RET_T icoEventObjectChanged(const CO_OBJECT_DESC_T *pDesc);
void icoOdReset(UNSIGNED16 lowIndex, UNSIGNED16 highIndex);

#ifdef __cplusplus
}
#endif

#endif /* ICO_ODACCESS_H */
