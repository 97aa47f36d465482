/* Process data objects: transmit and receive PDOs, their mapping tables and the
 * communication and mapping objects 0x1400/0x1600/0x1800/0x1A00 + n.
 *
 * Transmit and receive records begin with the same fields at the same offsets, so whatever
 * is the same for both directions (search, limit checks, addresses, mapping validation,
 * defaults, start-up) is written once against a view of either record; PdoDir holds what
 * differs. The paths a frame takes stay typed, as they are the ones that run often. */

#include <stddef.h>
#include <string.h>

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

/* The module's state in one record, so that start-up clears it at once and the code
 * reaches all of it from one address. */
struct PdoState {
    CO_TR_PDO_T pdoTransmit[CO_TR_PDO_CNT];
    CO_REC_PDO_T pdoReceive[CO_REC_PDO_CNT];
    UNSIGNED16 pdoTrCnt;
    UNSIGNED16 pdoRecCnt;
    UNSIGNED16 mapTableTrPdoCnt;
    /* Mapped length found by the last validation of each TPDO's mapping in use
     * (INVALID_LEN: not valid). Packing refuses a mapping that failed it, so a table that
     * disagrees with the dictionary is never copied from. */
    UNSIGNED8 pdoTrMapLen[CO_TR_PDO_CNT];
    /* The PDO module counts its indications in 16 bits. */
    CoRegistry<CO_EVENT_PDO_T, CO_EVENT_PDO_CNT, UNSIGNED16> pdoEventTable;
    CoRegistry<CO_EVENT_PDO_REC_EVENT_T, CO_EVENT_PDO_REC_EVENT_CNT, UNSIGNED16> pdoRecEventTable;
    PDO_REC_MAP_TABLE_T mapTablesTrPDO[CO_TR_MAP_TABLE_CNT > 0u ? CO_TR_MAP_TABLE_CNT : 1u];
};
PdoState pdoState;

constexpr auto &pdoTransmit = pdoState.pdoTransmit;
constexpr auto &pdoTrCnt = pdoState.pdoTrCnt;
constexpr auto &pdoTrMapLen = pdoState.pdoTrMapLen;
constexpr auto &mapTablesTrPDO = pdoState.mapTablesTrPDO;
constexpr auto &mapTableTrPdoCnt = pdoState.mapTableTrPdoCnt;
constexpr auto &pdoReceive = pdoState.pdoReceive;
constexpr auto &pdoRecCnt = pdoState.pdoRecCnt;
constexpr auto &pdoEventTable = pdoState.pdoEventTable;
constexpr auto &pdoRecEventTable = pdoState.pdoRecEventTable;

/* ---- either direction ------------------------------------------------------------------ */

