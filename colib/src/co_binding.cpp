/* Where the services attach to the stack: the receive handler of each COB service and the
 * dictionary hooks of each family of service data types. Adding a service is one row in each
 * table that concerns it (rules of the rows: ico_binding.h); the communication task and the
 * dictionary know no service. */

#include "ico_binding.h"
#include "ico_emcy.h"
#include "ico_errctrl.h"
#include "ico_nmt.h"
#include "ico_pdo.h"
#include "ico_sdoserver.h"

namespace {

/* ---- receive handlers ----------------------------------------------------------------- */

/* Services without a row drop their frames. */
constexpr CoRxBindingRow kRxRows[] = {
    {CO_COB_SERVICE_SDO_SERVER, icoSdoServerHandler}, {CO_COB_SERVICE_NMT, icoNmtMsgHandler},
    {CO_COB_SERVICE_ERRCTRL, icoNmtErrorCtrlHandler}, {CO_COB_SERVICE_TPDO, icoPdoRtrHandler},
    {CO_COB_SERVICE_RPDO, icoPdoReceiveHandler},
};
static_assert(CO_COB_SERVICE_EMCY + 1u == CO_RX_SERVICE_CNT, "one slot per COB service");
static_assert(CoRxBinding<kRxRows>::checkRows(),
              "a receive row names an unknown service or "
              "a service twice");

/* ---- dictionary hooks ----------------------------------------------------------------- */

/* Adapters from the hook signatures to the services' own checks and notifications, which
 * are split by the entry's width. */

RET_T sdoLimit(UNSIGNED16 sdoNr, UNSIGNED8 subIndex, UNSIGNED8 width, UNSIGNED32 value) {
    if (width == 1u) return icoSdoCheckObjLimitNode(sdoNr);
    return icoSdoCheckObjLimitCobId(sdoNr, subIndex, value);
}

/* Only the COB-IDs concern the server. */
RET_T sdoChanged(UNSIGNED16 sdoNr, UNSIGNED8 subIndex, UNSIGNED8 width) {
    return width == 4u ? icoSdoObjChanged(sdoNr, subIndex) : RET_OK;
}

RET_T trPdoLimit(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 width, UNSIGNED32 value) {
    switch (width) {
        case 1u:
            return icoTrPdoCheckObjLimit_u8(pdoNr, subIndex, static_cast<UNSIGNED8>(value));
        case 2u:
            return icoTrPdoCheckObjLimit_u16(pdoNr, subIndex);
        default:
            return icoTrPdoCheckObjLimitCobid(pdoNr, value);
    }
}

RET_T trPdoChanged(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8) {
    return icoTrPdoObjChanged(pdoNr, subIndex);
}

RET_T recPdoLimit(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 width, UNSIGNED32 value) {
    switch (width) {
        case 1u:
            return icoRecPdoCheckObjLimit_u8(pdoNr, subIndex, static_cast<UNSIGNED8>(value));
        case 2u:
            return icoRecPdoCheckObjLimit_u16(pdoNr, subIndex);
        default:
            return icoRecPdoCheckObjLimitCobid(pdoNr, value);
    }
}

RET_T recPdoChanged(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8) {
    return icoRecPdoObjChanged(pdoNr, subIndex);
}

RET_T trMapLimit(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 width, UNSIGNED32 value) {
    if (width == 1u) {
        return icoTrMapCheckObjLimitMapTable(pdoNr, subIndex, static_cast<UNSIGNED8>(value));
    }
    return icoTrMapCheckObjLimitMapEntry(pdoNr, value);
}

RET_T recMapLimit(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 width, UNSIGNED32 value) {
    if (width == 1u) {
        return icoRecMapCheckObjLimitMapTable(pdoNr, subIndex, static_cast<UNSIGNED8>(value));
    }
    return icoRecMapCheckObjLimitMapEntry(pdoNr, value);
}

RET_T errCtrlChanged(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8) {
    return icoErrCtrlObjChanged(index, subIndex);
}

/* The inhibit time (16 bits) may take any value. */
RET_T emcyLimit(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8 width, UNSIGNED32 value) {
    switch (width) {
        case 1u:
            return icoEmcyCheckObjLimitHist(subIndex, static_cast<UNSIGNED8>(value));
        case 2u:
            return RET_OK;
        default:
            return icoEmcyCheckObjLimitCobid(index, subIndex, value);
    }
}

RET_T emcyChanged(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8) {
    return icoEmcyObjChanged(index, subIndex);
}

/* Families without a row (SDO client, SYNC, SRD, NMT, TIME, STORE) have no service here.
 * Error control has no check of its own: its types keep their rule (none for 8 and 16
 * bits, the generic check for 32). */
constexpr CoOdBindingRow kOdRows[] = {
    {CO_OD_SERVICE_SDO_SERVER,
     CO_OD_ALL_KEYS,
     {icoSdoGetObjectAddr, icoSdoGetObjectAddr, sdoLimit, sdoChanged}},
    {CO_OD_SERVICE_TPDO,
     CO_OD_ALL_KEYS,
     {icoTrPdoGetObjectAddr, icoTrPdoGetObjectAddr, trPdoLimit, trPdoChanged}},
    {CO_OD_SERVICE_RPDO,
     CO_OD_ALL_KEYS,
     {icoRecPdoGetObjectAddr, icoRecPdoGetObjectAddr, recPdoLimit, recPdoChanged}},
    /* written through the writable twin of a table, read through the table in use */
    {CO_OD_SERVICE_TMAP,
     CO_OD_ALL_KEYS,
     {icoTrMapGetObjectAddr, icoTrMapGetObjectAddr_R, trMapLimit, nullptr}},
    {CO_OD_SERVICE_RMAP,
     CO_OD_ALL_KEYS,
     {icoRecMapGetObjectAddr, icoRecMapGetObjectAddr_R, recMapLimit, nullptr}},
    {CO_OD_SERVICE_ERRCTRL,
     CO_OD_ALL_KEYS,
     {icoErrCtrlGetObjectAddr, icoErrCtrlGetObjectAddr, nullptr, errCtrlChanged}},
    {CO_OD_SERVICE_EMCY,
     CO_OD_ALL_KEYS,
     {icoEmcyGetObjectAddr, icoEmcyGetObjectAddr, emcyLimit, emcyChanged}},
};
static_assert(CoOdBinding<kOdRows>::checkRows(),
              "a dictionary row names an unknown family, an empty range or a range that "
              "earlier rows of its family hide");

}  // namespace

extern "C" {

const CO_RX_BINDING_T icoRxBinding = CoRxBinding<kRxRows>::table;
const CO_OD_BINDING_T icoOdBinding = CoOdBinding<kOdRows>::table;

}  // extern "C"
