/* COB table: every CAN identifier the node sends or receives. */

#include "gen_define.h"
#include "ico_cia301.h"
#include "ico_cobhandler.h"
#include "ico_queue.h"

namespace {

/* identifier of a COB whose COB-ID was never set: one no frame carries */
constexpr UNSIGNED32 COB_ID_NEVER_SET = CO_COB_INVALID;

/* The table and its count in one record: every function reaches both from one address. */
struct CobTable {
    UNSIGNED16 cobRefCnt;
    CO_COB_T cobData[CO_COB_CNT];
};
CobTable cobs;
static_assert(CO_COB_CNT < CO_COB_NONE, "a handle must never equal CO_COB_NONE");

/* 11-bit identifiers: two bytes each */
struct CobRange {
    UNSIGNED16 first;
    UNSIGNED16 last;
};

/* The restricted CAN-IDs of CiA 301, in the standard's order. */
constexpr CobRange restrictCobs[] = {
    {0x000u, 0x000u}, /* NMT */
    {0x001u, 0x07Fu}, /* reserved */
    {0x101u, 0x180u}, /* reserved */
    {0x581u, 0x5FFu}, /* default SDO server to client */
    {0x601u, 0x67Fu}, /* default SDO client to server */
    {0x6E0u, 0x6FFu}, /* reserved */
    {0x701u, 0x77Fu}, /* NMT error control */
    {0x780u, 0x7FFu}, /* reserved */
};

constexpr bool rangesAscendAndApart() {
    for (const CobRange &r : restrictCobs) {
        if (r.first > r.last) return false;
    }
    for (unsigned i = 1u; i < sizeof(restrictCobs) / sizeof(restrictCobs[0]); i++) {
        if (restrictCobs[i].first <= restrictCobs[i - 1u].last) return false;
    }
    return true;
}
static_assert(sizeof(restrictCobs) / sizeof(restrictCobs[0]) == 8u, "eight restricted ranges");
static_assert(rangesAscendAndApart(), "restricted ranges ascend and do not overlap");

CO_COB_T *cobPtr(UNSIGNED16 cob) {
    return cob < cobs.cobRefCnt ? &cobs.cobData[cob] : nullptr;
}

}  // namespace