#define PDO_SHARED_FIELD(f)                                                \
    static_assert(offsetof(CO_TR_PDO_T, f) == offsetof(CO_REC_PDO_T, f) && \
                      sizeof(CO_TR_PDO_T{}.f) == sizeof(CO_REC_PDO_T{}.f), \
                  "both records keep " #f " at the same place")
PDO_SHARED_FIELD(pdoNr);
PDO_SHARED_FIELD(cob);
PDO_SHARED_FIELD(cobId);
PDO_SHARED_FIELD(transType);
PDO_SHARED_FIELD(inhibit);
PDO_SHARED_FIELD(eventTime);
PDO_SHARED_FIELD(pMapTable);
PDO_SHARED_FIELD(pMapTableWr);
#undef PDO_SHARED_FIELD

/* A record of either direction, through the fields both have. */
struct PdoRec {
    UNSIGNED8 *p;

    explicit PdoRec(void *pRec) : p(static_cast<UNSIGNED8 *>(pRec)) {}
    template <class T>
    T &at(size_t offset) const {
        return *reinterpret_cast<T *>(p + offset);
    }
    UNSIGNED16 &pdoNr() const { return at<UNSIGNED16>(offsetof(CO_TR_PDO_T, pdoNr)); }
    UNSIGNED16 &cob() const { return at<UNSIGNED16>(offsetof(CO_TR_PDO_T, cob)); }
    UNSIGNED32 &cobId() const { return at<UNSIGNED32>(offsetof(CO_TR_PDO_T, cobId)); }
    UNSIGNED8 &transType() const { return at<UNSIGNED8>(offsetof(CO_TR_PDO_T, transType)); }
    UNSIGNED16 &inhibit() const { return at<UNSIGNED16>(offsetof(CO_TR_PDO_T, inhibit)); }
    UNSIGNED16 &eventTime() const { return at<UNSIGNED16>(offsetof(CO_TR_PDO_T, eventTime)); }
    const PDO_REC_MAP_TABLE_T *&pMapTable() const {
        return at<const PDO_REC_MAP_TABLE_T *>(offsetof(CO_TR_PDO_T, pMapTable));
    }
    PDO_REC_MAP_TABLE_T *&pMapTableWr() const {
        return at<PDO_REC_MAP_TABLE_T *>(offsetof(CO_TR_PDO_T, pMapTableWr));
    }
    bool valid() const { return (cobId() & CO_COB_INVALID) == 0u; }
};

using MapQuery = RET_T (*)(UNSIGNED16 index, UNSIGNED8 sub, void **pVar, UNSIGNED8 *pLen,
                           BOOL_T *pNumeric);

/* What differs between the two directions. */
struct PdoDir {
    void *records;
    UNSIGNED16 *pCnt;
    UNSIGNED16 capacity;
    UNSIGNED16 commBase; /* the mapping objects follow 0x200 higher */
    UNSIGNED16 cobBase;
    UNSIGNED8 size; /* of a record */
    /* lowest transmission type an SDO client may set */
    UNSIGNED8 firstClientTransType;
    UNSIGNED8 cobDir;
    UNSIGNED8 service;
    UNSIGNED8 commRows; /* rows of kCommRows the record has */
    MapQuery query;
};

constexpr UNSIGNED16 MAP_OFFSET = CO_IDX_TPDO_MAP - CO_IDX_TPDO_COMM;
static_assert(CO_IDX_RPDO_MAP - CO_IDX_RPDO_COMM == MAP_OFFSET, "mapping object offset");
static_assert(sizeof(CO_TR_PDO_T) <= 0xFFu && sizeof(CO_REC_PDO_T) <= 0xFFu, "record size");

constexpr PdoDir kDirs[2] = {
    {pdoTransmit, &pdoTrCnt, CO_TR_PDO_CNT, CO_IDX_TPDO_COMM, CO_COB_TPDO_BASE, sizeof(CO_TR_PDO_T),
     CO_PDO_TRANS_RTR_ONLY, /* RTR only and the event-driven ones */
     CO_COB_DIR_TRANSMIT, CO_COB_SERVICE_TPDO, 5u, icoOdGetObjTrMapData},
    {pdoReceive, &pdoRecCnt, CO_REC_PDO_CNT, CO_IDX_RPDO_COMM, CO_COB_RPDO_BASE,
     sizeof(CO_REC_PDO_T), CO_PDO_TRANS_EVENT_MANUF, /* the event-driven ones */
     CO_COB_DIR_RECEIVE, CO_COB_SERVICE_RPDO, 4u, icoOdGetObjRecMapData}};
constexpr unsigned TR = 0u; /* index of a direction in kDirs */
constexpr unsigned REC = 1u;
constexpr const PdoDir &kTr = kDirs[TR];
constexpr const PdoDir &kRec = kDirs[REC];

/* The communication parameters a record holds: sub-index, width in bytes, place. */
struct CommRow {
    UNSIGNED8 sub;
    UNSIGNED8 width;
    UNSIGNED8 offset;
};
constexpr CommRow kCommRows[] = {
    {CO_PDO_SUB_COB_ID, 4u, offsetof(CO_TR_PDO_T, cobId)},
    {CO_PDO_SUB_TRANS_TYPE, 1u, offsetof(CO_TR_PDO_T, transType)},
    {CO_PDO_SUB_INHIBIT, 2u, offsetof(CO_TR_PDO_T, inhibit)},
    {CO_PDO_SUB_EVENT_TIMER, 2u, offsetof(CO_TR_PDO_T, eventTime)},
    {CO_PDO_SUB_SYNC_START, 1u, offsetof(CO_TR_PDO_T, syncStartVal)}, /* transmit only */
};

PdoRec recAt(unsigned idx, const PdoDir &d) {
    return PdoRec{static_cast<UNSIGNED8 *>(d.records) + idx * d.size};
}

UNSIGNED16 searchIndex(UNSIGNED16 pdoNr, const PdoDir &d) {
    for (unsigned i = 0; i < *d.pCnt; i++) {
        if (recAt(i, d).pdoNr() == pdoNr) return static_cast<UNSIGNED16>(i);
    }
    return NO_INDEX;
}

/* The record with that number, null when there is none. */
void *findRec(UNSIGNED16 pdoNr, const PdoDir &d) {
    const UNSIGNED16 idx = searchIndex(pdoNr, d);
    return idx == NO_INDEX ? nullptr : recAt(idx, d).p;
}

template <class P>
bool pdoValid(const P &pdo) {
    return (pdo.cobId & CO_COB_INVALID) == 0u;
}

/* Number of entry sub-indices of a mapping object (0 when it does not exist). */
unsigned entrySubIndices(UNSIGNED16 mapIndex) {
    const UNSIGNED8 subs = icoOdGetNumberOfSubs(mapIndex);
    return subs == 0u ? 0u : subs - 1u;
}

UNSIGNED16 commObject(UNSIGNED16 pdoNr, const PdoDir &d) {
    return static_cast<UNSIGNED16>(d.commBase + pdoNr - 1u);
}

/* Resolve one mapping entry value with the direction's rules into pOut's pVar, len and
 * numeric (which a failure may leave half written). On top of the dictionary's rules the
 * object must fit into a frame and have storage, so that packing and unpacking can trust
 * pVar and len. */
RET_T resolveEntry(UNSIGNED32 val, PDO_REC_MAP_ENTRY_T *pOut, const PdoDir &d) {
    const UNSIGNED16 index = static_cast<UNSIGNED16>(val >> CO_MAP_INDEX_SHIFT);
    const UNSIGNED8 sub = static_cast<UNSIGNED8>((val >> CO_MAP_SUB_SHIFT) & CO_MAP_BYTE_MASK);
    RET_T ret = d.query(index, sub, &pOut->pVar, &pOut->len, &pOut->numeric);
    if (ret != RET_OK) return ret;
    /* dummy entries, receive only: the transmit query refuses them */
    if (index > CO_IDX_DATA_TYPE_LAST) {
        const CO_OBJECT_DESC_T *pDesc = nullptr;
        ret = coOdGetObjDescPtr(index, sub, &pDesc);
        if (ret != RET_OK) return ret;
        /* the query reports only the low 8 bits of the size */
        if (coOdGetObjSize(pDesc) > CO_FRAME_LEN) return RET_MAP_LEN_ERROR;
        if (pOut->pVar == nullptr) return RET_MAP_ERROR;
    }
    return pOut->len == 0u ? RET_MAP_ERROR : RET_OK;
}

/* Validate the first cnt entries (0: the table's mapCnt) of a PDO's table in use and give
 * the mapped length in bytes, INVALID_LEN when the mapping is not valid. A writable table
 * (built from the dictionary; it is the table in use) follows the dictionary: the
 * resolutions are refreshed in place. Otherwise the table's own resolution must agree with
 * the dictionary, since packing and unpacking copy exactly its len bytes through its pVar. */
UNSIGNED8 checkMapping(PdoRec r, UNSIGNED8 cnt, const PdoDir &d) {
    const PDO_REC_MAP_TABLE_T *pTable = r.pMapTable();
    PDO_REC_MAP_TABLE_T *pRefresh = r.pMapTableWr();
    const unsigned n = cnt == 0u ? pTable->mapCnt : cnt;
    if (n > CO_PDO_MAP_ENTRY_CNT ||
        n > entrySubIndices(static_cast<UNSIGNED16>(commObject(r.pdoNr(), d) + MAP_OFFSET))) {
        return INVALID_LEN;
    }
    unsigned sum = 0u; /* wide: three entries of up to 255 bytes must not wrap to "valid" */
    for (unsigned i = 0; i < n; i++) {
        const PDO_REC_MAP_ENTRY_T &e = pTable->mapEntry[i];
        PDO_REC_MAP_ENTRY_T res;
        if (resolveEntry(e.val, &res, d) != RET_OK) return INVALID_LEN;
        if (pRefresh != nullptr) {
            pRefresh->mapEntry[i].pVar = res.pVar;
            pRefresh->mapEntry[i].len = res.len;
            pRefresh->mapEntry[i].numeric = res.numeric;
        } else if (res.len != e.len) {
            return INVALID_LEN;
        }
        sum += e.len;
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

/* The start-up step both directions begin with: the next record gets the number, a COB
 * and the mapping table given. The caller stores the parameters; openRecord counts the
 * record. */
RET_T initRecord(UNSIGNED16 pdoNr, const PDO_REC_MAP_TABLE_T *pMapTable, const PdoDir &d) {
    const UNSIGNED16 idx = *d.pCnt;
    if (idx >= d.capacity) return RET_INVALID_PARAMETER;
    /* pdoNr 0 or above 512 would name no communication object, or a mapping object */
    if (pdoNr == 0u || pdoNr > CO_PDO_NR_MAX) return RET_INVALID_PARAMETER;
    const PdoRec r = recAt(idx, d);
    r.pdoNr() = pdoNr;
    const UNSIGNED16 cob = icoCobCreate(static_cast<CO_COB_DIR_T>(d.cobDir),
                                        static_cast<CO_COB_SERVICE_T>(d.service), idx);
    if (cob == CO_COB_NONE) return RET_NO_COB_AVAILABLE;
    r.cob() = cob;
    r.cobId() = CO_COB_INVALID; /* the real COB-ID comes with reset communication */
    r.pMapTable() = pMapTable;
    r.pMapTableWr() = nullptr;
    return RET_OK;
}

/* ---- limit hooks shared by both directions ------------------------------------------ */

/* Key of a communication parameter for checkComm: its width in bytes and its sub-index. */
constexpr unsigned commKey(unsigned width, unsigned sub) {
    return width << 8u | sub;
}

/* A communication parameter; a COB-ID comes as sub-index 1. */
RET_T checkComm(UNSIGNED16 pdoNr, unsigned key, UNSIGNED32 value, unsigned dir) {
    const PdoDir &d = kDirs[dir];
    void *pRec = findRec(pdoNr, d);
    if (pRec == nullptr) return RET_SDO_TRANSFER_NOT_SUPPORTED;
    const PdoRec r{pRec};
    const bool valid = r.valid();
    switch (key) {
        case commKey(2u, CO_PDO_SUB_EVENT_TIMER):
            return RET_OK; /* the event timer may change at any time */
        case commKey(2u, CO_PDO_SUB_INHIBIT):
        case commKey(1u, CO_PDO_SUB_SYNC_START):
            return valid ? RET_SDO_INVALID_VALUE : RET_OK;
        case commKey(1u, CO_PDO_SUB_TRANS_TYPE):
            /* with the SYNC service an SDO client may set the synchronous types too */
            if constexpr (kCoSync) {
                if (!valid && value <= CO_PDO_TRANS_SYNC_MAX) return RET_OK;
            }
            return valid || value < d.firstClientTransType ? RET_SDO_INVALID_VALUE : RET_OK;
        case commKey(4u, CO_PDO_SUB_COB_ID):
            break;
        default:
            return key < commKey(2u, 0u) && valid ? RET_SDO_INVALID_VALUE : RET_SUBIDX_NOT_FOUND;
    }
    if ((value & CO_COB_INVALID) != 0u) return RET_OK; /* switching off is always allowed */
    /* a valid PDO moves to another identifier only by way of an invalid one */
    if (valid && value != r.cobId()) return RET_SDO_INVALID_VALUE;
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

constexpr unsigned MAP_ENTRY = 0x100u; /* checkMap: an entry, not the entry count */

/* A mapping object: the entry count (sub-index 0) or, with MAP_ENTRY, an entry. */
RET_T checkMap(UNSIGNED16 pdoNr, unsigned sub, UNSIGNED32 value, unsigned dir) {
    const PdoDir &d = kDirs[dir];
    void *pRec = findRec(pdoNr, d);
    if (pRec == nullptr) return RET_SDO_TRANSFER_NOT_SUPPORTED;
    const PdoRec r{pRec};
    if (sub != MAP_ENTRY) {
        if (sub != 0u) return RET_SUBIDX_NOT_FOUND;
        if (r.valid()) return RET_MAP_ERROR;
        if (value == 0u) return RET_OK;
        return checkMapping(r, static_cast<UNSIGNED8>(value), d) <= CO_FRAME_LEN
                   ? RET_OK
                   : RET_MAP_LEN_ERROR;
    }
    /* entries change only while the PDO is invalid and the mapping is switched off */
    if (r.valid() || r.pMapTable()->mapCnt != 0u) return RET_MAP_ERROR;
    PDO_REC_MAP_ENTRY_T res;
    const RET_T ret = resolveEntry(value, &res, d);
    /* the receive side answers every refusal of the entry alike */
    return ret != RET_OK && dir == REC ? RET_MAP_ERROR : ret;
}

/* The limit hooks: the width tells the parameter; a COB-ID (32 bits) is taken as sub-index
 * 1, and of an 8-bit value only the low byte counts. */
inline RET_T commLimit(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 width, UNSIGNED32 value,
                       unsigned dir) {
    const unsigned sub = width == 4u ? CO_PDO_SUB_COB_ID : subIndex;
    return checkComm(pdoNr, commKey(width, sub), width == 1u ? value & 0xFFu : value, dir);
}

/* Mapping parameter: the entry count (8 bits) or an entry (32). */
inline RET_T mapLimit(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 width, UNSIGNED32 value,
                      unsigned dir) {
    if (width == 1u) return checkMap(pdoNr, subIndex, value & 0xFFu, dir);
    return checkMap(pdoNr, MAP_ENTRY, value, dir);
}

/* ---- addresses ------------------------------------------------------------------------ */

void *commAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, unsigned dir) {
    const PdoDir &d = kDirs[dir];
    auto *pRec = static_cast<UNSIGNED8 *>(findRec(pdoNr, d));
    if (pRec == nullptr) return nullptr;
    for (const CommRow *pRow = kCommRows; pRow < &kCommRows[d.commRows]; pRow++) {
        if (pRow->sub == subIndex) return pRec + pRow->offset;
    }
    return nullptr;
}

void *mapAddrOf(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, bool forWriting, unsigned dir) {
    const PdoDir &d = kDirs[dir];
    void *pRec = findRec(pdoNr, d);
    if (pRec == nullptr) return nullptr;
    const PdoRec r{pRec};
    /* the dictionary writes through this only for the writable table */
    auto *pTable = forWriting ? r.pMapTableWr() : const_cast<PDO_REC_MAP_TABLE_T *>(r.pMapTable());
    if (pTable == nullptr || subIndex > CO_PDO_MAP_ENTRY_CNT) return nullptr;
    if (subIndex == 0u) return &pTable->mapCnt;
    return &pTable->mapEntry[subIndex - 1u].val;
}

/* ---- transmit ------------------------------------------------------------------------- */

/* Validate the mapping in use of record idx and remember the result for packing. */
UNSIGNED8 validateTrMapping(UNSIGNED16 idx) {
    pdoTrMapLen[idx] = checkMapping(recAt(idx, kTr), 0, kTr);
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
        if (ret == RET_OK && i < table.mapCnt) ret = resolveEntry(e.val, &e, kTr);
        if (ret != RET_OK) return ret;
    }
    mapTablesTrPDO[tableIdx] = table;
    return RET_OK;
}

/* COB-ID of reset communication: node-id dependent for the first four PDOs (CiA 301
 * pre-defined connection set), invalid for all others; bits 31 and 30 of the default.
 * The other parameters take their defaults where the dictionary has one; a built
 * transmit table is built anew. */
void loadCommDefaults(PdoRec r, const PdoDir &d) {
    const UNSIGNED16 nr = r.pdoNr();
    const UNSIGNED16 c = commObject(nr, d);
    UNSIGNED32 u32 = 0u;
    UNSIGNED32 cobId = 0u;
    if (coOdGetDefaultVal_u32(c, CO_PDO_SUB_COB_ID, &u32) == RET_OK) {
        cobId = u32 & (CO_COB_INVALID | CO_COB_RTR_BIT);
    }
    if (nr >= 1u && nr <= CO_PDO_PREDEFINED_CNT) {
        cobId |= d.cobBase + CO_COB_PDO_STEP * (nr - 1u) + coNmtGetNodeId();
    } else {
        cobId |= CO_COB_INVALID;
    }
    r.cobId() = cobId;
    /* sub-indices 2, 3, 5 and, transmit only, 6 */
    for (const CommRow *pRow = &kCommRows[1]; pRow < &kCommRows[d.commRows]; pRow++) {
        UNSIGNED16 v = 0u;
        const RET_T ret = pRow->width == 1u ? coOdGetDefaultVal_u8(
                                                  c, pRow->sub, reinterpret_cast<UNSIGNED8 *>(&v))
                                            : coOdGetDefaultVal_u16(c, pRow->sub, &v);
        if (ret == RET_OK) memcpy(r.p + pRow->offset, &v, pRow->width);
    }
    if (&d != &kTr) return;
    CO_TR_PDO_T &pdo = *static_cast<CO_TR_PDO_T *>(static_cast<void *>(r.p));
    if (pdo.dynMapping != CO_FALSE) {
        (void)setupPdoTrMapTable(pdo.mapTableIdx, static_cast<UNSIGNED16>(c + MAP_OFFSET));
    }
}

/* Pack the mapped variables and queue the frame. A mapping that failed its last
 * validation, or one longer than a frame (reachable by typed writes to the mapping object,
 * which skip every check), is refused and nothing is sent. */
RET_T pdoTransmitData(CO_TR_PDO_T *pPdo, UNSIGNED8 flags) {
    const PDO_REC_MAP_TABLE_T *pTable = pPdo->pMapTable;
    if (pdoTrMapLen[pPdo - pdoTransmit] > CO_FRAME_LEN) return RET_MAP_LEN_ERROR;
    if (pTable->mapCnt > CO_PDO_MAP_ENTRY_CNT) return RET_MAP_LEN_ERROR;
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

__attribute__((noinline)) RET_T applyTrInhibit(const CO_TR_PDO_T &pdo) {
    return icoCobSetInhibit(pdo.cob, pdo.transType >= CO_PDO_TRANS_EVENT_MANUF ? pdo.inhibit : 0u);
}

/* ---- receive -------------------------------------------------------------------------- */

void pdoInd(UNSIGNED16 pdoNr, UNSIGNED8 transType) {
    if (transType <= CO_PDO_TRANS_SYNC_MAX) return;
    pdoEventTable.callAll(pdoNr);
}

/* Active entries of a table, never more than the table can hold (a typed write of
 * sub-index 0 reaches mapCnt without any check). */
unsigned activeEntries(const PDO_REC_MAP_TABLE_T *pTable) {
    const unsigned cnt = pTable->mapCnt;
    return cnt < CO_PDO_MAP_ENTRY_CNT ? cnt : CO_PDO_MAP_ENTRY_CNT;
}

/* Unpack a frame's 8 data bytes into the mapped variables. Every copy stays inside the
 * frame whatever the table holds; dummy entries only advance the offset. */
RET_T pdoReceiveData(const CO_REC_PDO_T &pdo, const UNSIGNED8 *pData) {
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
    pdoRecEventTable.callAll(static_cast<CO_REC_PDO_T *>(pPdo)->pdoNr);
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

/* How often a table's active entries map exactly val. */
__attribute__((noinline)) unsigned mappedCount(const PDO_REC_MAP_TABLE_T *pTable, UNSIGNED32 val) {
    unsigned hits = 0u;
    const unsigned n = activeEntries(pTable);
    for (unsigned k = 0; k < n; k++) {
        if (pTable->mapEntry[k].val == val) hits++;
    }
    return hits;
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
            (void)pdoReceiveData(pdoReceive[i], r.data);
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

/* The start-up step both directions end with: count the record, check its mapping and
 * give the COB the mapped length; the COB stays disabled until reset communication. */
RET_T openRecord(const PdoDir &d) {
    const UNSIGNED16 idx = (*d.pCnt)++;
    const PdoRec r = recAt(idx, d);
    const UNSIGNED8 len = checkMapping(r, 0, d);
    if (&d == &kTr) pdoTrMapLen[idx] = len;
    const RET_T ret = setPdoCob(r.cob(), CO_COB_INVALID, len);
    Sync::attach();
    return len <= CO_FRAME_LEN ? ret : RET_MAP_LEN_ERROR;
}

/* A COB-ID written to TPDO idx, or its reset: its mapping validated and its COB, event
 * timer and inhibit time set up again; the first failure is returned. */
RET_T applyTrCobId(UNSIGNED16 idx) {
    CO_TR_PDO_T *pPdo = &pdoTransmit[idx];
    Sync::restart(idx);
    const UNSIGNED8 len = validateTrMapping(idx);
    RET_T ret = setPdoCob(pPdo->cob, pPdo->cobId, len);
    if (ret != RET_OK) return ret;
    ret = setupTrPdoTimer(pPdo);
    if (ret != RET_OK) return ret;
    return applyTrInhibit(*pPdo);
}

/* Each TPDO in turn: sent once (on entering Operational) and its event timer set up. */
void trPass(bool send) {
    for (CO_TR_PDO_T *pPdo = pdoTransmit; pPdo < pdoTransmit + pdoTrCnt; pPdo++) {
        if (send) (void)coPdoReqNr(pPdo->pdoNr, 0u);
        (void)setupTrPdoTimer(pPdo);
    }
}

}  // namespace

extern "C" {

/* ---- transmit, public ----------------------------------------------------------------- */

RET_T coPdoTransmitInit(UNSIGNED16 pdoNr, UNSIGNED8 transType, UNSIGNED16 inhibit,
                        UNSIGNED16 eventTime, UNSIGNED8 syncStartVal,
                        const PDO_REC_MAP_TABLE_T *pMapTable) {
    RET_T ret = initRecord(pdoNr, pMapTable, kTr);
    if (ret != RET_OK) return ret;
    CO_TR_PDO_T &pdo = pdoTransmit[pdoTrCnt];
    pdo.transType = transType;
    pdo.inhibit = inhibit;
    pdo.eventTime = eventTime;
    pdo.syncStartVal = syncStartVal;
    if (pMapTable == nullptr) {
        /* a table built from the defaults of the mapping object */
        const UNSIGNED16 tableIdx = mapTableTrPdoCnt;
        if (tableIdx >= CO_TR_MAP_TABLE_CNT ||
            setupPdoTrMapTable(tableIdx, static_cast<UNSIGNED16>(CO_IDX_TPDO_MAP + pdoNr - 1u)) !=
                RET_OK) {
            return RET_MAP_LEN_ERROR;
        }
        mapTableTrPdoCnt++;
        pdo.pMapTableWr = &mapTablesTrPDO[tableIdx];
        pdo.pMapTable = pdo.pMapTableWr;
        pdo.mapTableIdx = tableIdx;
        pdo.dynMapping = CO_TRUE;
    } else {
        pdo.mapTableIdx = NO_INDEX;
        pdo.dynMapping = CO_FALSE;
    }
    ret = openRecord(kTr);
    (void)applyTrInhibit(pdo);
    return ret;
}

RET_T coPdoReqNr(UNSIGNED16 pdoNr, UNSIGNED8 flags) {
    if (coNmtGetState() != CO_NMT_STATE_OPERATIONAL) return RET_INVALID_NMT_STATE;
    auto *pPdo = static_cast<CO_TR_PDO_T *>(findRec(pdoNr, kTr));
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
    for (const CO_TR_PDO_T *pPdo = pdoTransmit; pPdo < pdoTransmit + pdoTrCnt; pPdo++) {
        /* a PDO that maps the object twice is requested twice */
        for (unsigned n = mappedCount(pPdo->pMapTable, val); n > 0u; n--) {
            ret = coPdoReqNr(pPdo->pdoNr, flags);
        }
    }
    return ret;
}

/* ---- transmit, stack side ------------------------------------------------------------- */

void icoPdoRtrHandler(const CO_RX_MESSAGE_T *pMsg) {
    if (coNmtGetState() != CO_NMT_STATE_OPERATIONAL) return;
    const UNSIGNED16 idx = pMsg->serviceNr;
    if (idx >= pdoTrCnt) return;
    CO_TR_PDO_T *pPdo = &pdoTransmit[idx];
    if (pPdo->transType > CO_PDO_TRANS_SYNC_MAX) (void)pdoTransmitData(pPdo, 0u);
}

void icoPdoOperational(void) {
    Sync::start();
    trPass(true);
}

void icoPdoPreOperational(void) {
    trPass(false);
}

/* ---- receive, public ------------------------------------------------------------------ */

RET_T coPdoReceiveInit(UNSIGNED16 pdoNr, UNSIGNED8 transType, UNSIGNED16 inhibit,
                       UNSIGNED16 eventTime, const PDO_REC_MAP_TABLE_T *pMapTable) {
    /* receive tables cannot be built here; refused before a COB is spent on it */
    if (pMapTable == nullptr) return RET_INVALID_PARAMETER;
    const RET_T ret = initRecord(pdoNr, pMapTable, kRec);
    if (ret != RET_OK) return ret;
    CO_REC_PDO_T &pdo = pdoReceive[pdoRecCnt];
    pdo.transType = transType;
    pdo.inhibit = inhibit;
    pdo.eventTime = eventTime;
    pdo.mapLen = 0u;
    return openRecord(kRec);
}

RET_T coEventRegister_PDO(CO_EVENT_PDO_T fct) {
    return pdoEventTable.add(fct);
}

RET_T coEventRegister_PDO_REC_EVENT(CO_EVENT_PDO_REC_EVENT_T fct) {
    return pdoRecEventTable.add(fct);
}

BOOL_T coPdoObjIsMapped(UNSIGNED16 pdoNr, UNSIGNED16 index, UNSIGNED8 subIndex) {
    const auto *pPdo = static_cast<const CO_REC_PDO_T *>(findRec(pdoNr, kRec));
    if (pPdo == nullptr) return CO_FALSE;
    UNSIGNED32 val = 0u;
    RET_T ret = RET_OK;
    if (!entryValueOf(index, subIndex, &val, &ret)) return CO_FALSE;
    return mappedCount(pPdo->pMapTable, val) != 0u ? CO_TRUE : CO_FALSE;
}

/* ---- receive, stack side -------------------------------------------------------------- */

void icoPdoReceiveHandler(const CO_RX_MESSAGE_T *pMsg) {
    if (coNmtGetState() != CO_NMT_STATE_OPERATIONAL) return;
    const UNSIGNED16 idx = pMsg->serviceNr;
    if (idx >= pdoRecCnt) return;
    CO_REC_PDO_T *pPdo = &pdoReceive[idx];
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
        (void)pdoReceiveData(*pPdo, pMsg->frame.data);
    } else {
        Sync::store(idx, pMsg->frame.data); /* applied at the next SYNC */
    }
}

/* ---- dictionary hooks ----------------------------------------------------------------- */

void *icoTrPdoGetObjectAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    return commAddr(pdoNr, subIndex, TR);
}

void *icoRecPdoGetObjectAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    return commAddr(pdoNr, subIndex, REC);
}

void *icoTrMapGetObjectAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    return mapAddrOf(pdoNr, subIndex, true, TR);
}

void *icoTrMapGetObjectAddr_R(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    return mapAddrOf(pdoNr, subIndex, false, TR);
}

void *icoRecMapGetObjectAddr(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    return mapAddrOf(pdoNr, subIndex, true, REC);
}

void *icoRecMapGetObjectAddr_R(UNSIGNED16 pdoNr, UNSIGNED8 subIndex) {
    return mapAddrOf(pdoNr, subIndex, false, REC);
}

RET_T icoTrPdoCheckObjLimit(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 width,
                            UNSIGNED32 value) {
    return commLimit(pdoNr, subIndex, width, value, TR);
}

RET_T icoTrMapCheckObjLimit(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 width,
                            UNSIGNED32 value) {
    return mapLimit(pdoNr, subIndex, width, value, TR);
}

RET_T icoRecPdoCheckObjLimit(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 width,
                             UNSIGNED32 value) {
    return commLimit(pdoNr, subIndex, width, value, REC);
}

RET_T icoRecMapCheckObjLimit(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8 width,
                             UNSIGNED32 value) {
    return mapLimit(pdoNr, subIndex, width, value, REC);
}

RET_T icoTrPdoObjChanged(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8) {
    const UNSIGNED16 idx = searchIndex(pdoNr, kTr);
    if (idx == NO_INDEX) return RET_SDO_TRANSFER_NOT_SUPPORTED;
    switch (subIndex) {
        case CO_PDO_SUB_COB_ID:
            return applyTrCobId(idx);
        case CO_PDO_SUB_TRANS_TYPE:
            Sync::restart(idx);
            return setupTrPdoTimer(&pdoTransmit[idx]);
        case CO_PDO_SUB_EVENT_TIMER:
            return setupTrPdoTimer(&pdoTransmit[idx]);
        default:
            return RET_OK;
    }
}

RET_T icoRecPdoObjChanged(UNSIGNED16 pdoNr, UNSIGNED8 subIndex, UNSIGNED8) {
    auto *pPdo = static_cast<CO_REC_PDO_T *>(findRec(pdoNr, kRec));
    if (pPdo == nullptr) return RET_SDO_TRANSFER_NOT_SUPPORTED;
    RET_T ret = RET_OK;
    if (subIndex == CO_PDO_SUB_COB_ID) {
        const UNSIGNED8 len = checkMapping(PdoRec{pPdo}, 0, kRec);
        ret = setPdoCob(pPdo->cob, pPdo->cobId, len);
        if (ret == RET_OK) pPdo->mapLen = len;
    } else if (subIndex != CO_PDO_SUB_EVENT_TIMER) {
        return RET_OK;
    }
    stopRecPdoTimer(pPdo);
    return ret;
}

/* ---- life cycle ----------------------------------------------------------------------- */

void icoPdoSetDefaultValue(void) {
    for (const PdoDir &d : kDirs) {
        for (unsigned i = 0; i < *d.pCnt; i++) loadCommDefaults(recAt(i, d), d);
    }
}

void icoPdoReset(void) {
    for (unsigned i = 0; i < pdoTrCnt; i++) {
        CO_TR_PDO_T &pdo = pdoTransmit[i];
        if (pdoValid(pdo)) {
            (void)icoTrPdoObjChanged(pdo.pdoNr, CO_PDO_SUB_COB_ID, 4u);
        } else {
            (void)validateTrMapping(static_cast<UNSIGNED16>(i)); /* the default mapping was
                                                                    just rebuilt */
            (void)icoCobDisable(pdo.cob);
        }
    }
    trPass(false); /* stops the event timers: reset communication is not Operational */
    for (CO_REC_PDO_T *pPdo = pdoReceive; pPdo < pdoReceive + pdoRecCnt; pPdo++) {
        if (pdoValid(*pPdo)) {
            pPdo->mapLen = checkMapping(PdoRec{pPdo}, 0, kRec);
            (void)setPdoCob(pPdo->cob, pPdo->cobId, pPdo->mapLen);
        } else {
            (void)icoCobDisable(pPdo->cob);
        }
        stopRecPdoTimer(pPdo);
    }
}

void icoPdoVarInit(const UNSIGNED16 *pTrCnt, const UNSIGNED16 *pRecCnt) {
    (void)pTrCnt; /* capacities are fixed at build time */
    (void)pRecCnt;
    /* Records start from zero as at program start, so nothing of an earlier run
     * survives; the timer module forgets its list when it is initialised next. */
    pdoState = PdoState{};
    for (auto &len : pdoTrMapLen) len = INVALID_LEN;
}

}  // extern "C"
