/* Parameter storage: the areas of the NMT load requests and of the store and restore objects
 * (0x1010, 0x1011), and the store service's start-up call.
 *
 * A device switches the store service on in its gen_define.h (CO_STORE_SERVICE 1u, with
 * CO_STORE_BUFFER_SIZE); the build then links the service and the store driver of
 * co_storedrv.h instead of the hook without storage. Without it every load request keeps the
 * defaults the NMT reset has just restored. */
#ifndef CO_STORE_H
#define CO_STORE_H

#include "co_datatype.h"
#include "co_odaccess.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Areas: the sub-indexes of 0x1010 and 0x1011, and the records the service keeps in the store
 * driver. A load request for CO_STORE_AREA_APPL (reset application) loads the application
 * and the manufacturer records: everything that reset application has set to defaults. */
#define CO_STORE_AREA_ALL 1u          /* the three below */
#define CO_STORE_AREA_COMM 2u         /* 0x1000..0x1FFF */
#define CO_STORE_AREA_APPL 3u         /* 0x6000..0x9FFF */
#define CO_STORE_AREA_MANUFACTURER 4u /* 0x2000..0x5FFF */

/* Start the store service on the generated dictionary (the tables given to coOdInitOdPtr):
 * its parameters are found there. Clears what an earlier run of the service left. Called by the
 * generated coCanOpenStackInit of a device with the store service, before coNmtInit; main thread.
 * RET_OK, or RET_INVALID_PARAMETER for missing tables. */
RET_T coStoreInit(const CO_OD_ASSIGN_T *pOdAssign, UNSIGNED16 assignCnt,
                  const CO_OBJECT_DESC_T *pObjDesc);

#ifdef __cplusplus
}
#endif

#endif /* CO_STORE_H */
