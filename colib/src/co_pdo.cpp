/* Process data objects: transmit and receive PDOs, their mapping tables and the
 * communication and mapping objects 0x1400/0x1600/0x1800/0x1A00 + n.
 *
 * Transmit and receive records share their field names, so everything that is the same
 * for both directions (search, COB-ID rules, limit hooks, mapping validation, defaults) is
 * written once as a template over the record type; PdoDir<> holds what differs. */

#include "ico_pdo.h"

#include "co_nmt.h"
#include "co_odaccess.h"
#include "ico_cia301.h"
#include "ico_cobhandler.h"
#include "ico_emcy.h"
#include "ico_odaccess.h"
#include "ico_registry.h"
#include "ico_sync.h"

namespace {

/* A PDO never carries more than one CAN frame of data. */
static_assert(sizeof(CO_CAN_FRAME_T{}.data) == CO_FRAME_LEN, "PDO packing assumes 8-byte frames");
static_assert(CO_PDO_MAP_ENTRY_CNT >= 1u && CO_PDO_MAP_ENTRY_CNT <= 64u,
              "a mapping table holds 1 to 64 entries");
static_assert(CO_TR_PDO_CNT >= 1u && CO_TR_PDO_CNT < 0xFFFFu, "transmit PDO capacity");
static_assert(CO_REC_PDO_CNT >= 1u && CO_REC_PDO_CNT < 0xFFFFu, "receive PDO capacity");
static_assert(CO_TR_MAP_TABLE_CNT < 0xFFFFu, "transmit mapping table capacity");

constexpr UNSIGNED16 NO_INDEX = 0xFFFFu;
constexpr UNSIGNED8 INVALID_LEN = 255u; /* mapped length of a mapping that is not valid */
/* node 1's pre-defined TPDO 1 COB-ID passes the restricted check (EMCY does the same) */
constexpr UNSIGNED32 RESTRICTED_EXEMPT = CO_COB_TPDO_BASE + 1u;

CO_TR_PDO_T pdoTransmit[CO_TR_PDO_CNT];
UNSIGNED16 pdoTrCnt;
/* Mapped length found by the last validation of each TPDO's mapping in use (INVALID_LEN:
 * not valid). Packing refuses a mapping that failed it, so a table that disagrees with
 * the dictionary is never copied from. */
UNSIGNED8 pdoTrMapLen[CO_TR_PDO_CNT];
PDO_REC_MAP_TABLE_T mapTablesTrPDO[CO_TR_MAP_TABLE_CNT > 0u ? CO_TR_MAP_TABLE_CNT : 1u];
UNSIGNED16 mapTableTrPdoCnt;

CO_REC_PDO_T pdoReceive[CO_REC_PDO_CNT];
UNSIGNED16 pdoRecCnt;

/* The PDO module counts its indications in 16 bits. */
CoRegistry<CO_EVENT_PDO_T, CO_EVENT_PDO_CNT, UNSIGNED16> pdoEventTable{};
CoRegistry<CO_EVENT_PDO_REC_EVENT_T, CO_EVENT_PDO_REC_EVENT_CNT, UNSIGNED16> pdoRecEventTable{};

/* What differs between the two directions. */
template <class P>
struct PdoDir;

template <>
struct PdoDir<CO_TR_PDO_T> {
    static constexpr UNSIGNED16 commBase = CO_IDX_TPDO_COMM;
    static constexpr UNSIGNED16 mapBase = CO_IDX_TPDO_MAP;
    static constexpr UNSIGNED32 cobBase = CO_COB_TPDO_BASE;
    /* lowest transmission type an SDO client may set (RTR only and the event-driven ones) */
    static constexpr UNSIGNED8 firstClientTransType = CO_PDO_TRANS_RTR_ONLY;
    static constexpr bool hasSyncStart = true;
    static CO_TR_PDO_T *records() { return pdoTransmit; }
    static UNSIGNED16 count() { return pdoTrCnt; }
    static RET_T query(UNSIGNED16 index, UNSIGNED8 sub, void **pVar, UNSIGNED8 *pLen,
                       BOOL_T *pNumeric) {
        return icoOdGetObjTrMapData(index, sub, pVar, pLen, pNumeric);
    }
};

template <>
struct PdoDir<CO_REC_PDO_T> {
    static constexpr UNSIGNED16 commBase = CO_IDX_RPDO_COMM;
    static constexpr UNSIGNED16 mapBase = CO_IDX_RPDO_MAP;
    static constexpr UNSIGNED32 cobBase = CO_COB_RPDO_BASE;
    /* the event-driven types (and 0 to 240 with the SYNC service) */
    static constexpr UNSIGNED8 firstClientTransType = CO_PDO_TRANS_EVENT_MANUF;
    static constexpr bool hasSyncStart = false;
    static CO_REC_PDO_T *records() { return pdoReceive; }
    static UNSIGNED16 count() { return pdoRecCnt; }
    static RET_T query(UNSIGNED16 index, UNSIGNED8 sub, void **pVar, UNSIGNED8 *pLen,
                       BOOL_T *pNumeric) {
        return icoOdGetObjRecMapData(index, sub, pVar, pLen, pNumeric);
    }
};

template <class P>
UNSIGNED16 searchIndex(UNSIGNED16 pdoNr) {
    const P *rec = PdoDir<P>::records();
    for (UNSIGNED16 i = 0; i < PdoDir<P>::count(); i++) {
        if (rec[i].pdoNr == pdoNr) return i;
    }
    return NO_INDEX;
}

template <class P>
P *findPdo(UNSIGNED16 pdoNr) {
    const UNSIGNED16 idx = searchIndex<P>(pdoNr);
    return idx == NO_INDEX ? nullptr : &PdoDir<P>::records()[idx];
}

template <class P>
bool pdoValid(const P &pdo) {
    return (pdo.cobId & CO_COB_INVALID) == 0u;
}

/* Active entries of a table, never more than the table can hold (a typed write of
 * sub-index 0 reaches mapCnt without any check). */
unsigned activeEntries(const PDO_REC_MAP_TABLE_T *pTable) {
    if (pTable == nullptr) return 0u;
    const unsigned cnt = pTable->mapCnt;
    return cnt < CO_PDO_MAP_ENTRY_CNT ? cnt : CO_PDO_MAP_ENTRY_CNT;
}

/* Number of entry sub-indices of a mapping object (0 when it does not exist). */
unsigned entrySubIndices(UNSIGNED16 mapIndex) {
    const UNSIGNED8 subs = icoOdGetNumberOfSubs(mapIndex);
    return subs == 0u ? 0u : subs - 1u;
}

UNSIGNED16 mapObject(UNSIGNED16 base, UNSIGNED16 pdoNr) {
    return static_cast<UNSIGNED16>(base + pdoNr - 1u);
}

/* Resolve one mapping entry value with the direction's rules. On top of the dictionary's
 * rules the object must fit into a frame and have storage, so that packing and unpacking
 * can trust pVar and len. */
template <class P>
RET_T resolveEntry(UNSIGNED32 val, PDO_REC_MAP_ENTRY_T *pOut) {
    const UNSIGNED16 index = static_cast<UNSIGNED16>(val >> CO_MAP_INDEX_SHIFT);
    const UNSIGNED8 sub = static_cast<UNSIGNED8>((val >> CO_MAP_SUB_SHIFT) & CO_MAP_BYTE_MASK);
    void *pVar = nullptr;
    UNSIGNED8 len = 0u;
    BOOL_T numeric = CO_FALSE;
    RET_T ret = PdoDir<P>::query(index, sub, &pVar, &len, &numeric);
    if (ret != RET_OK) return ret;
    /* receive only: the transmit query refuses these */
    const bool dummy = index <= CO_IDX_DATA_TYPE_LAST;
    if (!dummy) {
        const CO_OBJECT_DESC_T *pDesc = nullptr;
        ret = coOdGetObjDescPtr(index, sub, &pDesc);
        if (ret != RET_OK) return ret;
        /* the query reports only the low 8 bits of the size */
        if (coOdGetObjSize(pDesc) > CO_FRAME_LEN) return RET_MAP_LEN_ERROR;
        if (pVar == nullptr) return RET_MAP_ERROR;
    }
    if (len == 0u) return RET_MAP_ERROR;
    pOut->pVar = pVar;
    pOut->len = len;
    pOut->numeric = numeric;
    pOut->val = val;
    return RET_OK;
}

/* Validate the first cnt entries (0: the table's mapCnt) of a PDO's table in use and give
 * the mapped length in bytes, INVALID_LEN when the mapping is not valid. With pRefresh the
 * resolutions are written into that table (the writable twin of the table in use);
 * otherwise the table's own resolution must agree with the dictionary, since packing and
 * unpacking copy exactly its len bytes through its pVar. */
template <class P>
UNSIGNED8 checkMapping(const P &pdo, UNSIGNED8 cnt, PDO_REC_MAP_TABLE_T *pRefresh) {
    const PDO_REC_MAP_TABLE_T *pTable = pdo.pMapTable;
    if (pTable == nullptr) return INVALID_LEN;
    const unsigned n = cnt == 0u ? pTable->mapCnt : cnt;
    if (n > CO_PDO_MAP_ENTRY_CNT || n > entrySubIndices(mapObject(PdoDir<P>::mapBase, pdo.pdoNr))) {
        return INVALID_LEN;
    }
    unsigned sum = 0u; /* wide: three entries of up to 255 bytes must not wrap to "valid" */
    for (unsigned i = 0; i < n; i++) {
        PDO_REC_MAP_ENTRY_T res = {};
        if (resolveEntry<P>(pTable->mapEntry[i].val, &res) != RET_OK) return INVALID_LEN;
        if (pRefresh != nullptr) {
            pRefresh->mapEntry[i].pVar = res.pVar;
            pRefresh->mapEntry[i].len = res.len;
            pRefresh->mapEntry[i].numeric = res.numeric;
        } else if (res.len != pTable->mapEntry[i].len) {
            return INVALID_LEN;
        }
        sum += pTable->mapEntry[i].len;
    }
    return sum <= CO_FRAME_LEN ? static_cast<UNSIGNED8>(sum) : INVALID_LEN;
}

/* Apply a PDO COB-ID to its COB; bit 30 set forbids remote requests. */
RET_T setPdoCob(UNSIGNED16 cob, UNSIGNED32 cobId, UNSIGNED8 len) {
    const BOOL_T rtr = (cobId & CO_COB_RTR_BIT) == 0u ? CO_TRUE : CO_FALSE;
    /* The COB table stores the length of a disabled COB unchecked; never hand it more
     * than a frame holds. A valid COB-ID with a bad length is refused by the table. */
    if ((cobId & CO_COB_INVALID) != 0u && len > CO_FRAME_LEN) len = 0u;
    return icoCobSet(cob, cobId, rtr, len);
}

/* ---- limit hooks shared by both directions ------------------------------------------ */

template <class P>
RET_T checkCobIdLimit(UNSIGNED16 pdoNr, UNSIGNED32 value) {
    const P *pPdo = findPdo<P>(pdoNr);
    if (pPdo == nullptr) return RET_SDO_TRANSFER_NOT_SUPPORTED;
    if ((value & CO_COB_INVALID) != 0u) return RET_OK; /* switching off is always allowed */
    /* a valid PDO moves to another identifier only by way of an invalid one */
    if (pdoValid(*pPdo) && value != pPdo->cobId) return RET_SDO_INVALID_VALUE;
    /* an 11-bit COB-ID must carry an 11-bit identifier */
    if ((value & CO_COB_29BIT) == 0u && (value & CO_COB_ID_MASK) > CO_COB_11BIT_MAX) {
        return RET_SDO_INVALID_VALUE;
    }
    /* Bit 30 does not change the identifier on the bus, so it must not hide a
     * restricted one (0x40000701 would otherwise send on a heartbeat identifier). */
    if (icoCheckRestrictedCobs(value & ~CO_COB_RTR_BIT, RESTRICTED_EXEMPT, RESTRICTED_EXEMPT) !=
        CO_FALSE) {
        return RET_SDO_INVALID_VALUE;
    }
    return RET_OK;
}

template <class P>
RET_T checkU8Limit(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 value) {
    const P *pPdo = findPdo<P>(pdoNr);
    if (pPdo == nullptr) return RET_SDO_TRANSFER_NOT_SUPPORTED;
    const bool valid = pdoValid(*pPdo);
    switch (subIndex) {
        case CO_PDO_SUB_TRANS_TYPE:
            /* with the SYNC service an SDO client may set the synchronous types too */
            if constexpr (kCoSync) {
                if (!valid && value <= CO_PDO_TRANS_SYNC_MAX) return RET_OK;
            }
            if (valid || value < PdoDir<P>::firstClientTransType) return RET_SDO_INVALID_VALUE;
            return RET_OK;
        case CO_PDO_SUB_SYNC_START:
            return valid ? RET_SDO_INVALID_VALUE : RET_OK;
        default:
            return valid ? RET_SDO_INVALID_VALUE : RET_SUBIDX_NOT_FOUND;
    }
}

template <class P>
RET_T checkU16Limit(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    const P *pPdo = findPdo<P>(pdoNr);
    if (pPdo == nullptr) return RET_SDO_TRANSFER_NOT_SUPPORTED;
    switch (subIndex) {
        case CO_PDO_SUB_INHIBIT:
            return pdoValid(*pPdo) ? RET_SDO_INVALID_VALUE : RET_OK;
        case CO_PDO_SUB_EVENT_TIMER:
            return RET_OK; /* the event timer may change at any time */
        default:
            return RET_SUBIDX_NOT_FOUND;
    }
}

UNSIGNED8 checkTrPdoMappingTable(UNSIGNED16 pdoNr, UNSIGNED16 idx, UNSIGNED8 cnt);
UNSIGNED8 checkRecPdoMappingTable(UNSIGNED16 pdoNr, UNSIGNED16 idx, UNSIGNED8 cnt);

UNSIGNED8 checkDirMapping(const CO_TR_PDO_T &pdo, UNSIGNED16 idx, UNSIGNED8 cnt) {
    return checkTrPdoMappingTable(pdo.pdoNr, idx, cnt);
}
UNSIGNED8 checkDirMapping(const CO_REC_PDO_T &pdo, UNSIGNED16 idx, UNSIGNED8 cnt) {
    return checkRecPdoMappingTable(pdo.pdoNr, idx, cnt);
}

template <class P>
RET_T checkMapCountLimit(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 value) {
    const UNSIGNED16 idx = searchIndex<P>(pdoNr);
    if (idx == NO_INDEX) return RET_SDO_TRANSFER_NOT_SUPPORTED;
    const P &pdo = PdoDir<P>::records()[idx];
    if (subIndex != 0u) return RET_SUBIDX_NOT_FOUND;
    if (pdoValid(pdo)) return RET_MAP_ERROR;
    if (value == 0u) return RET_OK;
    return checkDirMapping(pdo, idx, value) <= CO_FRAME_LEN ? RET_OK : RET_MAP_LEN_ERROR;
}

template <class P>
RET_T checkMapEntryLimit(UNSIGNED16 pdoNr, UNSIGNED32 value) {
    const P *pPdo = findPdo<P>(pdoNr);
    if (pPdo == nullptr) return RET_SDO_TRANSFER_NOT_SUPPORTED;
    /* entries change only while the PDO is invalid and the mapping is switched off */
    if (pdoValid(*pPdo) || pPdo->pMapTable == nullptr || pPdo->pMapTable->mapCnt != 0u) {
        return RET_MAP_ERROR;
    }
    PDO_REC_MAP_ENTRY_T res = {};
    return resolveEntry<P>(value, &res);
}

/* ---- addresses ------------------------------------------------------------------------ */

template <class P>
void *commAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    P *pPdo = findPdo<P>(pdoNr);
    if (pPdo == nullptr) return nullptr;
    switch (subIndex) {
        case CO_PDO_SUB_COB_ID:
            return &pPdo->cobId;
        case CO_PDO_SUB_TRANS_TYPE:
            return &pPdo->transType;
        case CO_PDO_SUB_INHIBIT:
            return &pPdo->inhibit;
        case CO_PDO_SUB_EVENT_TIMER:
            return &pPdo->eventTime;
        case CO_PDO_SUB_SYNC_START:
            if constexpr (PdoDir<P>::hasSyncStart) return &pPdo->syncStartVal;
            return nullptr;
        default:
            return nullptr;
    }
}

