/* Object dictionary access: binding of the generated tables, lookup, value addresses and
 * sizes, byte-oriented and typed access, limit checks, change dispatch, defaults and reset.
 *
 * Everything a data type implies (storage class, width, which value table, which service
 * family holds it) comes from one compact table indexed by the type, so address, size and
 * dispatch are a table read and a switch, not a search. What serves a service family is
 * not known here: the binding (co_binding.cpp) hands the dictionary each family's hooks. */
#include <stddef.h>
#include <string.h>

#include "co_odaccess.h"
#include "ico_odaccess.h"
#include "ico_cia301.h"

/* CANopen and this host are both little-endian, so the byte-order copies below copy
 * unchanged. A big-endian host would reverse the bytes of numeric values (numeric != 0) in
 * coNumMemcpyPack/Unpack; the flag is carried through every caller for that. */
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "big-endian host: coNumMemcpyPack/Unpack must swap numeric values");

namespace {

/* ---------------------------------------------------------------------------------------
 * Module state: the bound tables. The generated code and the application own them. */

const CO_OD_ASSIGN_T *pOdAssingTable = nullptr;
UNSIGNED16 odAssignCnt = 0;
const CO_OBJECT_DESC_T *pObjDescTable = nullptr;

/* The 29 value-table pointers of the bound dictionary, one copy each, named by their slot
 * and kept in the order of CO_OD_DATA_VARIABLES_T. */
enum Slot : UNSIGNED8 {
    pOdConst_u8,
    pOdConst_u16,
    pOdConst_u32,
    pOdConst_r32,
    pOdVar_u8,
    pOdVar_u16,
    pOdVar_u32,
    pOdVar_r32,
    pOdConst_i8,
    pOdConst_i16,
    pOdConst_i32,
    pOdVar_i8,
    pOdVar_i16,
    pOdVar_i32,
    pOdPtr_u8,
    pOdPtr_u16,
    pOdPtr_u32,
    pOdPtr_i8,
    pOdPtr_i16,
    pOdPtr_i32,
    pOdPtr_r32,
    pOdConst_VS,
    pOdConst_VS_Len,
    pOdPtr_VS,
    pOdPtr_VS_Len,
    pOdPtr_OS,
    pOdLen_OS,
    pOdPtr_Domain,
    pOdLen_Domain,
    slotCount
};
const void *odTable[slotCount];

/* The binding copies the record as it is: it must be exactly these pointers, in this order. */
static_assert(sizeof(CO_OD_DATA_VARIABLES_T) == slotCount * sizeof(void *), "29 pointers");
#define CO_OD_SLOT_AT(field, slot) \
    static_assert(offsetof(CO_OD_DATA_VARIABLES_T, field) == (slot) * sizeof(void *), #field)
CO_OD_SLOT_AT(odConst_u8, pOdConst_u8);
CO_OD_SLOT_AT(odConst_u16, pOdConst_u16);
CO_OD_SLOT_AT(odConst_u32, pOdConst_u32);
CO_OD_SLOT_AT(odConst_r32, pOdConst_r32);
CO_OD_SLOT_AT(odVar_u8, pOdVar_u8);
CO_OD_SLOT_AT(odVar_u16, pOdVar_u16);
CO_OD_SLOT_AT(odVar_u32, pOdVar_u32);
CO_OD_SLOT_AT(odVar_r32, pOdVar_r32);
CO_OD_SLOT_AT(odConst_i8, pOdConst_i8);
CO_OD_SLOT_AT(odConst_i16, pOdConst_i16);
CO_OD_SLOT_AT(odConst_i32, pOdConst_i32);
CO_OD_SLOT_AT(odVar_i8, pOdVar_i8);
CO_OD_SLOT_AT(odVar_i16, pOdVar_i16);
CO_OD_SLOT_AT(odVar_i32, pOdVar_i32);
CO_OD_SLOT_AT(odPtr_u8, pOdPtr_u8);
CO_OD_SLOT_AT(odPtr_u16, pOdPtr_u16);
CO_OD_SLOT_AT(odPtr_u32, pOdPtr_u32);
CO_OD_SLOT_AT(odPtr_i8, pOdPtr_i8);
CO_OD_SLOT_AT(odPtr_i16, pOdPtr_i16);
CO_OD_SLOT_AT(odPtr_i32, pOdPtr_i32);
CO_OD_SLOT_AT(odPtr_r32, pOdPtr_r32);
CO_OD_SLOT_AT(odConstVisString, pOdConst_VS);
CO_OD_SLOT_AT(odConstVisStringLen, pOdConst_VS_Len);
CO_OD_SLOT_AT(odVisString, pOdPtr_VS);
CO_OD_SLOT_AT(odVisStringLen, pOdPtr_VS_Len);
CO_OD_SLOT_AT(odOctetString, pOdPtr_OS);
CO_OD_SLOT_AT(odOctetStringLen, pOdLen_OS);
CO_OD_SLOT_AT(domainPtr, pOdPtr_Domain);
CO_OD_SLOT_AT(domainLen, pOdLen_Domain);
#undef CO_OD_SLOT_AT

/* Element idx of a table of `width`-byte elements; null when the table is absent. */
inline const UNSIGNED8 *elementAt(UNSIGNED8 slot, UNSIGNED16 idx, UNSIGNED8 width) {
    const UNSIGNED8 *pTable = static_cast<const UNSIGNED8 *>(odTable[slot]);
    return pTable != nullptr ? pTable + static_cast<UNSIGNED32>(idx) * width : nullptr;
}

/* The pointer stored at position idx of a table of pointers (application variables, string
 * buffers); null when the table is absent. Copied as bytes: the tables differ in type. */
inline void *pointerAt(UNSIGNED8 slot, UNSIGNED16 idx) {
    const UNSIGNED8 *pElement = elementAt(slot, idx, sizeof(void *));
    if (pElement == nullptr) return nullptr;
    void *p;
    memcpy(&p, pElement, sizeof p);
    return p;
}

/* A length table entry; 0 when the table is absent. */
inline UNSIGNED32 lengthAt(UNSIGNED8 slot, UNSIGNED16 idx) {
    const UNSIGNED32 *pTable = static_cast<const UNSIGNED32 *>(odTable[slot]);
    return pTable != nullptr ? pTable[idx] : 0u;
}

/* ---------------------------------------------------------------------------------------
 * Per data type: storage class, width, value table or service family. */

enum class Cls : UNSIGNED8 {
    None,           /* declared-only widths: no storage */
    Var,            /* element of a writable value table */
    Const,          /* element of a constant table */
    Ptr,            /* application variable behind a pointer table */
    VisString,      /* changeable visible string */
    ConstVisString, /* constant visible string */
    OctetString,
    Domain,
    Service /* value held by the service bound to its family (may be none) */
};

/* Which typed application calls take a type: the family of the typed call (its width and
 * sign) and whether the getter, the setter and the default getter accept it; and whether the
 * generic check before an SDO download refuses it when CO_OD_HAS_LIMITS is set (a type whose
 * service gives no check of its own, or that no service holds). One byte per row, so a typed
 * call is a compare against its row (the api bits). */
constexpr UNSIGNED8 apiNone = 0u;
constexpr UNSIGNED8 apiU8 = 1u;
constexpr UNSIGNED8 apiU16 = 2u;
constexpr UNSIGNED8 apiU32 = 3u;
constexpr UNSIGNED8 apiI8 = 4u;
constexpr UNSIGNED8 apiI16 = 5u;
constexpr UNSIGNED8 apiI32 = 6u;
constexpr UNSIGNED8 apiR32 = 7u;
constexpr UNSIGNED8 apiFamily = 0x07u;
constexpr UNSIGNED8 apiGet = 0x08u;
constexpr UNSIGNED8 apiPut = 0x10u;
constexpr UNSIGNED8 apiDefault = 0x20u;
constexpr UNSIGNED8 apiLimitsRefused = 0x40u;
constexpr UNSIGNED8 kFamilyWidth[8] = {0, 1, 2, 4, 1, 2, 4, 4};
/* The constant table of a family: the defaults of its VAR and PTR numbers. */
constexpr UNSIGNED8 kConstSlot[8] = {0,           pOdConst_u8,  pOdConst_u16, pOdConst_u32,
                                     pOdConst_i8, pOdConst_i16, pOdConst_i32, pOdConst_r32};

/* Unsigned numbers of the dictionary's own tables have defaults the application can ask for. */
constexpr UNSIGNED8 numberApi(UNSIGNED8 family, bool writable) {
    return static_cast<UNSIGNED8>(family | apiGet | (writable ? apiPut : 0u) |
                                  (family <= apiU32 ? apiDefault : 0u));
}

/* A type as the table below spells it; only constant evaluation reads it. */
struct TypeSpec {
    Cls cls;
    UNSIGNED8 width; /* numbers and service values; 0 = none */
    UNSIGNED8 slot;  /* value table (numbers; strings and domains: the buffers, the lengths
                      * follow in the next slot), or the binding's row of the service family */
    UNSIGNED8 api;   /* api bits */
};
constexpr TypeSpec var(UNSIGNED8 width, Slot slot, UNSIGNED8 family) {
    return {Cls::Var, width, slot, numberApi(family, true)};
}
/* Unsigned and REAL32 constants are never checked; signed ones pass the check. */
constexpr TypeSpec cnst(UNSIGNED8 width, Slot slot, UNSIGNED8 family) {
    return {Cls::Const, width, slot, numberApi(family, false)};
}
constexpr TypeSpec ptr(UNSIGNED8 width, Slot slot, UNSIGNED8 family) {
    return {Cls::Ptr, width, slot, numberApi(family, true)};
}
constexpr TypeSpec declared() {
    return {Cls::None, 0, 0, apiLimitsRefused};
}
constexpr TypeSpec text(Cls cls, Slot slot) {
    return {cls, 0, slot, apiNone};
}
/* Service values are unsigned; api: the typed calls that take them; checked: whether the
 * generic check applies where the family's service has none. */
constexpr UNSIGNED8 kSvcAll = apiGet | apiPut | apiDefault;
constexpr TypeSpec svc(UNSIGNED8 width, CO_OD_SERVICE_T family, UNSIGNED8 api = kSvcAll,
                       bool checked = true) {
    const UNSIGNED8 typed = width == 1u ? apiU8 : width == 2u ? apiU16 : apiU32;
    /* the families that no service keeps share the binding's last row, without hooks */
    const UNSIGNED8 row = family < CO_OD_SERVICE_HOOKED_CNT ? family : CO_OD_SERVICE_HOOKED_CNT;
    return {Cls::Service, width, row,
            static_cast<UNSIGNED8>((api != 0u ? (typed | api) : 0u) |
                                   (checked ? apiLimitsRefused : 0u))};
}
constexpr bool kUnchecked = false;

constexpr TypeSpec kTypes[CO_DTYPE_COUNT] = {
    /* 0..5 */ var(1, pOdVar_u8, apiU8),
    cnst(1, pOdConst_u8, apiU8),
    ptr(1, pOdPtr_u8, apiU8),
    var(2, pOdVar_u16, apiU16),
    cnst(2, pOdConst_u16, apiU16),
    ptr(2, pOdPtr_u16, apiU16),
    /* 6..8 U24 */ declared(),
    declared(),
    declared(),
    /* 9..11 */ var(4, pOdVar_u32, apiU32),
    cnst(4, pOdConst_u32, apiU32),
    ptr(4, pOdPtr_u32, apiU32),
    /* 12..20 U40, U48, U64 */ declared(),
    declared(),
    declared(),
    declared(),
    declared(),
    declared(),
    declared(),
    declared(),
    declared(),
    /* 21..29 signed; their constants pass the generic check */
    var(1, pOdVar_i8, apiI8),
    cnst(1, pOdConst_i8, apiI8),
    ptr(1, pOdPtr_i8, apiI8),
    var(2, pOdVar_i16, apiI16),
    cnst(2, pOdConst_i16, apiI16),
    ptr(2, pOdPtr_i16, apiI16),
    var(4, pOdVar_i32, apiI32),
    cnst(4, pOdConst_i32, apiI32),
    ptr(4, pOdPtr_i32, apiI32),
    /* 30..33 */ text(Cls::VisString, pOdPtr_VS),
    text(Cls::ConstVisString, pOdConst_VS),
    text(Cls::OctetString, pOdPtr_OS),
    text(Cls::Domain, pOdPtr_Domain),
    /* 34, 35 SDO server: its defaults follow the node-id */
    svc(1, CO_OD_SERVICE_SDO_SERVER, apiGet | apiPut),
    svc(4, CO_OD_SERVICE_SDO_SERVER, apiGet | apiPut),
    /* 36, 37 SDO client */ svc(1, CO_OD_SERVICE_SDO_CLIENT),
    svc(4, CO_OD_SERVICE_SDO_CLIENT, apiGet | apiPut),
    /* 38..40 TPDO */ svc(1, CO_OD_SERVICE_TPDO),
    svc(2, CO_OD_SERVICE_TPDO),
    svc(4, CO_OD_SERVICE_TPDO),
    /* 41..43 RPDO */ svc(1, CO_OD_SERVICE_RPDO),
    svc(2, CO_OD_SERVICE_RPDO),
    svc(4, CO_OD_SERVICE_RPDO),
    /* 44, 45 TPDO mapping */ svc(1, CO_OD_SERVICE_TMAP),
    svc(4, CO_OD_SERVICE_TMAP),
    /* 46, 47 RPDO mapping */ svc(1, CO_OD_SERVICE_RMAP),
    svc(4, CO_OD_SERVICE_RMAP),
    /* 48..50 error control */ svc(1, CO_OD_SERVICE_ERRCTRL, kSvcAll, kUnchecked),
    svc(2, CO_OD_SERVICE_ERRCTRL, kSvcAll, kUnchecked),
    svc(4, CO_OD_SERVICE_ERRCTRL),
    /* 51, 52 SYNC */ svc(1, CO_OD_SERVICE_SYNC),
    svc(4, CO_OD_SERVICE_SYNC),
    /* 53..55 EMCY */ svc(1, CO_OD_SERVICE_EMCY),
    svc(2, CO_OD_SERVICE_EMCY, kSvcAll, kUnchecked),
    svc(4, CO_OD_SERVICE_EMCY),
    /* 56, 57 SRD */ svc(0, CO_OD_SERVICE_SRD, apiNone),
    svc(4, CO_OD_SERVICE_SRD, apiGet),
    /* 58 NMT */ svc(2, CO_OD_SERVICE_NMT, kSvcAll, kUnchecked),
    /* 59 TIME: written only; 60 STORE: read only */
    svc(4, CO_OD_SERVICE_TIME, apiPut | apiDefault),
    svc(4, CO_OD_SERVICE_STORE, apiGet),
    /* 61..63 */ var(4, pOdVar_r32, apiR32),
    cnst(4, pOdConst_r32, apiR32),
    ptr(4, pOdPtr_r32, apiR32),
};

/* Where the rows claim a table, it is the one of that class and width; the width follows
 * from the api family wherever a row has one (strings and domains have their lengths). */
constexpr bool rowsConsistent() {
    constexpr UNSIGNED8 widthOfSlot[] = {1, 2, 4, 4, 1, 2, 4, 4, 1, 2, 4, 1, 2, 4};
    for (const TypeSpec &r : kTypes) {
        if (r.cls == Cls::Var || r.cls == Cls::Const) {
            if (r.slot >= sizeof widthOfSlot || widthOfSlot[r.slot] != r.width) return false;
        }
        if (r.cls == Cls::Ptr && (r.slot < pOdPtr_u8 || r.slot > pOdPtr_r32)) return false;
        if (r.cls == Cls::Service && r.slot > CO_OD_SERVICE_HOOKED_CNT) return false;
        if (kFamilyWidth[r.api & apiFamily] != r.width) return false;
        if (r.slot >= 32u || r.api >= 128u) return false;
    }
    for (UNSIGNED8 family = apiU8; family <= apiR32; family++) {
        if (widthOfSlot[kConstSlot[family]] != kFamilyWidth[family]) return false;
    }
    return true;
}
static_assert(rowsConsistent(), "a type row names the table of another width");

/* The rows as the module keeps them: two bytes each. */
struct TypeRow {
    UNSIGNED16 cls : 4; /* Cls */
    UNSIGNED16 slot : 5;
    UNSIGNED16 api : 7;
};
static_assert(sizeof(TypeRow) == 2u, "two bytes a row");
struct TypeRows {
    TypeRow row[CO_DTYPE_COUNT + 1u]; /* the last: a dType outside the enum */
};
constexpr TypeRows packRows() {
    TypeRows p{};
    for (unsigned i = 0u; i <= CO_DTYPE_COUNT; i++) {
        /* a dType outside the enum (a faulty generator) is a type without storage; the
         * generic check refuses it when it claims limits */
        const TypeSpec &t = i < CO_DTYPE_COUNT ? kTypes[i] : kTypes[6];
        p.row[i].cls = static_cast<UNSIGNED16>(t.cls);
        p.row[i].slot = t.slot;
        p.row[i].api = t.api;
    }
    return p;
}
constexpr TypeRows kRows = packRows();
static_assert(kTypes[6].cls == Cls::None && kTypes[6].api == apiLimitsRefused, "U24: declared");

inline const TypeRow &row(CO_DATA_TYPE_T t) {
    const unsigned u = static_cast<unsigned>(t);
    return kRows.row[u < CO_DTYPE_COUNT ? u : CO_DTYPE_COUNT];
}
inline Cls clsOf(const TypeRow &r) {
    return static_cast<Cls>(r.cls);
}
inline UNSIGNED8 widthOf(const TypeRow &r) {
    return kFamilyWidth[r.api & apiFamily];
}

/* ---------------------------------------------------------------------------------------
 * Address and size of an entry. */

enum class Want : UNSIGNED8 {
    size,  /* the size alone: no service is asked for an address */
    value, /* value address: writing paths and coOdGetObjAddr */
    read,  /* read address: reading paths; constants and the mappings' read view */
    write  /* value address for a write: the constant string has none either */
};

struct Located {
    UNSIGNED8 *pAddr;
    UNSIGNED32 size;
};

/* Size and address of an entry, resolved in one pass over its type row. The size is the
 * entry's whatever the address; the address is null where the access has none. */
Located locate(const CO_OBJECT_DESC_T &d, Want want) {
    const TypeRow &r = row(d.dType);
    const UNSIGNED8 slot = r.slot;
    const Cls cls = clsOf(r);
    UNSIGNED8 *pAddr = nullptr;
    UNSIGNED32 size = 0u;
    switch (cls) {
        case Cls::Const:
        case Cls::Var:
        case Cls::Ptr: {
            /* the VAR tables are writable; the copy kept here is only typed const */
            UNSIGNED8 *pTable = static_cast<UNSIGNED8 *>(const_cast<void *>(odTable[slot]));
            if (pTable == nullptr) break;
            size = widthOf(r);
            if (cls == Cls::Ptr) {
                pAddr = static_cast<UNSIGNED8 *>(pointerAt(slot, d.tableIdx));
            } else if (cls == Cls::Var || want == Want::read) {
                pAddr = pTable + static_cast<UNSIGNED32>(d.tableIdx) * size;
            }
            break;
        }
        case Cls::Domain: {
            if (odTable[slot] == nullptr) break;
            /* the application variable that holds the buffer's address */
            const CO_DOMAIN_PTR *pVariable =
                static_cast<CO_DOMAIN_PTR *>(pointerAt(slot, d.tableIdx));
            if (pVariable != nullptr) pAddr = *pVariable;
            size = lengthAt(static_cast<UNSIGNED8>(slot + 1u), d.tableIdx);
            break;
        }
        case Cls::ConstVisString:
        case Cls::VisString:
        case Cls::OctetString:
            size = lengthAt(static_cast<UNSIGNED8>(slot + 1u), d.tableIdx);
            if (want != Want::write || cls != Cls::ConstVisString) {
                pAddr = static_cast<UNSIGNED8 *>(pointerAt(slot, d.tableIdx));
            }
            break;
        case Cls::Service: {
            size = widthOf(r);
            if (want == Want::size) break;
            const CO_OD_HOOKS_T &hooks = icoOdBinding.service[slot];
            const CO_OD_ADDR_HOOK_T hook = want == Want::read ? hooks.readAddr : hooks.addr;
            if (hook != nullptr) pAddr = static_cast<UNSIGNED8 *>(hook(d.tableIdx, d.subIndex));
            break;
        }
        case Cls::None:
            break;
    }
    return {pAddr, size};
}

/* Size alone: no service is asked for an address. */
UNSIGNED32 sizeOf(const CO_OBJECT_DESC_T &d) {
    return locate(d, Want::size).size;
}

void *valueAddr(const CO_OBJECT_DESC_T &d) {
    return locate(d, Want::value).pAddr;
}

/* Byte copy of the value routines. The values are a few bytes: up to 8 of them are moved
 * as two words that may overlap, all read before any is written, instead of a call. */
inline void copyBytes(void *pDest, const void *pSrc, UNSIGNED32 size) {
    UNSIGNED8 *d = static_cast<UNSIGNED8 *>(pDest);
    const UNSIGNED8 *s = static_cast<const UNSIGNED8 *>(pSrc);
    if (size > 8u) {
        memcpy(d, s, size);
    } else if (size >= 4u) {
        UNSIGNED32 head;
        UNSIGNED32 tail;
        memcpy(&head, s, sizeof head);
        memcpy(&tail, s + size - sizeof tail, sizeof tail);
        memcpy(d, &head, sizeof head);
        memcpy(d + size - sizeof tail, &tail, sizeof tail);
    } else {
        for (UNSIGNED32 i = 0u; i < size; i++) d[i] = s[i];
    }
}

/* The three byte-order copies, inlined by the module itself; the public routines are the
 * same. On this little-endian host all three copy unchanged (see the check at the top). */
inline void packBytes(void *pDest, const void *pSrc, UNSIGNED32 size, UNSIGNED8 numeric) {
    (void)numeric; /* CANopen order is host order */
    copyBytes(pDest, pSrc, size);
}
inline void unpackBytes(void *pDest, const void *pSrc, UNSIGNED32 size, UNSIGNED8 numeric) {
    (void)numeric; /* host order is CANopen order */
    copyBytes(pDest, pSrc, size);
}
inline void hostBytes(void *pDest, const void *pSrc, UNSIGNED32 size) {
    copyBytes(pDest, pSrc, size);
}

/* ---------------------------------------------------------------------------------------
 * Lookup: two bisections of the same shape over positions low..high (16-bit positions, as
 * both arrays are indexed); the first match met is taken. The positions are held signed,
 * so a step below position 0 ends the search as the guard on mid = 0 would. */
template <typename Rec, typename Key>
int bisect(const Rec *pRecords, int low, int high, unsigned wanted, Key key) {
    while (low <= high) {
        const int mid = static_cast<int>(static_cast<unsigned>(low + high) >> 1);
        const unsigned k = key(pRecords[mid]);
        if (k == wanted) return mid;
        if (wanted < k) {
            high = mid - 1;
        } else {
            low = mid + 1;
        }
    }
    return -1;
}

RET_T odGetObjDescIdx(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED16 *pDescIdx) {
    /* bound with records, both arrays are there (coOdInitOdPtr binds nothing else) */
    if (odAssignCnt == 0u) return RET_IDX_NOT_FOUND;
    const int assignIdx = bisect(pOdAssingTable, 0, odAssignCnt - 1, index,
                                 [](const CO_OD_ASSIGN_T &a) -> unsigned { return a.index; });
    if (assignIdx < 0) return RET_IDX_NOT_FOUND;
    const CO_OD_ASSIGN_T &a = pOdAssingTable[assignIdx];
    /* positions stay 16-bit, as the records are indexed */
    const int first = a.odDescIdx;
    const int last = static_cast<UNSIGNED16>(first + a.numberOfSubs - 1);
    const int descIdx = bisect(pObjDescTable, first, last, subIndex,
                               [](const CO_OBJECT_DESC_T &d) -> unsigned { return d.subIndex; });
    if (descIdx < 0) return RET_SUBIDX_NOT_FOUND;
    *pDescIdx = static_cast<UNSIGNED16>(descIdx);
    return RET_OK;
}

/* Length of a partial copy; false (RET_OUT_OF_MEMORY) when offset is at or beyond the end. */
bool copyLength(UNSIGNED32 size, UNSIGNED32 offset, UNSIGNED32 maxLen, UNSIGNED32 *pLen) {
    if (offset >= size) return false;
    UNSIGNED32 len = size - offset;
    if (maxLen != 0u && maxLen < len) len = maxLen;
    *pLen = len;
    return true;
}

UNSIGNED8 numericFlag(const CO_OBJECT_DESC_T *pDesc) {
    return (pDesc->attr & CO_OD_NUMERIC) != 0u ? 1u : 0u;
}

/* Every typed application call: its family against the entry's row, then the
 * byte-oriented access of exactly the family's width. */
inline bool takes(const CO_OBJECT_DESC_T *pDesc, UNSIGNED8 family, UNSIGNED8 call) {
    return (row(pDesc->dType).api & (apiFamily | call)) == (family | call);
}

/* The description of an entry a typed call (family and call bits) may take; the default
 * getter refuses another type as a type mismatch, the others as an access error. */
RET_T typedDesc(UNSIGNED8 family, UNSIGNED8 call, UNSIGNED16 index, UNSIGNED8 subIndex,
                const CO_OBJECT_DESC_T **ppDesc) {
    const RET_T ret = coOdGetObjDescPtr(index, subIndex, ppDesc);
    if (ret != RET_OK) return ret;
    if (takes(*ppDesc, family, call)) return RET_OK;
    return call == apiDefault ? RET_SDO_DATA_TYPE_NOT_MATCH : RET_OD_ACCESS_ERROR;
}

/* The family last: each typed call passes its arguments on as they came, and adds one. */
RET_T typedGet(UNSIGNED16 index, UNSIGNED8 subIndex, void *pObj, UNSIGNED8 family) {
    const CO_OBJECT_DESC_T *pDesc = nullptr;
    const RET_T ret = typedDesc(family, apiGet, index, subIndex, &pDesc);
    if (ret != RET_OK) return ret;
    if (pObj == nullptr) return RET_INVALID_PARAMETER;
    return icoOdGetObj(pDesc, pObj, 0, kFamilyWidth[family], CO_TRUE);
}

/* value: the number in the low bytes of a word (little-endian host, see the top). */
RET_T typedPut(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED32 value, UNSIGNED8 family) {
    const CO_OBJECT_DESC_T *pDesc = nullptr;
    RET_T ret = typedDesc(family, apiPut, index, subIndex, &pDesc);
    if (ret != RET_OK) return ret;
    ret = icoOdPutObj(pDesc, &value, 0, kFamilyWidth[family], CO_TRUE);
    if (ret != RET_OK) return ret;
    return icoEventObjectChanged(pDesc);
}

RET_T defaultGet(UNSIGNED16 index, UNSIGNED8 subIndex, void *pValue, UNSIGNED8 family) {
    const CO_OBJECT_DESC_T *pDesc = nullptr;
    const RET_T ret = typedDesc(family, apiDefault, index, subIndex, &pDesc);
    if (ret != RET_OK) return ret;
    /* A dictionary without the constant table of this width has no default to give. */
    const UNSIGNED8 width = kFamilyWidth[family];
    const UNSIGNED8 *pDefault = elementAt(kConstSlot[family], pDesc->defValIdx, width);
    if (pDefault == nullptr) return RET_VALUE_NOT_AVAILABLE;
    if (pValue == nullptr) return RET_INVALID_PARAMETER;
    memcpy(pValue, pDefault, width);
    return RET_OK;
}

/* Default of a VAR or PTR number into its value; constants, strings, domains and service
 * entries are left alone. */
void resetEntry(const CO_OBJECT_DESC_T &d) {
    if ((d.attr & CO_OD_HAS_DEFAULT) == 0u) return;
    const TypeRow &r = row(d.dType);
    if (clsOf(r) != Cls::Var && clsOf(r) != Cls::Ptr) return;
    void *pValue = valueAddr(d);
    const UNSIGNED8 width = widthOf(r);
    const UNSIGNED8 *pDefault = elementAt(kConstSlot[r.api & apiFamily], d.defValIdx, width);
    if (pValue != nullptr && pDefault != nullptr) memcpy(pValue, pDefault, width);
}

void clearValueTables() {
    for (const void *&p : odTable) p = nullptr;
}

/* The lookup and the reset index the description array through odDescIdx and
 * numberOfSubs without further checks: a table whose ranges leave the array is not bound. */
bool assignRangesInside(const CO_OD_ASSIGN_T *pOdAssign, UNSIGNED16 assignCnt, UNSIGNED16 descCnt) {
    for (UNSIGNED16 i = 0; i < assignCnt; i++) {
        const UNSIGNED32 end =
            static_cast<UNSIGNED32>(pOdAssign[i].odDescIdx) + pOdAssign[i].numberOfSubs;
        if (pOdAssign[i].numberOfSubs == 0u || end > descCnt) return false;
    }
    return true;
}

/* The mapping queries for an entry of the dictionary, transmit (tx) or receive: found,
 * mappable that way, readable or writable; its numeric flag, address and length. */
__attribute__((noinline)) RET_T mapQuery(UNSIGNED16 index, UNSIGNED8 subIndex, bool tx, void **pVar,
                                         UNSIGNED8 *pLen, BOOL_T *pNumeric) {
    const CO_OBJECT_DESC_T *pDesc = nullptr;
    const RET_T ret = coOdGetObjDescPtr(index, subIndex, &pDesc);
    if (ret != RET_OK) return ret;
    const UNSIGNED16 attr = pDesc->attr;
    if ((attr & (CO_OD_PDO_MAPPABLE | (tx ? CO_OD_TPDO_MAPPABLE : CO_OD_RPDO_MAPPABLE))) == 0u)
        return RET_MAP_ERROR;
    if ((attr & (tx ? CO_OD_READABLE : CO_OD_WRITABLE)) == 0u)
        return tx ? RET_NO_READ_PERM : RET_NO_WRITE_PERM;
    /* The transmit side only reads through its address, constants included. */
    const Located at = locate(*pDesc, tx ? Want::read : Want::value);
    UNSIGNED8 *pAddr = at.pAddr;
    const UNSIGNED32 size = at.size;
    *pNumeric = numericFlag(pDesc) != 0u ? CO_TRUE : CO_FALSE;
    *pVar = pAddr;
    *pLen = static_cast<UNSIGNED8>(size);
    return RET_OK;
}

}  // namespace

/* -------------------------------------------------------------------------------------- */

void icoOdAccessVarInit(void) {
    clearValueTables();
}

void coOdInitOdPtr(const CO_OD_ASSIGN_T *pOdAssign, UNSIGNED16 assignCnt,
                   const CO_OBJECT_DESC_T *pObjDesc, UNSIGNED16 descCnt, const void *pReserved,
                   const CO_OD_DATA_VARIABLES_T *pOdVars) {
    (void)pReserved;
    clearValueTables();
    if (assignCnt != 0u && (pOdAssign == nullptr || pObjDesc == nullptr ||
                            !assignRangesInside(pOdAssign, assignCnt, descCnt))) {
        /* Unbound: every lookup answers RET_IDX_NOT_FOUND. */
        pOdAssingTable = nullptr;
        odAssignCnt = 0;
        pObjDescTable = nullptr;
        return;
    }
    pOdAssingTable = pOdAssign;
    odAssignCnt = assignCnt;
    pObjDescTable = pObjDesc;
    /* a copy of the record's pointers, checked above to be laid out as the slots */
    if (pOdVars != nullptr) memcpy(odTable, pOdVars, sizeof odTable);
    icoOdReset(CO_IDX_COMM_FIRST, CO_IDX_APPL_LAST);
}

RET_T coOdGetObjDescPtr(UNSIGNED16 index, UNSIGNED8 subIndex, const CO_OBJECT_DESC_T **ppDesc) {
    UNSIGNED16 descIdx = 0;
    const RET_T ret = odGetObjDescIdx(index, subIndex, &descIdx);
    if (ret != RET_OK) return ret;
    if (ppDesc == nullptr) return RET_INVALID_PARAMETER;
    *ppDesc = &pObjDescTable[descIdx];
    return RET_OK;
}

UNSIGNED8 icoOdGetNumberOfSubs(UNSIGNED16 index) {
    for (UNSIGNED16 i = 0; i < odAssignCnt; i++) {
        if (pOdAssingTable[i].index == index) return pOdAssingTable[i].numberOfSubs;
    }
    return 0;
}

void *coOdGetObjAddr(UNSIGNED16 index, UNSIGNED8 subIndex) {
    const CO_OBJECT_DESC_T *pDesc = nullptr;
    if (coOdGetObjDescPtr(index, subIndex, &pDesc) != RET_OK) return nullptr;
    return valueAddr(*pDesc);
}

UNSIGNED16 coOdGetObjAttribute(const CO_OBJECT_DESC_T *pDesc) {
    return pDesc != nullptr ? pDesc->attr : 0u;
}

UNSIGNED32 coOdGetObjSize(const CO_OBJECT_DESC_T *pDesc) {
    if (pDesc == nullptr) return 0;
    return sizeOf(*pDesc);
}

UNSIGNED32 icoOdGetObjSizeAddr(const CO_OBJECT_DESC_T *pDesc, BOOL_T write, UNSIGNED8 **ppAddr) {
    const Located at = locate(*pDesc, write != CO_FALSE ? Want::write : Want::read);
    *ppAddr = at.pAddr;
    return at.size;
}

/* Host values and CANopen bytes alike: this host's order is CANopen's (checked at the top; a
 * big-endian port would swap numeric values in both copies below unless internal). */
RET_T icoOdGetObj(const CO_OBJECT_DESC_T *pDesc, void *pDst, UNSIGNED32 offset, UNSIGNED32 maxLen,
                  BOOL_T internal) {
    (void)internal;
    if (pDesc == nullptr || pDst == nullptr) return RET_INVALID_PARAMETER;
    const Located at = locate(*pDesc, Want::read);
    UNSIGNED8 *pAddr = at.pAddr;
    const UNSIGNED32 size = at.size;
    if (pAddr == nullptr) return RET_VALUE_NOT_AVAILABLE;
    UNSIGNED32 len = 0;
    if (!copyLength(size, offset, maxLen, &len)) return RET_OUT_OF_MEMORY;
    copyBytes(pDst, pAddr + offset, len);
    return RET_OK;
}

RET_T icoOdPutObj(const CO_OBJECT_DESC_T *pDesc, const void *pSrc, UNSIGNED32 offset,
                  UNSIGNED32 maxLen, BOOL_T internal) {
    (void)internal;
    if (pDesc == nullptr || pSrc == nullptr) return RET_INVALID_PARAMETER;
    const Located at = locate(*pDesc, Want::write);
    UNSIGNED8 *pAddr = at.pAddr;
    const UNSIGNED32 size = at.size;
    if (pAddr == nullptr) return RET_INVALID_PARAMETER;
    UNSIGNED32 len = 0;
    if (!copyLength(size, offset, maxLen, &len)) return RET_OUT_OF_MEMORY;
    copyBytes(pAddr + offset, pSrc, len);
    return RET_OK;
}

RET_T coOdGetObj_u8(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8 *pObj) {
    return typedGet(index, subIndex, pObj, apiU8);
}
RET_T coOdGetObj_u16(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED16 *pObj) {
    return typedGet(index, subIndex, pObj, apiU16);
}
RET_T coOdGetObj_u32(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED32 *pObj) {
    return typedGet(index, subIndex, pObj, apiU32);
}
RET_T coOdGetObj_i8(UNSIGNED16 index, UNSIGNED8 subIndex, INTEGER8 *pObj) {
    return typedGet(index, subIndex, pObj, apiI8);
}
RET_T coOdGetObj_i16(UNSIGNED16 index, UNSIGNED8 subIndex, INTEGER16 *pObj) {
    return typedGet(index, subIndex, pObj, apiI16);
}
RET_T coOdGetObj_i32(UNSIGNED16 index, UNSIGNED8 subIndex, INTEGER32 *pObj) {
    return typedGet(index, subIndex, pObj, apiI32);
}
RET_T coOdGetObj_r32(UNSIGNED16 index, UNSIGNED8 subIndex, REAL32 *pObj) {
    return typedGet(index, subIndex, pObj, apiR32);
}

RET_T coOdPutObj_u8(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8 value) {
    return typedPut(index, subIndex, value, apiU8);
}
RET_T coOdPutObj_u16(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED16 value) {
    return typedPut(index, subIndex, value, apiU16);
}
RET_T coOdPutObj_u32(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED32 value) {
    return typedPut(index, subIndex, value, apiU32);
}
RET_T coOdPutObj_i8(UNSIGNED16 index, UNSIGNED8 subIndex, INTEGER8 value) {
    return typedPut(index, subIndex, static_cast<UNSIGNED32>(value), apiI8);
}
RET_T coOdPutObj_i16(UNSIGNED16 index, UNSIGNED8 subIndex, INTEGER16 value) {
    return typedPut(index, subIndex, static_cast<UNSIGNED32>(value), apiI16);
}
RET_T coOdPutObj_i32(UNSIGNED16 index, UNSIGNED8 subIndex, INTEGER32 value) {
    return typedPut(index, subIndex, static_cast<UNSIGNED32>(value), apiI32);
}
RET_T coOdPutObj_r32(UNSIGNED16 index, UNSIGNED8 subIndex, REAL32 value) {
    UNSIGNED32 bits;
    static_assert(sizeof bits == sizeof value, "REAL32 is 32 bits");
    memcpy(&bits, &value, sizeof bits);
    return typedPut(index, subIndex, bits, apiR32);
}

RET_T coOdSetCobid(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED32 cobId) {
    /* The owner sees the COB-ID invalid before the new one, as CiA 301 requires. */
    const RET_T ret = coOdPutObj_u32(index, subIndex, CO_COB_INVALID);
    if (ret != RET_OK) return ret;
    return coOdPutObj_u32(index, subIndex, cobId);
}

RET_T coOdVisStringSet(UNSIGNED16 index, UNSIGNED8 subIndex, VIS_STRING pString,
                       UNSIGNED32 length) {
    const CO_OBJECT_DESC_T *pDesc = nullptr;
    const RET_T ret = coOdGetObjDescPtr(index, subIndex, &pDesc);
    if (ret != RET_OK) return ret;
    if (pDesc->dType != CO_DTYPE_VS_PTR) return RET_SDO_DATA_TYPE_NOT_MATCH;
    if (odTable[pOdPtr_VS] == nullptr || odTable[pOdPtr_VS_Len] == nullptr) {
        return RET_VALUE_NOT_AVAILABLE;
    }
    /* both tables belong to the application and are writable */
    static_cast<VIS_STRING *>(const_cast<void *>(odTable[pOdPtr_VS]))[pDesc->tableIdx] = pString;
    static_cast<UNSIGNED32 *>(const_cast<void *>(odTable[pOdPtr_VS_Len]))[pDesc->tableIdx] = length;
    return RET_OK;
}

RET_T coOdDomainAddrSet(UNSIGNED16 index, UNSIGNED8 subIndex, CO_DOMAIN_PTR pDomain,
                        UNSIGNED32 length) {
    const CO_OBJECT_DESC_T *pDesc = nullptr;
    const RET_T ret = coOdGetObjDescPtr(index, subIndex, &pDesc);
    if (ret != RET_OK) return ret;
    if (pDesc->dType != CO_DTYPE_DOMAIN) return RET_SDO_DATA_TYPE_NOT_MATCH;
    CO_DOMAIN_PTR *pVariable =
        static_cast<CO_DOMAIN_PTR *>(pointerAt(pOdPtr_Domain, pDesc->tableIdx));
    if (pVariable == nullptr || odTable[pOdLen_Domain] == nullptr) return RET_VALUE_NOT_AVAILABLE;
    *pVariable = pDomain;
    static_cast<UNSIGNED32 *>(const_cast<void *>(odTable[pOdLen_Domain]))[pDesc->tableIdx] = length;
    return RET_OK;
}

RET_T icoOdGetObjTrMapData(UNSIGNED16 index, UNSIGNED8 subIndex, void **pVar, UNSIGNED8 *pLen,
                           BOOL_T *pNumeric) {
    if (pVar == nullptr || pLen == nullptr || pNumeric == nullptr) return RET_INVALID_PARAMETER;
    /* no dummy entries in transmit PDOs */
    if (index <= CO_IDX_DATA_TYPE_LAST) return RET_MAP_ERROR;
    return mapQuery(index, subIndex, true, pVar, pLen, pNumeric);
}

RET_T icoOdGetObjRecMapData(UNSIGNED16 index, UNSIGNED8 subIndex, void **pVar, UNSIGNED8 *pLen,
                            BOOL_T *pNumeric) {
    if (pVar == nullptr || pLen == nullptr || pNumeric == nullptr) return RET_INVALID_PARAMETER;
    if (index <= CO_IDX_DATA_TYPE_LAST) {
        /* Dummy entry: the index names a CiA 301 basic type whose bytes are skipped. */
        static constexpr UNSIGNED8 kDummyLen[8] = {0, 1, 1, 2, 4, 1, 2, 4};
        *pVar = nullptr;
        *pNumeric = CO_TRUE;
        if (index == 0u || index >= sizeof(kDummyLen)) return RET_MAP_ERROR;
        *pLen = kDummyLen[index];
        return RET_OK;
    }
    return mapQuery(index, subIndex, false, pVar, pLen, pNumeric);
}

RET_T icoOdCheckObjAttr(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED16 mask) {
    if (index <= CO_IDX_DATA_TYPE_LAST) return RET_OK;
    const CO_OBJECT_DESC_T *pDesc = nullptr;
    const RET_T ret = coOdGetObjDescPtr(index, subIndex, &pDesc);
    if (ret != RET_OK) return ret;
    return (pDesc->attr & mask) == mask ? RET_OK : RET_MAP_ERROR;
}

RET_T icoOdCheckObjLimits(const CO_OBJECT_DESC_T *pDesc, const UNSIGNED8 *pData) {
    if (pDesc == nullptr || pData == nullptr) return RET_INVALID_PARAMETER;
    const TypeRow &r = row(pDesc->dType);
    if (clsOf(r) == Cls::Service) {
        const CO_OD_LIMIT_HOOK_T check = icoOdBinding.service[r.slot].limit;
        if (check != nullptr) {
            UNSIGNED32 value = 0;
            packBytes(&value, pData, sizeof(value), 1u);
            return check(pDesc->tableIdx, pDesc->subIndex, widthOf(r), value);
        }
    }
    if ((pDesc->attr & CO_OD_HAS_LIMITS) == 0u) return RET_OK;
    /* The limit values themselves are carried but never compared. */
    return (r.api & apiLimitsRefused) != 0u ? RET_OD_ACCESS_ERROR : RET_OK;
}

RET_T icoEventObjectChanged(const CO_OBJECT_DESC_T *pDesc) {
    if (pDesc == nullptr) return RET_INVALID_PARAMETER;
    const TypeRow &r = row(pDesc->dType);
    if (clsOf(r) != Cls::Service) return RET_OK;
    const CO_OD_CHANGED_HOOK_T changed = icoOdBinding.service[r.slot].changed;
    return changed != nullptr ? changed(pDesc->tableIdx, pDesc->subIndex, widthOf(r)) : RET_OK;
}

void icoOdReset(UNSIGNED16 lowIndex, UNSIGNED16 highIndex) {
    for (UNSIGNED16 i = 0; i < odAssignCnt; i++) {
        const CO_OD_ASSIGN_T &a = pOdAssingTable[i];
        if (a.index < lowIndex || a.index > highIndex) continue;
        for (UNSIGNED16 k = 0; k < a.numberOfSubs; k++) {
            resetEntry(pObjDescTable[a.odDescIdx + k]);
        }
    }
}

RET_T coOdGetDefaultVal_u8(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8 *pValue) {
    return defaultGet(index, subIndex, pValue, apiU8);
}
RET_T coOdGetDefaultVal_u16(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED16 *pValue) {
    return defaultGet(index, subIndex, pValue, apiU16);
}
RET_T coOdGetDefaultVal_u32(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED32 *pValue) {
    return defaultGet(index, subIndex, pValue, apiU32);
}

RET_T coNumMemcpyPack(void *pDest, const void *pSrc, UNSIGNED32 size, UNSIGNED8 numeric) {
    packBytes(pDest, pSrc, size, numeric);
    return RET_OK;
}

void coNumMemcpyUnpack(void *pDest, const void *pSrc, UNSIGNED32 size, UNSIGNED8 numeric) {
    unpackBytes(pDest, pSrc, size, numeric);
}

RET_T coNumMemcpy(void *pDest, const void *pSrc, UNSIGNED32 size, UNSIGNED8 numeric) {
    (void)numeric;
    hostBytes(pDest, pSrc, size);
    return RET_OK;
}
