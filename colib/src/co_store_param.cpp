/* Store and restore parameters (0x1010, 0x1011) and the load requests of the NMT resets, on
 * the store driver of co_storedrv.h. Built instead of co_store.cpp for a device whose
 * gen_define.h sets CO_STORE_SERVICE.
 *
 * Which entries are parameters: those of the area's index range that are writable over the
 * bus and hold a value of their own (numbers, changeable strings and octet strings, the
 * services' entries), except process data (PDO-mappable entries, unless marked CO_OD_STORE),
 * domains (application buffers of any length, mostly data streams) and the entries whose
 * write is a command (0x1003 clears the error history; 0x1010 and 0x1011 themselves).
 *
 * A record holds one area: a format byte, then per entry its index, sub-index, length and
 * value bytes (CANopen byte order). Loading checks the whole record against the dictionary
 * before it writes anything, so a record of another dictionary is never applied in part. */

#include <string.h>

#include "gen_define.h"

#include "co_storedrv.h"
#include "ico_cia301.h"
#include "ico_emcy.h"
#include "ico_event.h"
#include "ico_odaccess.h"
#include "ico_store.h"

static_assert(CO_STORE_SERVICE != 0u, "built for a device with the store service only");
static_assert(CO_STORE_BUFFER_SIZE >= 16u, "CO_STORE_BUFFER_SIZE: room for the records");

