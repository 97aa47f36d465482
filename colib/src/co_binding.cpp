/* Where the services attach to the stack: the receive handler of each COB service and the
 * dictionary hooks of each family of service data types. Adding a service is one row in each
 * table that concerns it (rules of the rows: ico_binding.h); the communication task and the
 * dictionary know no service. */

#include "ico_binding.h"
#include "ico_cia301.h"
#include "ico_emcy.h"
#include "ico_errctrl.h"
#include "ico_hbconsumer.h"
#include "ico_lss.h"
#include "ico_nmt.h"
#include "ico_pdo.h"
#include "ico_sdoserver.h"
#include "ico_store.h"
#include "ico_sync.h"

namespace {

/* ---- receive handlers ----------------------------------------------------------------- */

/* SYNC is a build option of the device (gen_define.h: CO_SYNC_CONSUMER); without it its row
 * binds nothing, as if it were absent. */
template <bool ON>
constexpr CO_RX_HANDLER_T syncRx() {
    if constexpr (ON) {
        return icoSyncHandler;
    } else {
        return nullptr;
    }
}

/* Services without a row drop their frames. */
constexpr CoRxBindingRow kServiceRxRows[] = {
    {CO_COB_SERVICE_SDO_SERVER, icoSdoServerHandler}, {CO_COB_SERVICE_NMT, icoNmtMsgHandler},
    {CO_COB_SERVICE_ERRCTRL, icoNmtErrorCtrlHandler}, {CO_COB_SERVICE_TPDO, icoPdoRtrHandler},
    {CO_COB_SERVICE_RPDO, icoPdoReceiveHandler},      {CO_COB_SERVICE_SYNC, syncRx<kCoSync>()},
};

/* The LSS slave is a build option of the device (gen_define.h: CO_LSS_SLAVE); without it
 * there is neither its row nor its slot. */
template <bool ON>
constexpr auto lssRxRows() {
    if constexpr (ON) {
        return std::array<CoRxBindingRow, 1>{{{CO_COB_SERVICE_LSS, icoLssHandler}}};
    } else {
        return std::array<CoRxBindingRow, 0>{};
    }
}

constexpr auto kRxRows = coJoinRows(lssRxRows<kCoLss>(), kServiceRxRows);
static_assert((kCoLss ? CO_COB_SERVICE_LSS : CO_COB_SERVICE_EMCY) + 1u == CO_RX_SERVICE_CNT,
              "one slot per COB service");
static_assert(CoRxBinding<kRxRows>::checkRows(),
              "a receive row names an unknown service or "
              "a service twice");

/* ---- dictionary hooks ----------------------------------------------------------------- */

/* The stack's services give their hooks the hook signatures; the optional ones get an
 * adapter. A notification that does not depend on the width: */
template <RET_T (*CHANGED)(UNSIGNED16, UNSIGNED8)>
RET_T anyWidth(UNSIGNED16 key, UNSIGNED8 subIndex, UNSIGNED8) {
    return CHANGED(key, subIndex);
}

/* The store service is built only for a device whose gen_define.h switches it on; without
 * it its row binds nothing, as if the family had no row. */
template <bool built>
constexpr CO_OD_HOOKS_T storeHooks() {
    if constexpr (built) {
        return {icoStoreGetObjectAddr, icoStoreGetObjectAddr_R, icoStoreCheckObjLimit,
                icoStoreObjChanged};
    } else {
        return {nullptr, nullptr, nullptr, nullptr};
    }
}

/* A check that does not depend on the width. */
template <RET_T (*CHECK)(UNSIGNED16, UNSIGNED8, UNSIGNED32)>
RET_T anyWidthLimit(UNSIGNED16 key, UNSIGNED8 subIndex, UNSIGNED8, UNSIGNED32 value) {
    return CHECK(key, subIndex, value);
}

/* The heartbeat consumer (gen_define.h: CO_HB_CONSUMER) holds 0x1016, claimed ahead of the
 * error control row. Without it there is no such row, and error control is its family's only
 * row, called directly. */
template <bool ON>
constexpr auto hbConsumerRows() {
    if constexpr (ON) {
        return std::array<CoOdBindingRow, 1>{
            {{CO_OD_SERVICE_ERRCTRL,
              CO_IDX_HB_CONSUMER,
              CO_IDX_HB_CONSUMER,
              {icoHbConsumerGetObjectAddr, icoHbConsumerGetObjectAddr,
               anyWidthLimit<icoHbConsumerCheckObjLimit>, anyWidth<icoHbConsumerObjChanged>}}}};
    } else {
        return std::array<CoOdBindingRow, 0>{};
    }
}

/* Beside the consumer's row, error control's own entries keep the rule their types have
 * when the family has no check (a row of a shared family without a check has none at all):
 * none for 8 and 16 bits, and for 32 bits the generic one, which refuses an entry that
 * claims limits. The key of an error control entry is its object index. */
template <bool SHARED>
constexpr CO_OD_LIMIT_HOOK_T errCtrlLimit() {
    if constexpr (SHARED) {
        return [](UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8 width, UNSIGNED32) -> RET_T {
            const CO_OBJECT_DESC_T *pDesc = nullptr;
            if (width != 4u || coOdGetObjDescPtr(index, subIndex, &pDesc) != RET_OK) {
                return RET_OK;
            }
            return (coOdGetObjAttribute(pDesc) & CO_OD_HAS_LIMITS) != 0u ? RET_OD_ACCESS_ERROR
                                                                         : RET_OK;
        };
    } else {
        return nullptr;
    }
}

/* SYNC's objects (0x1005 to 0x1007, 0x1019; the key is the object index). Without the
 * service the row binds nothing, as if it were absent. */
template <bool ON>
constexpr CO_OD_HOOKS_T syncHooks() {
    if constexpr (ON) {
        return {icoSyncGetObjectAddr, icoSyncGetObjectAddr, anyWidthLimit<icoSyncCheckObjLimit>,
                anyWidth<icoSyncObjChanged>};
    } else {
        return {nullptr, nullptr, nullptr, nullptr};
    }
}

/* Families without a row (SDO client, SRD, NMT, TIME) have no service here.
 * Without the heartbeat consumer, error control has no check of its own: its types keep
 * their rule (none for 8 and 16 bits, the generic check for 32). */
constexpr CoOdBindingRow kServiceRows[] = {
    {CO_OD_SERVICE_SDO_SERVER,
     CO_OD_ALL_KEYS,
     {icoSdoGetObjectAddr, icoSdoGetObjectAddr, icoSdoCheckObjLimit, icoSdoServerObjChanged}},
    {CO_OD_SERVICE_TPDO,
     CO_OD_ALL_KEYS,
     {icoTrPdoGetObjectAddr, icoTrPdoGetObjectAddr, icoTrPdoCheckObjLimit, icoTrPdoObjChanged}},
    {CO_OD_SERVICE_RPDO,
     CO_OD_ALL_KEYS,
     {icoRecPdoGetObjectAddr, icoRecPdoGetObjectAddr, icoRecPdoCheckObjLimit, icoRecPdoObjChanged}},
    /* written through the writable twin of a table, read through the table in use */
    {CO_OD_SERVICE_TMAP,
     CO_OD_ALL_KEYS,
     {icoTrMapGetObjectAddr, icoTrMapGetObjectAddr_R, icoTrMapCheckObjLimit, nullptr}},
    {CO_OD_SERVICE_RMAP,
     CO_OD_ALL_KEYS,
     {icoRecMapGetObjectAddr, icoRecMapGetObjectAddr_R, icoRecMapCheckObjLimit, nullptr}},
    {CO_OD_SERVICE_ERRCTRL,
     CO_OD_ALL_KEYS,
     {icoErrCtrlGetObjectAddr, icoErrCtrlGetObjectAddr, errCtrlLimit<kCoHbConsumer>(),
      icoErrCtrlObjChanged}},
    {CO_OD_SERVICE_EMCY,
     CO_OD_ALL_KEYS,
     {icoEmcyGetObjectAddr, icoEmcyGetObjectAddr, icoEmcyCheckObjLimit, icoEmcyObjChanged}},
    /* 0x1010, 0x1011: a download writes the signature, an upload reads the capability */
    {CO_OD_SERVICE_STORE, CO_OD_ALL_KEYS, storeHooks<CO_STORE_SERVICE != 0u>()},
    {CO_OD_SERVICE_SYNC, CO_OD_ALL_KEYS, syncHooks<kCoSync>()},
};
constexpr auto kOdRows = coJoinRows(hbConsumerRows<kCoHbConsumer>(), kServiceRows);
static_assert(CoOdBinding<kOdRows>::checkRows(),
              "a dictionary row names an unknown family, an empty range or a range that "
              "earlier rows of its family hide");

}  // namespace

extern "C" {

const CO_RX_BINDING_T icoRxBinding = CoRxBinding<kRxRows>::table;
const CO_OD_BINDING_T icoOdBinding = CoOdBinding<kOdRows>::table;

}  // extern "C"