void *mapAddr(const PDO_REC_MAP_TABLE_T *pTable, UNSIGNED8 subIndex) {
    if (pTable == nullptr) return nullptr;
    /* the dictionary writes through this only for the writable table */
    auto *pT = const_cast<PDO_REC_MAP_TABLE_T *>(pTable);
    if (subIndex == 0u) return &pT->mapCnt;
    if (subIndex > CO_PDO_MAP_ENTRY_CNT) return nullptr;
    return &pT->mapEntry[subIndex - 1u].val;
}

template <class P>
void *mapAddrOf(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, bool forWriting) {
    const P *pPdo = findPdo<P>(pdoNr);
    if (pPdo == nullptr) return nullptr;
    return mapAddr(forWriting ? pPdo->pMapTableWr : pPdo->pMapTable, subIndex);
}

/* ---- defaults ------------------------------------------------------------------------- */

/* COB-ID of reset communication: node-id dependent for the first four PDOs (CiA 301
 * pre-defined connection set), invalid for all others; bits 31 and 30 of the default. */
template <class P>
void loadCommDefaults(P &pdo) {
    const UNSIGNED16 c = mapObject(PdoDir<P>::commBase, pdo.pdoNr);
    UNSIGNED32 def = 0u;
    UNSIGNED32 flags = 0u;
    if (coOdGetDefaultVal_u32(c, CO_PDO_SUB_COB_ID, &def) == RET_OK) {
        flags = def & (CO_COB_INVALID | CO_COB_RTR_BIT);
    }
    if (pdo.pdoNr >= 1u && pdo.pdoNr <= CO_PDO_PREDEFINED_CNT) {
        pdo.cobId =
            (PdoDir<P>::cobBase + CO_COB_PDO_STEP * (pdo.pdoNr - 1u) + coNmtGetNodeId()) | flags;
    } else {
        pdo.cobId = flags | CO_COB_INVALID;
    }
    UNSIGNED8 u8 = 0u;
    UNSIGNED16 u16 = 0u;
    if (coOdGetDefaultVal_u8(c, CO_PDO_SUB_TRANS_TYPE, &u8) == RET_OK) pdo.transType = u8;
    if (coOdGetDefaultVal_u16(c, CO_PDO_SUB_INHIBIT, &u16) == RET_OK) pdo.inhibit = u16;
    if (coOdGetDefaultVal_u16(c, CO_PDO_SUB_EVENT_TIMER, &u16) == RET_OK) pdo.eventTime = u16;
    if constexpr (PdoDir<P>::hasSyncStart) {
        if (coOdGetDefaultVal_u8(c, CO_PDO_SUB_SYNC_START, &u8) == RET_OK) pdo.syncStartVal = u8;
    }
}

