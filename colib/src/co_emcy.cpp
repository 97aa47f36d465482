/* Emergency producer: EMCY frames, error register (0x1001), error history (0x1003),
 * COB-ID (0x1014) and inhibit time (0x1015). */

#include "gen_define.h"

#include "co_odaccess.h"
#include "ico_cia301.h"
#include "ico_cobhandler.h"
#include "ico_emcy.h"
#include "ico_nmt.h"
#include "ico_queue.h"

namespace {

static_assert(CO_EMCY_ERRHIST_CNT > 0u && CO_EMCY_ERRHIST_CNT < 255u, "error history size");
static_assert(CO_EVENT_EMCY_CNT > 0u && CO_EVENT_EMCY_CNT < 256u, "EMCY registry size");

/* The module's statics in one record, so each function needs one base address only. */
struct EmcyModule {
    UNSIGNED32 emcyCobId;
    UNSIGNED32 errorHistory[CO_EMCY_ERRHIST_CNT]; /* newest first */
    CO_EVENT_EMCY_T emcyTable[CO_EVENT_EMCY_CNT];
    UNSIGNED16 emcyCob;
    UNSIGNED16 inhibit; /* 100 us */
    UNSIGNED8 errorRegister;
    UNSIGNED8 errorHistoryCnt;
    UNSIGNED8 emcyTableCnt;
};

EmcyModule emcy = {0u, {}, {}, CO_COB_NONE, 0u, 0u, 0u, 0u};

}  // namespace

