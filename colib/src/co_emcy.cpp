/* Emergency producer: EMCY frames, error register (0x1001), error history (0x1003),
 * COB-ID (0x1014) and inhibit time (0x1015). */

#include "gen_define.h"

#include "co_odaccess.h"
#include "ico_cia301.h"
#include "ico_cobhandler.h"
#include "ico_emcy.h"
#include "ico_nmt.h"
#include "ico_queue.h"
#include "ico_registry.h"

namespace {

static_assert(CO_EMCY_ERRHIST_CNT > 0u && CO_EMCY_ERRHIST_CNT < 255u, "error history size");
static_assert(CO_EVENT_EMCY_CNT > 0u && CO_EVENT_EMCY_CNT < 256u, "EMCY registry size");

UNSIGNED8 errorRegister = 0u;
UNSIGNED32 emcyCobId = 0u;
UNSIGNED16 emcyCob = CO_COB_NONE;
UNSIGNED32 errorHistory[CO_EMCY_ERRHIST_CNT];
UNSIGNED8 errorHistoryCnt = 0u;
UNSIGNED16 inhibit = 0u;
CoRegistry<CO_EVENT_EMCY_T, CO_EVENT_EMCY_CNT> emcyTable{};

/* Bit 0 (generic error) is the stack's: set while any other bit is, else all clear. */
void emcyUpdateErrorRegister() {
    if ((errorRegister & static_cast<UNSIGNED8>(~CO_ERR_REG_GENERIC)) != 0u) {
        errorRegister |= CO_ERR_REG_GENERIC;
    } else {
        errorRegister = 0u;
    }
}

/* Newest entry at sub-index 1; the oldest falls out when the history is full. */
void emcyRecord(UNSIGNED16 code, const UNSIGNED8 *pUser) {
    for (UNSIGNED8 i = CO_EMCY_ERRHIST_CNT - 1u; i > 0u; i--)
        errorHistory[i] = errorHistory[i - 1u];
    errorHistory[0] = static_cast<UNSIGNED32>(code) | (static_cast<UNSIGNED32>(pUser[1]) << 16) |
                      (static_cast<UNSIGNED32>(pUser[0]) << 24);
    if (errorHistoryCnt < CO_EMCY_ERRHIST_CNT) errorHistoryCnt++;
}

}  // namespace

