/* Store/load internals: the load request of the NMT resets and, with the store service, its
 * dictionary hooks for 0x1010 and 0x1011 (CO_DTYPE_U32_STORE, tableIdx = the object index). */
#ifndef ICO_STORE_H
#define ICO_STORE_H

#include "gen_define.h"

#include "co_store.h"
#include "ico_odaccess.h"

/* A device without the line in its gen_define.h has no store service. */
#ifndef CO_STORE_SERVICE
#define CO_STORE_SERVICE 0u
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Load request for an area after the NMT reset restored its defaults (CO_STORE_AREA_COMM
 * after reset communication, CO_STORE_AREA_APPL after reset application). Without the store
 * service: RET_OK, nothing changes. With it: the stored records of the area are written over
 * the defaults; RET_OK also when nothing is stored; otherwise the store driver's result or
 * RET_ERROR_STORE for a record that does not fit this dictionary, the defaults stay and an
 * EMCY CO_EMCY_DATA_SET (0x6300) follows from the next pass of the communication task. */
RET_T icoStoreLoadReq(UNSIGNED8 area);

/* Dictionary hooks of the store service, its row of the binding (co_binding.cpp); the key
 * is the object index. */
/* Value address: the word an SDO download writes the signature into. */
void *icoStoreGetObjectAddr(UNSIGNED16 index, UNSIGNED8 subIndex);
/* Read address: the capability word (bit 0: stores / restores on command). */
void *icoStoreGetObjectAddr_R(UNSIGNED16 index, UNSIGNED8 subIndex);
/* Before a download: RET_OK for the signature of the object, RET_ERROR_STORE (abort
 * 0x08000020) for any other value, RET_SUBIDX_NOT_FOUND for a sub-index without an area. */
RET_T icoStoreCheckObjLimit(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8 width,
                            UNSIGNED32 value);
/* After the signature was written: store (0x1010) or forget (0x1011) the area's records.
 * RET_OK, or the store driver's result (RET_HARDWARE_ERROR: abort 0x06060000) with the
 * previous records kept; RET_OUT_OF_MEMORY when the values exceed CO_STORE_BUFFER_SIZE. */
RET_T icoStoreObjChanged(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8 width);

#ifdef __cplusplus
}
#endif

#endif /* ICO_STORE_H */