/* ---- transmit ------------------------------------------------------------------------- */

UNSIGNED16 searchTrPdoIndex(UNSIGNED16 pdoNr) {
    return searchIndex<CO_TR_PDO_T>(pdoNr);
}

UNSIGNED8 checkTrPdoMappingTable(UNSIGNED16 pdoNr, UNSIGNED16 idx, UNSIGNED8 cnt) {
    (void)pdoNr; /* the record knows its number */
    if (idx >= pdoTrCnt) return INVALID_LEN;
    const CO_TR_PDO_T &pdo = pdoTransmit[idx];
    /* a built table follows the dictionary: refresh its resolution in place */
    PDO_REC_MAP_TABLE_T *pRefresh = nullptr;
    if (pdo.mapTableIdx != NO_INDEX && pdo.mapTableIdx < mapTableTrPdoCnt) {
        pRefresh = &mapTablesTrPDO[pdo.mapTableIdx];
    }
    return checkMapping(pdo, cnt, pRefresh);
}

/* Validate the mapping in use of record idx and remember the result for packing. */
UNSIGNED8 validateTrMapping(UNSIGNED16 idx) {
    pdoTrMapLen[idx] = checkTrPdoMappingTable(pdoTransmit[idx].pdoNr, idx, 0);
    return pdoTrMapLen[idx];
}