extern "C" {

void icoEmcyVarInit(const UNSIGNED8 *, const UNSIGNED8 *) {
    emcy.errorRegister = 0u;
    emcy.emcyCobId = 0u;
    emcy.emcyCob = CO_COB_NONE;
    emcy.errorHistoryCnt = 0u;
    emcy.inhibit = 0u;
    emcy.emcyTableCnt = 0u;
}

RET_T coEmcyProducerInit(void) {
    emcy.emcyCob = icoCobCreate(CO_COB_DIR_TRANSMIT, CO_COB_SERVICE_EMCY, 0u);
    return (emcy.emcyCob == CO_COB_NONE) ? RET_NO_COB_AVAILABLE : RET_OK;
}

void icoEmcyProducerSetDefaultValue(void) {
    UNSIGNED32 cobId = CO_COB_EMCY_BASE + coNmtGetNodeId();
    UNSIGNED32 cobIdDefault;
    if (coOdGetDefaultVal_u32(CO_IDX_EMCY_COB_ID, 0u, &cobIdDefault) == RET_OK) {
        cobId |= cobIdDefault & CO_COB_INVALID;
    }
    emcy.emcyCobId = cobId;
    /* left as it is when the dictionary has no default */
    (void)coOdGetDefaultVal_u16(CO_IDX_EMCY_INHIBIT, 0u, &emcy.inhibit);
}

/* Both values are applied here, after the load request of reset communication, so that
 * stored ones take effect as well as defaults: as if they had just been written. */
void icoEmcyReset(void) {
    (void)icoEmcyObjChanged(CO_IDX_EMCY_INHIBIT, 0u, 2u);
    (void)icoEmcyObjChanged(CO_IDX_EMCY_COB_ID, 0u, 4u);
}

RET_T coEmcyWriteReq(UNSIGNED16 errCode, const UNSIGNED8 *pData) {
    /* Bit 0 (generic error) is the stack's: set while any other bit is, else all clear. */
    UNSIGNED8 reg = emcy.errorRegister;
    reg = ((reg & static_cast<UNSIGNED8>(~CO_ERR_REG_GENERIC)) != 0u)
              ? static_cast<UNSIGNED8>(reg | CO_ERR_REG_GENERIC)
              : static_cast<UNSIGNED8>(0u);
    emcy.errorRegister = reg;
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
    frame[2] =
        (errCode >= CO_EMCY_FIRST_ERROR) ? static_cast<UNSIGNED8>(reg | CO_ERR_REG_GENERIC) : reg;
    for (UNSIGNED8 i = 0u; i < CO_EMCY_MANUF_LEN; i++) frame[3u + i] = pUser[i];

    const RET_T ret = icoTransmitMessage(emcy.emcyCob, frame, 0u);
    if (errCode != 0u) {
        /* Newest entry at sub-index 1; the oldest falls out when the history is full. */
        for (UNSIGNED8 i = CO_EMCY_ERRHIST_CNT - 1u; i > 0u; i--)
            emcy.errorHistory[i] = emcy.errorHistory[i - 1u];
        emcy.errorHistory[0] = static_cast<UNSIGNED32>(errCode) |
                               (static_cast<UNSIGNED32>(pUser[1]) << 16) |
                               (static_cast<UNSIGNED32>(pUser[0]) << 24);
        if (emcy.errorHistoryCnt < CO_EMCY_ERRHIST_CNT) emcy.errorHistoryCnt++;
    }
    return ret;
}

RET_T icoEmcyWriteReq(UNSIGNED16 errCode, const UNSIGNED8 *pData) {
    /* the last registered first; the first refusal suppresses the emergency */
    for (unsigned i = emcy.emcyTableCnt; i > 0u; i--) {
        const CO_EVENT_EMCY_T fct = emcy.emcyTable[i - 1u];
        if (fct != nullptr && fct(errCode, pData) != RET_OK) return RET_INTERNAL_ERROR;
    }
    return coEmcyWriteReq(errCode, pData);
}

RET_T coEventRegister_EMCY(CO_EVENT_EMCY_T fct) {
    const UNSIGNED8 cnt = emcy.emcyTableCnt;
    if (cnt >= CO_EVENT_EMCY_CNT) return RET_EVENT_NO_RESSOURCE;
    emcy.emcyTable[cnt] = fct;
    emcy.emcyTableCnt = static_cast<UNSIGNED8>(cnt + 1u);
    return RET_OK;
}

void *icoEmcyGetObjectAddr(UNSIGNED16 index, UNSIGNED8 subIndex) {
    /* by the distance from 0x1001: small numbers for the compares */
    switch (static_cast<UNSIGNED16>(index - CO_IDX_ERROR_REGISTER)) {
        case 0u:
            return &emcy.errorRegister;
        case CO_IDX_ERROR_HISTORY - CO_IDX_ERROR_REGISTER:
            if (subIndex == 0u) return &emcy.errorHistoryCnt;
            if (subIndex <= emcy.errorHistoryCnt) return &emcy.errorHistory[subIndex - 1u];
            return nullptr;
        case CO_IDX_EMCY_COB_ID - CO_IDX_ERROR_REGISTER:
            return &emcy.emcyCobId;
        case CO_IDX_EMCY_INHIBIT - CO_IDX_ERROR_REGISTER:
            return &emcy.inhibit;
        default:
            return nullptr;
    }
}

/* The history (8 bits) is only cleared, the inhibit time (16) may take any value, the
 * COB-ID (32) is checked. */
RET_T icoEmcyCheckObjLimit(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8 width,
                           UNSIGNED32 value) {
    if (width == 1u) {
        /* The history can only be cleared from outside, never filled. */
        return (subIndex == 0u && (value & 0xFFu) == 0u) ? RET_OK : RET_SDO_INVALID_VALUE;
    }
    if (width == 2u) return RET_OK;
    const UNSIGNED32 cobId = emcy.emcyCobId;
    if (index != CO_IDX_EMCY_COB_ID || value == cobId) return RET_OK;
    /* A valid COB-ID is changed only by invalidating it first. */
    if (((value | cobId) & CO_COB_INVALID) == 0u) return RET_SDO_INVALID_VALUE;
    /* node 1's pre-defined COB-ID is allowed, as for the PDOs */
    const UNSIGNED32 allowed = CO_COB_EMCY_BASE + 1u;
    return (icoCheckRestrictedCobs(value, allowed, allowed) != CO_FALSE) ? RET_SDO_INVALID_VALUE
                                                                         : RET_OK;
}

RET_T icoEmcyObjChanged(UNSIGNED16 index, UNSIGNED8, UNSIGNED8) {
    switch (static_cast<UNSIGNED16>(index - CO_IDX_ERROR_REGISTER)) {
        case CO_IDX_ERROR_HISTORY - CO_IDX_ERROR_REGISTER:
            emcy.errorHistoryCnt = 0u;
            return RET_OK;
        case CO_IDX_EMCY_COB_ID - CO_IDX_ERROR_REGISTER:
            return icoCobSet(emcy.emcyCob, emcy.emcyCobId, CO_FALSE, CO_FRAME_LEN);
        case CO_IDX_EMCY_INHIBIT - CO_IDX_ERROR_REGISTER:
            return icoCobSetInhibit(emcy.emcyCob, emcy.inhibit);
        default:
            return RET_OK;
    }
}

}  // extern "C"