extern "C" {

void icoEmcyVarInit(const UNSIGNED8 *, const UNSIGNED8 *) {
    errorRegister = 0u;
    emcyCobId = 0u;
    emcyCob = CO_COB_NONE;
    errorHistoryCnt = 0u;
    inhibit = 0u;
    emcyTable.clear();
}

RET_T coEmcyProducerInit(void) {
    emcyCob = icoCobCreate(CO_COB_DIR_TRANSMIT, CO_COB_SERVICE_EMCY, 0u);
    if (emcyCob == CO_COB_NONE) return RET_NO_COB_AVAILABLE;
    return RET_OK;
}

void icoEmcyProducerSetDefaultValue(void) {
    emcyCobId = CO_COB_EMCY_BASE + coNmtGetNodeId();
    UNSIGNED32 cobIdDefault;
    if (coOdGetDefaultVal_u32(CO_IDX_EMCY_COB_ID, 0u, &cobIdDefault) == RET_OK &&
        (cobIdDefault & CO_COB_INVALID) != 0u) {
        emcyCobId |= CO_COB_INVALID;
    }
    /* left as it is when the dictionary has no default */
    (void)coOdGetDefaultVal_u16(CO_IDX_EMCY_INHIBIT, 0u, &inhibit);
}

/* Both values are applied here, after the load request of reset communication, so that
 * stored ones take effect as well as defaults: as if they had just been written. */
void icoEmcyReset(void) {
    (void)icoEmcyObjChanged(CO_IDX_EMCY_INHIBIT, 0u);
    (void)icoEmcyObjChanged(CO_IDX_EMCY_COB_ID, 0u);
}

RET_T coEmcyWriteReq(UNSIGNED16 errCode, const UNSIGNED8 *pData) {
    emcyUpdateErrorRegister();
    const CO_NMT_STATE_T state = coNmtGetState();
    if (state != CO_NMT_STATE_PREOP && state != CO_NMT_STATE_OPERATIONAL) {
        return RET_INVALID_NMT_STATE;
    }
    /* The manufacturer bytes are optional: none given means zeros. */
    static const UNSIGNED8 noUserData[CO_EMCY_MANUF_LEN] = {0u, 0u, 0u, 0u, 0u};
    const UNSIGNED8 *pUser = (pData != nullptr) ? pData : noUserData;

    UNSIGNED8 frame[CO_FRAME_LEN];
    /* the error code little-endian, as CANopen sends it */
    frame[0] = static_cast<UNSIGNED8>(errCode);
    frame[1] = static_cast<UNSIGNED8>(errCode >> 8u);
    frame[2] = errorRegister;
    if (errCode >= CO_EMCY_FIRST_ERROR) frame[2] |= CO_ERR_REG_GENERIC;
    for (UNSIGNED8 i = 0u; i < CO_EMCY_MANUF_LEN; i++) frame[3u + i] = pUser[i];

    const RET_T ret = icoTransmitMessage(emcyCob, frame, 0u);
    if (errCode != 0u) emcyRecord(errCode, pUser);
    return ret;
}

RET_T icoEmcyWriteReq(UNSIGNED16 errCode, const UNSIGNED8 *pData) {
    if (emcyTable.askAll(errCode, pData) != RET_OK) return RET_INTERNAL_ERROR;
    return coEmcyWriteReq(errCode, pData);
}

RET_T coEventRegister_EMCY(CO_EVENT_EMCY_T fct) {
    return emcyTable.add(fct);
}

void *icoEmcyGetObjectAddr(UNSIGNED16 index, UNSIGNED8 subIndex) {
    switch (index) {
        case CO_IDX_ERROR_REGISTER:
            return &errorRegister;
        case CO_IDX_ERROR_HISTORY:
            if (subIndex == 0u) return &errorHistoryCnt;
            if (subIndex <= errorHistoryCnt) return &errorHistory[subIndex - 1u];
            return nullptr;
        case CO_IDX_EMCY_COB_ID:
            return &emcyCobId;
        case CO_IDX_EMCY_INHIBIT:
            return &inhibit;
        default:
            return nullptr;
    }
}

RET_T icoEmcyCheckObjLimitHist(UNSIGNED8 subIndex, UNSIGNED8 value) {
    /* The history can only be cleared from outside, never filled. */
    return (subIndex == 0u && value == 0u) ? RET_OK : RET_SDO_INVALID_VALUE;
}

RET_T icoEmcyCheckObjLimitCobid(UNSIGNED16 index, UNSIGNED8, UNSIGNED32 value) {
    if (index != CO_IDX_EMCY_COB_ID) return RET_OK;
    if (value == emcyCobId) return RET_OK;
    /* A valid COB-ID is changed only by invalidating it first. */
    if ((value & CO_COB_INVALID) == 0u && (emcyCobId & CO_COB_INVALID) == 0u) {
        return RET_SDO_INVALID_VALUE;
    }
    /* node 1's pre-defined COB-ID is allowed, as for the PDOs */
    const UNSIGNED32 allowed = CO_COB_EMCY_BASE + 1u;
    if (icoCheckRestrictedCobs(value, allowed, allowed) != CO_FALSE) return RET_SDO_INVALID_VALUE;
    return RET_OK;
}

RET_T icoEmcyObjChanged(UNSIGNED16 index, UNSIGNED8) {
    switch (index) {
        case CO_IDX_ERROR_HISTORY:
            errorHistoryCnt = 0u;
            return RET_OK;
        case CO_IDX_EMCY_COB_ID:
            return icoCobSet(emcyCob, emcyCobId, CO_FALSE, CO_FRAME_LEN);
        case CO_IDX_EMCY_INHIBIT:
            return icoCobSetInhibit(emcyCob, inhibit);
        default:
            return RET_OK;
    }
}

}  // extern "C"