/* Fill table tableIdx from the defaults of mapping object mapIndex. Built completely
 * before it replaces the table, so a failure leaves the previous mapping intact. A mapping
 * object with more entry sub-indices than a table holds is refused: the table could not
 * serve the sub-indices the dictionary describes. */
RET_T setupPdoTrMapTable(UNSIGNED16 tableIdx, UNSIGNED16 mapIndex) {
    if (tableIdx >= CO_TR_MAP_TABLE_CNT) return RET_INVALID_PARAMETER;
    PDO_REC_MAP_TABLE_T table = {};
    RET_T ret = coOdGetDefaultVal_u8(mapIndex, 0, &table.mapCnt);
    if (ret != RET_OK) return ret;
    const unsigned n = entrySubIndices(mapIndex);
    if (n > CO_PDO_MAP_ENTRY_CNT) return RET_MAP_LEN_ERROR;
    for (unsigned i = 0; i < n; i++) {
        PDO_REC_MAP_ENTRY_T &e = table.mapEntry[i];
        ret = coOdGetDefaultVal_u32(mapIndex, static_cast<UNSIGNED8>(i + 1u), &e.val);
        if (ret != RET_OK) return ret;
        if (i < table.mapCnt) {
            ret = resolveEntry<CO_TR_PDO_T>(e.val, &e);
            if (ret != RET_OK) return ret;
        }
    }
    mapTablesTrPDO[tableIdx] = table;
    return RET_OK;
}

UNSIGNED16 createPdoTrMapTable(UNSIGNED16 mapIndex) {
    if (mapTableTrPdoCnt >= CO_TR_MAP_TABLE_CNT) return NO_INDEX;
    const UNSIGNED16 idx = mapTableTrPdoCnt;
    if (setupPdoTrMapTable(idx, mapIndex) != RET_OK) return NO_INDEX;
    mapTableTrPdoCnt++;
    return idx;
}

/* Pack the mapped variables and queue the frame. A mapping that failed its last
 * validation, or one longer than a frame (reachable by typed writes to the mapping object,
 * which skip every check), is refused and nothing is sent. */
RET_T pdoTransmitData(CO_TR_PDO_T *pPdo, UNSIGNED8 flags) {
    const PDO_REC_MAP_TABLE_T *pTable = pPdo->pMapTable;
    if (pdoTrMapLen[pPdo - pdoTransmit] > CO_FRAME_LEN) return RET_MAP_LEN_ERROR;
    if (pTable == nullptr || pTable->mapCnt > CO_PDO_MAP_ENTRY_CNT) return RET_MAP_LEN_ERROR;
    UNSIGNED8 buf[CO_FRAME_LEN] = {};
    unsigned offset = 0u;
    for (unsigned i = 0; i < pTable->mapCnt; i++) {
        const PDO_REC_MAP_ENTRY_T &e = pTable->mapEntry[i];
        if (offset + e.len > CO_FRAME_LEN) return RET_MAP_LEN_ERROR;
        if (e.pVar != nullptr) coNumMemcpyUnpack(&buf[offset], e.pVar, e.len, e.numeric);
        offset += e.len;
    }
    return icoTransmitMessage(pPdo->cob, buf, flags);
}

void pdoEventTimer(void *pPdo) {
    (void)coPdoReqNr(static_cast<CO_TR_PDO_T *>(pPdo)->pdoNr, 0u);
}

RET_T setupTrPdoTimer(CO_TR_PDO_T *pPdo) {
    if (pdoValid(*pPdo) && pPdo->eventTime != 0u && pPdo->transType >= CO_PDO_TRANS_EVENT_MANUF &&
        coNmtGetState() == CO_NMT_STATE_OPERATIONAL) {
        return coTimerStart(&pPdo->eventTimer,
                            static_cast<UNSIGNED32>(pPdo->eventTime) * CO_US_PER_MS, pdoEventTimer,
                            pPdo, CO_TIMER_CYCLIC_FLOOR);
    }
    (void)coTimerStop(&pPdo->eventTimer); /* RET_INVALID_PARAMETER: was not running */
    return RET_OK;
}

RET_T applyTrInhibit(const CO_TR_PDO_T &pdo) {
    return icoCobSetInhibit(pdo.cob, pdo.transType >= CO_PDO_TRANS_EVENT_MANUF ? pdo.inhibit : 0u);
}

/* ---- receive -------------------------------------------------------------------------- */