namespace {

constexpr UNSIGNED8 RECORD_FORMAT = 1u;
constexpr UNSIGNED32 ENTRY_HEADER = 5u; /* index (2), sub-index, length (2) */
constexpr UNSIGNED32 ENTRY_MAX = 0xFFFFu;

constexpr UNSIGNED16 MAPPABLE = CO_OD_PDO_MAPPABLE | CO_OD_TPDO_MAPPABLE | CO_OD_RPDO_MAPPABLE;

struct Area {
    UNSIGNED8 area;
    UNSIGNED16 low, high;
};
constexpr Area kAreas[] = {
    {CO_STORE_AREA_COMM, CO_IDX_COMM_FIRST, CO_IDX_COMM_LAST},
    {CO_STORE_AREA_APPL, CO_IDX_PROFILE_FIRST, CO_IDX_PROFILE_LAST},
    {CO_STORE_AREA_MANUFACTURER, CO_IDX_MANUFACTURER_FIRST, CO_IDX_MANUFACTURER_LAST},
};
constexpr UNSIGNED8 AREA_CNT = sizeof kAreas / sizeof kAreas[0];

const CO_OD_ASSIGN_T *pAssign = nullptr;
UNSIGNED16 assignCnt = 0u;
const CO_OBJECT_DESC_T *pDesc = nullptr;

UNSIGNED8 storeBuffer[CO_STORE_BUFFER_SIZE];
/* never stored on its own: bit 1 of 0x1010 stays clear */
const UNSIGNED32 capability = CO_STORE_ON_COMMAND;
UNSIGNED32 signature = 0u; /* what the last download to 0x1010/0x1011 wrote */

/* One EMCY for the first record of a reset that could not be applied. */
CO_DEFER_EVENT_T emcyEvent;
UNSIGNED8 emcyInfo[CO_EMCY_MANUF_LEN];

const Area *areaOf(UNSIGNED8 area) {
    for (const Area &a : kAreas)
        if (a.area == area) return &a;
    return nullptr;
}

bool isCommandEntry(UNSIGNED16 index) {
    return index == CO_IDX_ERROR_HISTORY || index == CO_IDX_STORE || index == CO_IDX_RESTORE;
}

bool hasOwnValue(CO_DATA_TYPE_T t) {
    switch (t) {
        case CO_DTYPE_U8_CONST:
        case CO_DTYPE_U16_CONST:
        case CO_DTYPE_U32_CONST:
        case CO_DTYPE_I8_CONST:
        case CO_DTYPE_I16_CONST:
        case CO_DTYPE_I32_CONST:
        case CO_DTYPE_R32_CONST:
        case CO_DTYPE_VS_CONST:
        case CO_DTYPE_DOMAIN:
        case CO_DTYPE_U32_STORE:
            return false;
        default:
            return true;
    }
}

/* Size of a parameter's value, 0 for an entry that is not stored. */
UNSIGNED32 parameterSize(UNSIGNED16 index, const CO_OBJECT_DESC_T &d) {
    if ((d.attr & CO_OD_WRITABLE) == 0u || isCommandEntry(index) || !hasOwnValue(d.dType))
        return 0u;
    if ((d.attr & MAPPABLE) != 0u && (d.attr & CO_OD_STORE) == 0u) return 0u;
    /* a class without storage in this build has no value to keep */
    if (coOdGetObjAddr(index, d.subIndex) == nullptr) return 0u;
    return coOdGetObjSize(&d);
}

void putU16(UNSIGNED8 *p, UNSIGNED32 v) {
    p[0] = static_cast<UNSIGNED8>(v & 0xFFu);
    p[1] = static_cast<UNSIGNED8>((v >> 8) & 0xFFu);
}

UNSIGNED16 getU16(const UNSIGNED8 *p) {
    return static_cast<UNSIGNED16>(p[0] | (p[1] << 8));
}

/* The area's parameters as a record into pOut (room bytes); its length into *pLen. */
RET_T buildRecord(const Area &a, UNSIGNED8 *pOut, UNSIGNED32 room, UNSIGNED32 *pLen) {
    if (room < 1u) return RET_OUT_OF_MEMORY;
    pOut[0] = RECORD_FORMAT;
    UNSIGNED32 used = 1u;
    for (UNSIGNED16 i = 0u; i < assignCnt; i++) {
        const CO_OD_ASSIGN_T &o = pAssign[i];
        if (o.index < a.low || o.index > a.high) continue;
        for (UNSIGNED16 k = 0u; k < o.numberOfSubs; k++) {
            const CO_OBJECT_DESC_T &d = pDesc[o.odDescIdx + k];
            const UNSIGNED32 size = parameterSize(o.index, d);
            if (size == 0u) continue;
            if (size > ENTRY_MAX || room - used < ENTRY_HEADER + size) return RET_OUT_OF_MEMORY;
            UNSIGNED8 *p = pOut + used;
            putU16(p, o.index);
            p[2] = d.subIndex;
            putU16(p + 3, size);
            const RET_T ret = icoOdGetObj(&d, p + ENTRY_HEADER, 0u, size, CO_FALSE);
            if (ret != RET_OK) return ret;
            used += ENTRY_HEADER + size;
        }
    }
    *pLen = used;
    return RET_OK;
}

/* Every entry of the record is a parameter of this dictionary in the area, of the size
 * stored; only then is anything written. */
RET_T applyRecord(const Area &a, const UNSIGNED8 *pRec, UNSIGNED32 len) {
    if (len < 1u || pRec[0] != RECORD_FORMAT) return RET_ERROR_STORE;
    for (int pass = 0; pass < 2; pass++) {
        UNSIGNED32 at = 1u;
        while (at < len) {
            if (len - at < ENTRY_HEADER) return RET_ERROR_STORE;
            const UNSIGNED8 *p = pRec + at;
            const UNSIGNED16 index = getU16(p);
            const UNSIGNED32 size = getU16(p + 3);
            const CO_OBJECT_DESC_T *pEntry = nullptr;
            if (index < a.low || index > a.high || len - at - ENTRY_HEADER < size ||
                coOdGetObjDescPtr(index, p[2], &pEntry) != RET_OK || size == 0u ||
                parameterSize(index, *pEntry) != size) {
                return RET_ERROR_STORE;
            }
            if (pass == 1) {
                const RET_T ret = icoOdPutObj(pEntry, p + ENTRY_HEADER, 0u, size, CO_FALSE);
                if (ret != RET_OK) return ret;
            }
            at += ENTRY_HEADER + size;
        }
    }
    return RET_OK;
}

void storeEmcySend(void *) {
    (void)icoEmcyWriteReq(CO_EMCY_DATA_SET, emcyInfo);
}

/* The EMCY waits for the end of the reset: before it the EMCY producer is not set up and
 * the boot-up message comes first. */
void storeLoadFailed(UNSIGNED8 area, RET_T ret) {
    if (icoEventIsActive(&emcyEvent) != CO_FALSE) return;
    memset(emcyInfo, 0, sizeof emcyInfo);
    emcyInfo[0] = area;
    emcyInfo[1] = static_cast<UNSIGNED8>(ret);
    (void)icoEventStart(&emcyEvent, storeEmcySend, nullptr);
}

RET_T loadArea(const Area &a) {
    UNSIGNED32 len = 0u;
    RET_T ret = codrvStoreRead(a.area, storeBuffer, sizeof storeBuffer, &len);
    if (ret == RET_VALUE_NOT_AVAILABLE) return RET_OK; /* nothing stored: the defaults stay */
    if (ret == RET_OK) ret = applyRecord(a, storeBuffer, len);
    if (ret != RET_OK) storeLoadFailed(a.area, ret);
    return ret;
}

/* Areas named by a sub-index of 0x1010/0x1011: one, or all for sub-index 1. */
UNSIGNED8 areasOf(UNSIGNED8 subIndex, const Area **ppFirst) {
    if (subIndex == CO_STORE_AREA_ALL) {
        *ppFirst = kAreas;
        return AREA_CNT;
    }
    *ppFirst = areaOf(subIndex);
    return *ppFirst != nullptr ? 1u : 0u;
}

RET_T storeAreas(UNSIGNED8 subIndex) {
    const Area *pFirst = nullptr;
    const UNSIGNED8 n = areasOf(subIndex, &pFirst);
    if (n == 0u) return RET_SUBIDX_NOT_FOUND;
    CO_STORE_RECORD_T records[AREA_CNT];
    UNSIGNED32 used = 0u;
    for (UNSIGNED8 i = 0u; i < n; i++) {
        UNSIGNED32 len = 0u;
        const RET_T ret =
            buildRecord(pFirst[i], storeBuffer + used, sizeof storeBuffer - used, &len);
        if (ret != RET_OK) return ret;
        records[i] = {pFirst[i].area, storeBuffer + used, len};
        used += len;
    }
    return codrvStoreWrite(records, n);
}

/* CiA 301: the defaults take effect at the next reset of the area; until then the values
 * stay as they are. Forgetting the records is all it takes. */
RET_T restoreAreas(UNSIGNED8 subIndex) {
    const Area *pFirst = nullptr;
    const UNSIGNED8 n = areasOf(subIndex, &pFirst);
    if (n == 0u) return RET_SUBIDX_NOT_FOUND;
    CO_STORE_RECORD_T records[AREA_CNT];
    for (UNSIGNED8 i = 0u; i < n; i++) records[i] = {pFirst[i].area, nullptr, 0u};
    return codrvStoreWrite(records, n);
}

bool namesArea(UNSIGNED8 subIndex) {
    return subIndex == CO_STORE_AREA_ALL || areaOf(subIndex) != nullptr;
}

}  // namespace