extern "C" {

UNSIGNED16 icoCobCreate(CO_COB_DIR_T direction, CO_COB_SERVICE_T service, UNSIGNED16 serviceNr) {
    if (cobs.cobRefCnt >= CO_COB_CNT) return CO_COB_NONE;

    CO_COB_T *pCob = &cobs.cobData[cobs.cobRefCnt];
    /* the record may still hold an inhibit timer from before a re-initialisation */
    (void)coTimerStop(&pCob->inhTimer);
    pCob->direction = direction;
    pCob->canId = COB_ID_NEVER_SET;
    pCob->extended = CO_FALSE;
    pCob->rtr = CO_FALSE;
    pCob->enabled = CO_FALSE;
    pCob->service = service;
    pCob->serviceNr = serviceNr;
    pCob->inhibit = 0u;
    pCob->len = 0u;
    return cobs.cobRefCnt++;
}

RET_T icoCobSet(UNSIGNED16 cob, UNSIGNED32 cobId, BOOL_T rtr, UNSIGNED8 len) {
    CO_COB_T *pCob = cobPtr(cob);
    if (pCob == nullptr) return RET_NO_COB_AVAILABLE;

    const bool valid = (cobId & CO_COB_INVALID) == 0u;
    if (valid && len > CO_FRAME_LEN) return RET_SDO_INVALID_VALUE;

    pCob->enabled = valid ? CO_TRUE : CO_FALSE;
    pCob->canId = cobId & CO_COB_ID_MASK;
    pCob->extended = (cobId & CO_COB_29BIT) != 0u ? CO_TRUE : CO_FALSE;
    pCob->rtr = rtr != CO_FALSE ? CO_TRUE : CO_FALSE;
    pCob->len = len;
    return RET_OK;
}

UNSIGNED32 icoCobGet(UNSIGNED16 cob) {
    const CO_COB_T *pCob = cobPtr(cob);
    if (pCob == nullptr) return 0u;

    UNSIGNED32 cobId = pCob->canId;
    if (pCob->extended != CO_FALSE) cobId |= CO_COB_29BIT;
    if (pCob->enabled == CO_FALSE) cobId |= CO_COB_INVALID;
    return cobId;
}

RET_T icoCobEnable(UNSIGNED16 cob) {
    CO_COB_T *pCob = cobPtr(cob);
    if (pCob == nullptr) return RET_NO_COB_AVAILABLE;
    /* icoCobSet stores any length with an invalid COB-ID; a frame never exceeds 8 bytes */
    if (pCob->len > CO_FRAME_LEN) return RET_SDO_INVALID_VALUE;
    pCob->enabled = CO_TRUE;
    return RET_OK;
}

RET_T icoCobDisable(UNSIGNED16 cob) {
    CO_COB_T *pCob = cobPtr(cob);
    if (pCob == nullptr) return RET_NO_COB_AVAILABLE;
    pCob->enabled = CO_FALSE;
    return RET_OK;
}

RET_T icoCobChangeType(UNSIGNED16 cob, CO_COB_DIR_T direction) {
    CO_COB_T *pCob = cobPtr(cob);
    if (pCob == nullptr) return RET_NO_COB_AVAILABLE;
    pCob->direction = direction;
    return RET_OK;
}

RET_T icoCobSetInhibit(UNSIGNED16 cob, UNSIGNED16 inhibit) {
    CO_COB_T *pCob = cobPtr(cob);
    if (pCob == nullptr) return RET_NO_COB_AVAILABLE;
    pCob->inhibit = inhibit;
    if (inhibit == 0u) icoQueueDeleteInhibit(cob);
    return RET_OK;
}

CO_COB_T *icoCobGetPointer(UNSIGNED16 cob) {
    return cobPtr(cob);
}

CO_COB_T *icoCobCheck(const CO_CAN_FRAME_T *pFrame) {
    if (pFrame == nullptr) return nullptr;
    const UNSIGNED32 canId = pFrame->canId;
    /* a COB's flag is CO_TRUE or CO_FALSE (icoCobSet), the driver's may be any true value */
    const BOOL_T extended = pFrame->extended != CO_FALSE ? CO_TRUE : CO_FALSE;
    CO_COB_T *const pEnd = &cobs.cobData[cobs.cobRefCnt];
    for (CO_COB_T *pCob = &cobs.cobData[0]; pCob != pEnd; pCob++) {
        /* the identifier alone rules out nearly every COB: test it first */
        if (pCob->canId != canId || pCob->extended != extended) continue;
        if (pCob->enabled == CO_FALSE) continue;
        if (pCob->direction == CO_COB_DIR_RECEIVE) return pCob;
        /* a transmit COB answers only remote requests, and only when it allows them */
        if (pCob->rtr != CO_FALSE && pFrame->rtr != CO_FALSE) return pCob;
    }
    return nullptr;
}

void icoCobDisableAll(void) {
    for (UNSIGNED16 i = 0u; i < cobs.cobRefCnt; i++) cobs.cobData[i].enabled = CO_FALSE;
}

BOOL_T icoCheckRestrictedCobs(UNSIGNED32 canId, UNSIGNED32 allowedFirst, UNSIGNED32 allowedLast) {
    if (allowedFirst <= canId && canId <= allowedLast) return CO_FALSE;
    for (const CobRange &r : restrictCobs) {
        if (r.first <= canId && canId <= r.last) return CO_TRUE;
    }
    return CO_FALSE;
}

void icoCobHandlerVarInit(void) {
    cobs.cobRefCnt = 0u;
}

}  // extern "C"