UNSIGNED16 searchRecPdoIndex(UNSIGNED16 pdoNr) {
    return searchIndex<CO_REC_PDO_T>(pdoNr);
}

UNSIGNED8 checkRecPdoMappingTable(UNSIGNED16 pdoNr, UNSIGNED16 idx, UNSIGNED8 cnt) {
    (void)pdoNr;
    if (idx >= pdoRecCnt) return INVALID_LEN;
    return checkMapping(pdoReceive[idx], cnt, nullptr);
}

void pdoInd(UNSIGNED16 pdoNr, UNSIGNED8 transType) {
    if (transType <= CO_PDO_TRANS_SYNC_MAX) return;
    pdoEventTable.callAll(pdoNr);
}

void pdoRecEventInd(UNSIGNED16 pdoNr) {
    pdoRecEventTable.callAll(pdoNr);
}

/* Unpack a frame's 8 data bytes into the mapped variables. Every copy stays inside the
 * frame whatever the table holds; dummy entries only advance the offset. */
RET_T pdoReceiveData(UNSIGNED16 idx, const UNSIGNED8 *pData) {
    const CO_REC_PDO_T &pdo = pdoReceive[idx];
    const PDO_REC_MAP_TABLE_T *pTable = pdo.pMapTable;
    const unsigned n = activeEntries(pTable);
    unsigned offset = 0u;
    for (unsigned i = 0; i < n; i++) {
        const PDO_REC_MAP_ENTRY_T &e = pTable->mapEntry[i];
        if (offset + e.len > CO_FRAME_LEN) break;
        if (e.pVar != nullptr) (void)coNumMemcpyPack(e.pVar, pData + offset, e.len, e.numeric);
        offset += e.len;
    }
    pdoInd(pdo.pdoNr, pdo.transType);
    return RET_OK;
}

void pdoReceiveEventTimer(void *pPdo) {
    pdoRecEventInd(static_cast<CO_REC_PDO_T *>(pPdo)->pdoNr);
}

void stopRecPdoTimer(CO_REC_PDO_T *pPdo) {
    (void)coTimerStop(&pPdo->eventTimer);
}

/* val as a mapping entry of the whole object; false when no entry can describe it. */
bool entryValueOf(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED32 *pVal, RET_T *pRet) {
    const CO_OBJECT_DESC_T *pDesc = nullptr;
    *pRet = coOdGetObjDescPtr(index, subIndex, &pDesc);
    if (*pRet != RET_OK) return false;
    const UNSIGNED32 bits = coOdGetObjSize(pDesc) * 8u;
    if (bits > CO_MAP_BYTE_MASK) return false; /* larger than any mapping entry can name */
    *pVal = (static_cast<UNSIGNED32>(index) << CO_MAP_INDEX_SHIFT) |
            (static_cast<UNSIGNED32>(subIndex) << CO_MAP_SUB_SHIFT) | bits;
    return true;
}

/* ---- synchronous PDOs ----------------------------------------------------------------- */

/* The transmission types 0 to 240, driven by the SYNC service. Built with the device's
 * switch: without the service every member is empty and its state never exists. */
template <bool ON>
struct PdoSync {
    struct TrState {
        UNSIGNED8 count; /* SYNCs counted since the last transmission */
        BOOL_T started;  /* counting has begun (at the start value's SYNC, where one is set) */
        BOOL_T event;    /* type 0: an application event waits for the next SYNC */
    };
    struct RecState {
        UNSIGNED8 data[CO_FRAME_LEN];
        BOOL_T fresh; /* received in this SYNC's window, applied at the next SYNC */
    };
    static inline TrState tr[CO_TR_PDO_CNT];
    static inline RecState rec[CO_REC_PDO_CNT];

    static bool synchronous(UNSIGNED8 transType) { return transType <= CO_PDO_TRANS_SYNC_MAX; }

    /* The PDO module takes part in SYNC once it has a PDO. */
    static void attach() {
        if constexpr (ON) {
            static constexpr CO_SYNC_PDO_T part = {onSync, windowEnd};
            icoSyncAttachPdo(&part);
        }
    }

    /* Entering Operational: counting starts anew, nothing received before is applied. */
    static void start() {
        if constexpr (ON) {
            for (TrState &s : tr) s = TrState{};
            for (RecState &r : rec) r.fresh = CO_FALSE;
        }
    }

    /* A transmit PDO reconfigured (COB-ID or type): it counts from its next SYNC. */
    static void restart(UNSIGNED16 idx) {
        if constexpr (ON) tr[idx] = TrState{};
    }

    /* An application request for a synchronous TPDO: type 0 sends at the next SYNC, the
     * cyclic types send on their own count. */
    static void request(const CO_TR_PDO_T &pdo) {
        if constexpr (ON) {
            if (pdo.transType == 0u) tr[&pdo - pdoTransmit].event = CO_TRUE;
        } else {
            (void)pdo;
        }
    }

    /* A synchronous RPDO frame: kept for the next SYNC, unless the window has ended. */
    static void store(UNSIGNED16 idx, const UNSIGNED8 *pData) {
        if constexpr (ON) {
            if (icoSyncWindowOpen() == CO_FALSE) return;
            for (unsigned i = 0; i < CO_FRAME_LEN; i++) rec[idx].data[i] = pData[i];
            rec[idx].fresh = CO_TRUE;
        } else {
            (void)idx;
            (void)pData;
        }
    }

    /* Whether TPDO idx sends at this SYNC. Types 1 to 240 send at every n-th SYNC counted
     * from their first; with a SYNC counter and a start value (sub-index 6), the first is
     * the SYNC whose counter equals the start value. */
    static bool due(UNSIGNED16 idx, const CO_TR_PDO_T &pdo, UNSIGNED8 counter) {
        TrState &s = tr[idx];
        if (pdo.transType == 0u) {
            const bool event = s.event != CO_FALSE;
            s.event = CO_FALSE;
            return event;
        }
        if (s.started == CO_FALSE) {
            if (pdo.syncStartVal != 0u && counter != 0u && counter != pdo.syncStartVal) {
                return false;
            }
            s.started = CO_TRUE;
            s.count = 0u;
        }
        s.count++;
        if (s.count < pdo.transType) return false;
        s.count = 0u;
        return true;
    }

