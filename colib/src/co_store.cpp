/* Parameter load hook. The device has no non-volatile storage, so every area keeps the
 * default values the NMT reset has just restored. */

#include "ico_store.h"

static_assert(CO_STORE_SERVICE == 0u,
              "gen_define.h switches the store service on: build the stack with it "
              "(costack_device_stack ... STORE)");

extern "C" {

RET_T icoStoreLoadReq(UNSIGNED8 area) {
    (void)area;
    return RET_OK;
}

}  // extern "C"
