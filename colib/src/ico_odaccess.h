/* Object dictionary internals used by the services, and the dictionary's side of the
 * binding: the hooks through which it reaches the entries that services keep themselves. */
#ifndef ICO_ODACCESS_H
#define ICO_ODACCESS_H

#include "co_odaccess.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The families of service data types (CO_DTYPE_<width>_<SERVICE>): an entry of such a type
 * keeps its value in the service, which the binding (co_binding.cpp) names per family. The
 * families that a service of this stack may keep come first and have hooks; the others
 * have no service in any build: no address, the type's own limit rule, no notification. */
typedef enum {
    CO_OD_SERVICE_SDO_SERVER = 0,
    CO_OD_SERVICE_TPDO = 1,
    CO_OD_SERVICE_RPDO = 2,
    CO_OD_SERVICE_TMAP = 3,
    CO_OD_SERVICE_RMAP = 4,
    CO_OD_SERVICE_ERRCTRL = 5,
    CO_OD_SERVICE_SYNC = 6,
    CO_OD_SERVICE_EMCY = 7,
    CO_OD_SERVICE_STORE = 8,
    CO_OD_SERVICE_HOOKED_CNT = 9,
    CO_OD_SERVICE_SDO_CLIENT = 9,
    CO_OD_SERVICE_SRD = 10,
    CO_OD_SERVICE_NMT = 11,
    CO_OD_SERVICE_TIME = 12,
    CO_OD_SERVICE_CNT = 13
} CO_OD_SERVICE_T;

/* The hooks get the entry's key (its tableIdx: the service number for the SDO server, the
 * PDOs and their mappings, the object index for the others), its sub-index and the width
 * of its type in bytes (1, 2 or 4). All run on the stack thread. */

/* Address of the value; NULL when the service has none for the key and sub-index. */
typedef void *(*CO_OD_ADDR_HOOK_T)(UNSIGNED16 key, UNSIGNED8 subIndex);
/* Before an SDO download writes: value is the new value as a number (its low byte for an
 * 8-bit entry). RET_OK lets the write go on; any other result ends the download. */
typedef RET_T (*CO_OD_LIMIT_HOOK_T)(UNSIGNED16 key, UNSIGNED8 subIndex, UNSIGNED8 width,
                                    UNSIGNED32 value);
/* After a write through the dictionary; the result goes to the writer. */
typedef RET_T (*CO_OD_CHANGED_HOOK_T)(UNSIGNED16 key, UNSIGNED8 subIndex, UNSIGNED8 width);

typedef struct {
    CO_OD_ADDR_HOOK_T addr;       /* value address: writes and coOdGetObjAddr; NULL: none */
    CO_OD_ADDR_HOOK_T readAddr;   /* address that reads go through; NULL: none */
    CO_OD_LIMIT_HOOK_T limit;     /* NULL: the type's own rule (no check or the generic one) */
    CO_OD_CHANGED_HOOK_T changed; /* NULL: nobody is told */
} CO_OD_HOOKS_T;

/* Hooks per family that may have a service, and a last row that the families without any
 * share; a family without a service has only NULL hooks. */
typedef struct {
    CO_OD_HOOKS_T service[CO_OD_SERVICE_HOOKED_CNT + 1];
} CO_OD_BINDING_T;

/* Defined by the binding (co_binding.cpp). */
extern const CO_OD_BINDING_T icoOdBinding;

void icoOdAccessVarInit(void);
UNSIGNED8 icoOdGetNumberOfSubs(UNSIGNED16 index);
RET_T icoOdGetObj(const CO_OBJECT_DESC_T *pDesc, void *pDst, UNSIGNED32 offset, UNSIGNED32 maxLen,
                  BOOL_T internal);
RET_T icoOdPutObj(const CO_OBJECT_DESC_T *pDesc, const void *pSrc, UNSIGNED32 offset,
                  UNSIGNED32 maxLen, BOOL_T internal);
/* Size of an entry and, in *ppAddr, the address a read (write = CO_FALSE) or a write goes to,
 * NULL where the entry has none: what icoOdGetObj and icoOdPutObj resolve, in one step for a
 * caller that copies itself (CANopen byte order: coNumMemcpyUnpack and coNumMemcpyPack). */
UNSIGNED32 icoOdGetObjSizeAddr(const CO_OBJECT_DESC_T *pDesc, BOOL_T write, UNSIGNED8 **ppAddr);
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