    /* At a SYNC: the transmit PDOs sample and send first, so they carry the state at the
     * SYNC; then the receive PDOs of the last cycle are applied. */
    static void onSync(UNSIGNED8 counter) {
        if (coNmtGetState() != CO_NMT_STATE_OPERATIONAL) return;
        for (UNSIGNED16 i = 0; i < pdoTrCnt; i++) {
            CO_TR_PDO_T &pdo = pdoTransmit[i];
            if (!pdoValid(pdo) || !synchronous(pdo.transType)) continue;
            if (due(i, pdo, counter)) (void)pdoTransmitData(&pdo, 0u);
        }
        for (UNSIGNED16 i = 0; i < pdoRecCnt; i++) {
            RecState &r = rec[i];
            if (r.fresh == CO_FALSE) continue;
            r.fresh = CO_FALSE;
            const CO_REC_PDO_T &pdo = pdoReceive[i];
            if (!pdoValid(pdo) || !synchronous(pdo.transType)) continue;
            (void)pdoReceiveData(i, r.data);
            pdoEventTable.callAll(pdo.pdoNr);
        }
    }

    /* The window ended: what the synchronous TPDOs left waiting is not sent. */
    static void windowEnd() {
        for (UNSIGNED16 i = 0; i < pdoTrCnt; i++) {
            if (synchronous(pdoTransmit[i].transType)) icoSyncWithdraw(pdoTransmit[i].cob);
        }
    }
};

using Sync = PdoSync<kCoSync>;

}  // namespace

