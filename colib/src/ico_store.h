/* Store/load hook used by the NMT resets. */
#ifndef ICO_STORE_H
#define ICO_STORE_H

#include "co_store.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Load request for an area after its defaults were restored; no storage here: RET_OK. */
RET_T icoStoreLoadReq(UNSIGNED8 area);

#ifdef __cplusplus
}
#endif

#endif /* ICO_STORE_H */
