/* Parameter load hook. The device has no non-volatile storage, so every area keeps the
 * default values the NMT reset has just restored. */

#include "ico_store.h"

extern "C" {

RET_T icoStoreLoadReq(UNSIGNED8 area) {
    (void)area;
    return RET_OK;
}

}  // extern "C"