extern "C" {

/* ---- transmit, public ----------------------------------------------------------------- */

RET_T coPdoTransmitInit(UNSIGNED16 pdoNr, UNSIGNED8 transType, UNSIGNED16 inhibit,
                        UNSIGNED16 eventTime, UNSIGNED8 syncStartVal,
                        const PDO_REC_MAP_TABLE_T *pMapTable) {
    if (pdoTrCnt >= CO_TR_PDO_CNT) return RET_INVALID_PARAMETER;
    /* pdoNr 0 or above 512 would name no communication object, or a mapping object */
    if (pdoNr == 0u || pdoNr > CO_PDO_NR_MAX) return RET_INVALID_PARAMETER;
    const UNSIGNED16 idx = pdoTrCnt;
    CO_TR_PDO_T &pdo = pdoTransmit[idx];
    pdo.pdoNr = pdoNr;
    const UNSIGNED16 cob = icoCobCreate(CO_COB_DIR_TRANSMIT, CO_COB_SERVICE_TPDO, idx);
    if (cob == CO_COB_NONE) return RET_NO_COB_AVAILABLE;
    pdo.cob = cob;
    pdo.cobId = CO_COB_INVALID; /* the real COB-ID comes with reset communication */
    pdo.transType = transType;
    pdo.inhibit = inhibit;
    pdo.eventTime = eventTime;
    pdo.syncStartVal = syncStartVal;

    if (pMapTable == nullptr) {
        const UNSIGNED16 tableIdx = createPdoTrMapTable(mapObject(CO_IDX_TPDO_MAP, pdoNr));
        if (tableIdx == NO_INDEX) return RET_MAP_LEN_ERROR;
        pdo.pMapTableWr = &mapTablesTrPDO[tableIdx];
        pdo.pMapTable = pdo.pMapTableWr;
        pdo.mapTableIdx = tableIdx;
        pdo.dynMapping = CO_TRUE;
    } else {
        pdo.pMapTable = pMapTable;
        pdo.pMapTableWr = nullptr;
        pdo.mapTableIdx = NO_INDEX;
        pdo.dynMapping = CO_FALSE;
    }

    /* counted before the check so that the check finds the record */
    pdoTrCnt++;
    const UNSIGNED8 len = validateTrMapping(idx);
    RET_T ret;
    if (len <= CO_FRAME_LEN) {
        ret = setPdoCob(cob, CO_COB_INVALID, len);
    } else {
        (void)setPdoCob(cob, CO_COB_INVALID, 0);
        ret = RET_MAP_LEN_ERROR;
    }
    (void)applyTrInhibit(pdo);
    Sync::attach();
    return ret;
}

RET_T coPdoReqNr(UNSIGNED16 pdoNr, UNSIGNED8 flags) {
    if (coNmtGetState() != CO_NMT_STATE_OPERATIONAL) return RET_INVALID_NMT_STATE;
    CO_TR_PDO_T *pPdo = findPdo<CO_TR_PDO_T>(pdoNr);
    if (pPdo == nullptr) return RET_INVALID_PARAMETER;
    if (!pdoValid(*pPdo)) return RET_COB_DISABLED;
    if (pPdo->transType <= CO_PDO_TRANS_SYNC_MAX) {
        Sync::request(*pPdo); /* synchronous: sent by the SYNC, if the device has one */
        return RET_OK;
    }
    if (pPdo->transType == CO_PDO_TRANS_RTR_ONLY)
        return RET_PARAMETER_INCOMPATIBLE; /* remote request only */
    return pdoTransmitData(pPdo, flags);
}

RET_T coPdoReqObj(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8 flags) {
    UNSIGNED32 val = 0u;
    RET_T ret = RET_OK;
    if (!entryValueOf(index, subIndex, &val, &ret)) return ret;
    RET_T result = RET_OK;
    for (UNSIGNED16 i = 0; i < pdoTrCnt; i++) {
        const PDO_REC_MAP_TABLE_T *pTable = pdoTransmit[i].pMapTable;
        const unsigned n = activeEntries(pTable);
        for (unsigned k = 0; k < n; k++) {
            if (pTable->mapEntry[k].val == val) result = coPdoReqNr(pdoTransmit[i].pdoNr, flags);
        }
    }
    return result;
}

/* ---- transmit, stack side ------------------------------------------------------------- */

void icoPdoRtrHandler(const CO_RX_MESSAGE_T *pMsg) {
    if (coNmtGetState() != CO_NMT_STATE_OPERATIONAL) return;
    if (pMsg->serviceNr >= pdoTrCnt) return;
    CO_TR_PDO_T *pPdo = &pdoTransmit[pMsg->serviceNr];
    if (pPdo->transType > CO_PDO_TRANS_SYNC_MAX) (void)pdoTransmitData(pPdo, 0u);
}

void icoPdoOperational(void) {
    Sync::start();
    for (UNSIGNED16 i = 0; i < pdoTrCnt; i++) {
        (void)coPdoReqNr(pdoTransmit[i].pdoNr, 0u);
        (void)setupTrPdoTimer(&pdoTransmit[i]);
    }
}

void icoPdoPreOperational(void) {
    for (UNSIGNED16 i = 0; i < pdoTrCnt; i++) (void)setupTrPdoTimer(&pdoTransmit[i]);
}

/* ---- receive, public ------------------------------------------------------------------ */

RET_T coPdoReceiveInit(UNSIGNED16 pdoNr, UNSIGNED8 transType, UNSIGNED16 inhibit,
                       UNSIGNED16 eventTime, const PDO_REC_MAP_TABLE_T *pMapTable) {
    if (pdoRecCnt >= CO_REC_PDO_CNT) return RET_INVALID_PARAMETER;
    /* receive tables cannot be built here; refused before a COB is spent on it */
    if (pMapTable == nullptr) return RET_INVALID_PARAMETER;
    if (pdoNr == 0u || pdoNr > CO_PDO_NR_MAX) return RET_INVALID_PARAMETER;
    const UNSIGNED16 idx = pdoRecCnt;
    CO_REC_PDO_T &pdo = pdoReceive[idx];
    pdo.pdoNr = pdoNr;
    const UNSIGNED16 cob = icoCobCreate(CO_COB_DIR_RECEIVE, CO_COB_SERVICE_RPDO, idx);
    if (cob == CO_COB_NONE) return RET_NO_COB_AVAILABLE;
    pdo.cob = cob;
    pdo.cobId = CO_COB_INVALID;
    pdo.transType = transType;
    pdo.inhibit = inhibit;
    pdo.eventTime = eventTime;
    pdo.pMapTable = pMapTable;
    pdo.pMapTableWr = nullptr;
    pdo.mapLen = 0u;

    pdoRecCnt++;
    Sync::attach();
    const UNSIGNED8 len = checkRecPdoMappingTable(pdoNr, idx, 0);
    if (len <= CO_FRAME_LEN) return setPdoCob(cob, CO_COB_INVALID, len);
    (void)setPdoCob(cob, CO_COB_INVALID, 0);
    return RET_MAP_LEN_ERROR;
}

RET_T coEventRegister_PDO(CO_EVENT_PDO_T fct) {
    return pdoEventTable.add(fct);
}

RET_T coEventRegister_PDO_REC_EVENT(CO_EVENT_PDO_REC_EVENT_T fct) {
    return pdoRecEventTable.add(fct);
}

BOOL_T coPdoObjIsMapped(UNSIGNED16 pdoNr, UNSIGNED16 index, UNSIGNED8 subIndex) {
    const CO_REC_PDO_T *pPdo = findPdo<CO_REC_PDO_T>(pdoNr);
    if (pPdo == nullptr) return CO_FALSE;
    UNSIGNED32 val = 0u;
    RET_T ret = RET_OK;
    if (!entryValueOf(index, subIndex, &val, &ret)) return CO_FALSE;
    const unsigned n = activeEntries(pPdo->pMapTable);
    for (unsigned k = 0; k < n; k++) {
        if (pPdo->pMapTable->mapEntry[k].val == val) return CO_TRUE;
    }
    return CO_FALSE;
}

/* ---- receive, stack side -------------------------------------------------------------- */

void icoPdoReceiveHandler(const CO_RX_MESSAGE_T *pMsg) {
    if (coNmtGetState() != CO_NMT_STATE_OPERATIONAL) return;
    if (pMsg->serviceNr >= pdoRecCnt) return;
    CO_REC_PDO_T *pPdo = &pdoReceive[pMsg->serviceNr];
    if (pMsg->frame.len < pPdo->mapLen) {
        const UNSIGNED8 info[CO_EMCY_MANUF_LEN] = {static_cast<UNSIGNED8>(pPdo->pdoNr & 0xFFu),
                                                   static_cast<UNSIGNED8>(pPdo->pdoNr >> 8), 0u, 0u,
                                                   0u};
        (void)icoEmcyWriteReq(CO_EMCY_PDO_LENGTH, info);
        return;
    }
    /* A remote frame on an RPDO identifier asks the producer for data and carries none:
     * applying its bytes would write garbage into the outputs. */
    if (pMsg->frame.rtr != CO_FALSE) return;
    if (pPdo->eventTime != 0u) {
        (void)coTimerStart(&pPdo->eventTimer,
                           static_cast<UNSIGNED32>(pPdo->eventTime) * CO_US_PER_MS,
                           pdoReceiveEventTimer, pPdo, CO_TIMER_SINGLE_FLOOR);
    }
    if (pPdo->transType > CO_PDO_TRANS_SYNC_MAX) {
        (void)pdoReceiveData(pMsg->serviceNr, pMsg->frame.data);
    } else {
        Sync::store(pMsg->serviceNr, pMsg->frame.data); /* applied at the next SYNC */
    }
}

/* ---- dictionary hooks ----------------------------------------------------------------- */

void *icoTrPdoGetObjectAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    return commAddr<CO_TR_PDO_T>(pdoNr, subIndex);
}

void *icoRecPdoGetObjectAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    return commAddr<CO_REC_PDO_T>(pdoNr, subIndex);
}

void *icoTrMapGetObjectAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    return mapAddrOf<CO_TR_PDO_T>(pdoNr, subIndex, true);
}

void *icoTrMapGetObjectAddr_R(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    return mapAddrOf<CO_TR_PDO_T>(pdoNr, subIndex, false);
}

void *icoRecMapGetObjectAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    return mapAddrOf<CO_REC_PDO_T>(pdoNr, subIndex, true);
}

void *icoRecMapGetObjectAddr_R(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    return mapAddrOf<CO_REC_PDO_T>(pdoNr, subIndex, false);
}

RET_T icoTrPdoCheckObjLimit_u8(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 value) {
    return checkU8Limit<CO_TR_PDO_T>(pdoNr, subIndex, value);
}

RET_T icoTrPdoCheckObjLimit_u16(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    return checkU16Limit<CO_TR_PDO_T>(pdoNr, subIndex);
}