extern "C" {

RET_T coStoreInit(const CO_OD_ASSIGN_T *pOdAssign, UNSIGNED16 cnt,
                  const CO_OBJECT_DESC_T *pObjDesc) {
    signature = 0u;
    if (pOdAssign == nullptr || pObjDesc == nullptr) {
        pAssign = nullptr;
        assignCnt = 0u;
        pDesc = nullptr;
        return RET_INVALID_PARAMETER;
    }
    pAssign = pOdAssign;
    assignCnt = cnt;
    pDesc = pObjDesc;
    return RET_OK;
}

RET_T icoStoreLoadReq(UNSIGNED8 area) {
    if (area == CO_STORE_AREA_COMM) return loadArea(*areaOf(CO_STORE_AREA_COMM));
    if (area != CO_STORE_AREA_APPL) return RET_INVALID_PARAMETER;
    /* reset application restored 0x2000..0x9FFF: both records of that range */
    const RET_T ret = loadArea(*areaOf(CO_STORE_AREA_MANUFACTURER));
    const RET_T appl = loadArea(*areaOf(CO_STORE_AREA_APPL));
    return ret != RET_OK ? ret : appl;
}

void *icoStoreGetObjectAddr(UNSIGNED16 index, UNSIGNED8 subIndex) {
    if ((index != CO_IDX_STORE && index != CO_IDX_RESTORE) || !namesArea(subIndex)) return nullptr;
    return &signature;
}

void *icoStoreGetObjectAddr_R(UNSIGNED16 index, UNSIGNED8 subIndex) {
    if ((index != CO_IDX_STORE && index != CO_IDX_RESTORE) || !namesArea(subIndex)) return nullptr;
    /* read only: the write path writes through icoStoreGetObjectAddr */
    return const_cast<UNSIGNED32 *>(&capability);
}

RET_T icoStoreCheckObjLimit(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8, UNSIGNED32 value) {
    if (!namesArea(subIndex)) return RET_SUBIDX_NOT_FOUND;
    const UNSIGNED32 wanted =
        index == CO_IDX_STORE ? CO_STORE_SIGNATURE_SAVE : CO_STORE_SIGNATURE_LOAD;
    return value == wanted ? RET_OK : RET_ERROR_STORE;
}

RET_T icoStoreObjChanged(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8) {
    /* the check before the write let only the object's own signature through */
    const UNSIGNED32 written = signature;
    signature = 0u;
    if (index == CO_IDX_STORE && written == CO_STORE_SIGNATURE_SAVE) return storeAreas(subIndex);
    if (index == CO_IDX_RESTORE && written == CO_STORE_SIGNATURE_LOAD)
        return restoreAreas(subIndex);
    return RET_ERROR_STORE;
}

}  // extern "C"