RET_T icoTrPdoCheckObjLimitCobid(UNSIGNED16 pdoNr, UNSIGNED32 value) {
    return checkCobIdLimit<CO_TR_PDO_T>(pdoNr, value);
}

RET_T icoTrMapCheckObjLimitMapTable(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 value) {
    return checkMapCountLimit<CO_TR_PDO_T>(pdoNr, subIndex, value);
}

RET_T icoTrMapCheckObjLimitMapEntry(UNSIGNED16 pdoNr, UNSIGNED32 value) {
    return checkMapEntryLimit<CO_TR_PDO_T>(pdoNr, value);
}

RET_T icoRecPdoCheckObjLimit_u8(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 value) {
    return checkU8Limit<CO_REC_PDO_T>(pdoNr, subIndex, value);
}

RET_T icoRecPdoCheckObjLimit_u16(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    return checkU16Limit<CO_REC_PDO_T>(pdoNr, subIndex);
}

RET_T icoRecPdoCheckObjLimitCobid(UNSIGNED16 pdoNr, UNSIGNED32 value) {
    return checkCobIdLimit<CO_REC_PDO_T>(pdoNr, value);
}

RET_T icoRecMapCheckObjLimitMapTable(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 value) {
    return checkMapCountLimit<CO_REC_PDO_T>(pdoNr, subIndex, value);
}

RET_T icoRecMapCheckObjLimitMapEntry(UNSIGNED16 pdoNr, UNSIGNED32 value) {
    const RET_T ret = checkMapEntryLimit<CO_REC_PDO_T>(pdoNr, value);
    if (ret == RET_OK || ret == RET_SDO_TRANSFER_NOT_SUPPORTED) return ret;
    return RET_MAP_ERROR;
}

RET_T icoTrPdoObjChanged(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    const UNSIGNED16 idx = searchTrPdoIndex(pdoNr);
    if (idx == NO_INDEX) return RET_SDO_TRANSFER_NOT_SUPPORTED;
    CO_TR_PDO_T *pPdo = &pdoTransmit[idx];
    switch (subIndex) {
        case CO_PDO_SUB_COB_ID: {
            Sync::restart(idx);
            const UNSIGNED8 len = validateTrMapping(idx);
            RET_T ret = setPdoCob(pPdo->cob, pPdo->cobId, len);
            if (ret != RET_OK) return ret;
            ret = setupTrPdoTimer(pPdo);
            if (ret != RET_OK) return ret;
            return applyTrInhibit(*pPdo);
        }
        case CO_PDO_SUB_TRANS_TYPE:
        case CO_PDO_SUB_EVENT_TIMER:
            if (subIndex == CO_PDO_SUB_TRANS_TYPE) Sync::restart(idx);
            return setupTrPdoTimer(pPdo);
        default:
            return RET_OK;
    }
}

RET_T icoRecPdoObjChanged(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    const UNSIGNED16 idx = searchRecPdoIndex(pdoNr);
    if (idx == NO_INDEX) return RET_SDO_TRANSFER_NOT_SUPPORTED;
    CO_REC_PDO_T *pPdo = &pdoReceive[idx];
    switch (subIndex) {
        case CO_PDO_SUB_COB_ID: {
            const UNSIGNED8 len = checkRecPdoMappingTable(pdoNr, idx, 0);
            const RET_T ret = setPdoCob(pPdo->cob, pPdo->cobId, len);
            stopRecPdoTimer(pPdo);
            if (ret == RET_OK) pPdo->mapLen = len;
            return ret;
        }
        case CO_PDO_SUB_EVENT_TIMER:
            stopRecPdoTimer(pPdo);
            return RET_OK;
        default:
            return RET_OK;
    }
}

/* ---- life cycle ----------------------------------------------------------------------- */

void icoPdoSetDefaultValue(void) {
    for (UNSIGNED16 i = 0; i < pdoTrCnt; i++) {
        CO_TR_PDO_T &pdo = pdoTransmit[i];
        loadCommDefaults(pdo);
        if (pdo.dynMapping != CO_FALSE) {
            (void)setupPdoTrMapTable(pdo.mapTableIdx, mapObject(CO_IDX_TPDO_MAP, pdo.pdoNr));
        }
    }
    for (UNSIGNED16 i = 0; i < pdoRecCnt; i++) loadCommDefaults(pdoReceive[i]);
}

void icoPdoReset(void) {
    for (UNSIGNED16 i = 0; i < pdoTrCnt; i++) {
        CO_TR_PDO_T &pdo = pdoTransmit[i];
        if (pdoValid(pdo)) {
            (void)icoTrPdoObjChanged(pdo.pdoNr, CO_PDO_SUB_COB_ID);
        } else {
            (void)validateTrMapping(i); /* the default mapping was just rebuilt */
            (void)icoCobDisable(pdo.cob);
        }
        (void)setupTrPdoTimer(&pdo);
    }
    for (UNSIGNED16 i = 0; i < pdoRecCnt; i++) {
        CO_REC_PDO_T &pdo = pdoReceive[i];
        if (pdoValid(pdo)) {
            pdo.mapLen = checkRecPdoMappingTable(pdo.pdoNr, i, 0);
            (void)setPdoCob(pdo.cob, pdo.cobId, pdo.mapLen);
        } else {
            (void)icoCobDisable(pdo.cob);
        }
        stopRecPdoTimer(&pdo);
    }
}

void icoPdoVarInit(const UNSIGNED16 *pTrCnt, const UNSIGNED16 *pRecCnt) {
    (void)pTrCnt; /* capacities are fixed at build time */
    (void)pRecCnt;
    /* Records start from zero as at program start, so nothing of an earlier run
     * survives; the timer module forgets its list when it is initialised next. */
    for (auto &pdo : pdoTransmit) pdo = CO_TR_PDO_T{};
    for (auto &len : pdoTrMapLen) len = INVALID_LEN;
    for (auto &table : mapTablesTrPDO) table = PDO_REC_MAP_TABLE_T{};
    for (auto &pdo : pdoReceive) pdo = CO_REC_PDO_T{};
    pdoTrCnt = 0u;
    mapTableTrPdoCnt = 0u;
    pdoRecCnt = 0u;
    pdoEventTable.clear();
    pdoRecEventTable.clear();
}

}  // extern "C"
