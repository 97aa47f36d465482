/* Build-time consistency checks of an object dictionary's generated tables (C++ only):
 * every property the lookup and the address resolution rely on without checking at run
 * time, and the agreement of the start-up's arguments and PDO mapping tables with the
 * dictionary. Hand-made and generated dictionaries assert the same checks. */
#ifndef CO_ODCHECK_H
#define CO_ODCHECK_H

#ifdef __cplusplus

#include "co_odaccess.h"
#include "co_pdo.h"

#include <cstddef>

namespace od_check {

/* Element counts of the value tables of one dictionary; 0 = table absent. */
struct ValueTableSizes {
    std::size_t constU8, constU16, constU32, constR32, constI8, constI16, constI32;
    std::size_t varU8, varU16, varU32, varR32, varI8, varI16, varI32;
    std::size_t ptrU8, ptrU16, ptrU32, ptrR32, ptrI8, ptrI16, ptrI32;
    std::size_t constVisString, visString, octetString, domain;
};

/* Marks a data type whose tableIdx or defValIdx indexes no value table. */
constexpr std::size_t kNoTable = static_cast<std::size_t>(-1);

/* Size of the table that tableIdx of an entry of this type indexes. */
constexpr std::size_t valueTableSize(CO_DATA_TYPE_T t, const ValueTableSizes &s) {
    switch (t) {
        case CO_DTYPE_U8_VAR:
            return s.varU8;
        case CO_DTYPE_U8_CONST:
            return s.constU8;
        case CO_DTYPE_U8_PTR:
            return s.ptrU8;
        case CO_DTYPE_U16_VAR:
            return s.varU16;
        case CO_DTYPE_U16_CONST:
            return s.constU16;
        case CO_DTYPE_U16_PTR:
            return s.ptrU16;
        case CO_DTYPE_U32_VAR:
            return s.varU32;
        case CO_DTYPE_U32_CONST:
            return s.constU32;
        case CO_DTYPE_U32_PTR:
            return s.ptrU32;
        case CO_DTYPE_I8_VAR:
            return s.varI8;
        case CO_DTYPE_I8_CONST:
            return s.constI8;
        case CO_DTYPE_I8_PTR:
            return s.ptrI8;
        case CO_DTYPE_I16_VAR:
            return s.varI16;
        case CO_DTYPE_I16_CONST:
            return s.constI16;
        case CO_DTYPE_I16_PTR:
            return s.ptrI16;
        case CO_DTYPE_I32_VAR:
            return s.varI32;
        case CO_DTYPE_I32_CONST:
            return s.constI32;
        case CO_DTYPE_I32_PTR:
            return s.ptrI32;
        case CO_DTYPE_R32_VAR:
            return s.varR32;
        case CO_DTYPE_R32_CONST:
            return s.constR32;
        case CO_DTYPE_R32_PTR:
            return s.ptrR32;
        case CO_DTYPE_VS_PTR:
            return s.visString;
        case CO_DTYPE_VS_CONST:
            return s.constVisString;
        case CO_DTYPE_OS_PTR:
            return s.octetString;
        case CO_DTYPE_DOMAIN:
            return s.domain;
        default:
            return kNoTable; /* service classes: tableIdx is a service number or index */
    }
}

/* Constant table that defValIdx (and the limits) of an entry index, by width and sign. */
enum class DefaultTable { none, u8, u16, u32, r32, i8, i16, i32 };

constexpr DefaultTable defaultTable(CO_DATA_TYPE_T t) {
    switch (t) {
        case CO_DTYPE_U8_VAR:
        case CO_DTYPE_U8_CONST:
        case CO_DTYPE_U8_PTR:
        case CO_DTYPE_U8_SDO_SERVER:
        case CO_DTYPE_U8_SDO_CLIENT:
        case CO_DTYPE_U8_TPDO:
        case CO_DTYPE_U8_RPDO:
        case CO_DTYPE_U8_TMAP:
        case CO_DTYPE_U8_RMAP:
        case CO_DTYPE_U8_ERRCTRL:
        case CO_DTYPE_U8_SYNC:
        case CO_DTYPE_U8_EMCY:
            return DefaultTable::u8;
        case CO_DTYPE_U16_VAR:
        case CO_DTYPE_U16_CONST:
        case CO_DTYPE_U16_PTR:
        case CO_DTYPE_U16_TPDO:
        case CO_DTYPE_U16_RPDO:
        case CO_DTYPE_U16_ERRCTRL:
        case CO_DTYPE_U16_EMCY:
        case CO_DTYPE_U16_SRD:
        case CO_DTYPE_U16_NMT:
            return DefaultTable::u16;
        case CO_DTYPE_U32_VAR:
        case CO_DTYPE_U32_CONST:
        case CO_DTYPE_U32_PTR:
        case CO_DTYPE_U32_SDO_SERVER:
        case CO_DTYPE_U32_SDO_CLIENT:
        case CO_DTYPE_U32_TPDO:
        case CO_DTYPE_U32_RPDO:
        case CO_DTYPE_U32_TMAP:
        case CO_DTYPE_U32_RMAP:
        case CO_DTYPE_U32_ERRCTRL:
        case CO_DTYPE_U32_SYNC:
        case CO_DTYPE_U32_EMCY:
        case CO_DTYPE_U32_SRD:
        case CO_DTYPE_U32_TIME:
        case CO_DTYPE_U32_STORE:
            return DefaultTable::u32;
        case CO_DTYPE_I8_VAR:
        case CO_DTYPE_I8_CONST:
        case CO_DTYPE_I8_PTR:
            return DefaultTable::i8;
        case CO_DTYPE_I16_VAR:
        case CO_DTYPE_I16_CONST:
        case CO_DTYPE_I16_PTR:
            return DefaultTable::i16;
        case CO_DTYPE_I32_VAR:
        case CO_DTYPE_I32_CONST:
        case CO_DTYPE_I32_PTR:
            return DefaultTable::i32;
        case CO_DTYPE_R32_VAR:
        case CO_DTYPE_R32_CONST:
        case CO_DTYPE_R32_PTR:
            return DefaultTable::r32;
        default:
            return DefaultTable::none; /* strings, domains, declared-only widths */
    }
}

constexpr std::size_t defaultTableSize(CO_DATA_TYPE_T t, const ValueTableSizes &s) {
    switch (defaultTable(t)) {
        case DefaultTable::u8:
            return s.constU8;
        case DefaultTable::u16:
            return s.constU16;
        case DefaultTable::u32:
            return s.constU32;
        case DefaultTable::r32:
            return s.constR32;
        case DefaultTable::i8:
            return s.constI8;
        case DefaultTable::i16:
            return s.constI16;
        case DefaultTable::i32:
            return s.constI32;
        default:
            return kNoTable;
    }
}

/* Indexes strictly ascending (the bisection needs it; duplicates would hide records). */
template <std::size_t NA>
constexpr bool indexesAscending(const CO_OD_ASSIGN_T (&a)[NA]) {
    for (std::size_t i = 1; i < NA; i++) {
        if (a[i].index <= a[i - 1].index) return false;
    }
    return true;
}

/* Every index owns at least one record; the records of all indexes follow each other
 * without gaps or overlaps and exactly fill the description array. */
template <std::size_t NA, std::size_t ND>
constexpr bool descRangesConsecutive(const CO_OD_ASSIGN_T (&a)[NA],
                                     const CO_OBJECT_DESC_T (&)[ND]) {
    std::size_t next = 0;
    for (std::size_t i = 0; i < NA; i++) {
        if (a[i].numberOfSubs == 0 || a[i].odDescIdx != next) return false;
        next += a[i].numberOfSubs;
        if (next > ND) return false;
    }
    return next == ND;
}

/* Within each index the sub-indexes ascend strictly and the last is highestSub. */
template <std::size_t NA, std::size_t ND>
constexpr bool subIndexesAscending(const CO_OD_ASSIGN_T (&a)[NA], const CO_OBJECT_DESC_T (&d)[ND]) {
    for (std::size_t i = 0; i < NA; i++) {
        const std::size_t first = a[i].odDescIdx;
        const std::size_t end = first + a[i].numberOfSubs;
        if (a[i].numberOfSubs == 0 || end > ND) return false;
        for (std::size_t k = first + 1; k < end; k++) {
            if (d[k].subIndex <= d[k - 1].subIndex) return false;
        }
        if (d[end - 1].subIndex != a[i].highestSub) return false;
    }
    return true;
}

/* Every tableIdx inside the value table of its class; every default (and limit, where
 * CO_OD_HAS_LIMITS is set) inside the constant table of its width. */
template <std::size_t ND>
constexpr bool valueIndexesInside(const CO_OBJECT_DESC_T (&d)[ND], const ValueTableSizes &s) {
    for (std::size_t k = 0; k < ND; k++) {
        const std::size_t values = valueTableSize(d[k].dType, s);
        if (values != kNoTable && d[k].tableIdx >= values) return false;
        const std::size_t defaults = defaultTableSize(d[k].dType, s);
        if (defaults == kNoTable) continue;
        if (d[k].defValIdx >= defaults) return false;
        if ((d[k].attr & CO_OD_HAS_LIMITS) != 0u &&
            (d[k].limitMinIdx >= defaults || d[k].limitMaxIdx >= defaults)) {
            return false;
        }
    }
    return true;
}

/* The description record of (index, subIndex), nullptr when the dictionary has none. */
template <std::size_t NA, std::size_t ND>
constexpr const CO_OBJECT_DESC_T *findEntry(const CO_OD_ASSIGN_T (&a)[NA],
                                            const CO_OBJECT_DESC_T (&d)[ND], UNSIGNED16 index,
                                            UNSIGNED8 subIndex) {
    for (std::size_t i = 0; i < NA; i++) {
        if (a[i].index != index) continue;
        for (std::size_t k = a[i].odDescIdx; k < a[i].odDescIdx + a[i].numberOfSubs && k < ND;
             k++) {
            if (d[k].subIndex == subIndex) return &d[k];
        }
    }
    return nullptr;
}

/* Marks a default the services could not read (no entry, or no unsigned constant). */
constexpr unsigned long long kNoDefault = ~0ull;

/* Default of an unsigned entry as the services read it: the constant table of its width
 * at defValIdx, whatever CO_OD_HAS_DEFAULT says. */
template <std::size_t NA, std::size_t ND>
constexpr unsigned long long defaultOf(const CO_OD_ASSIGN_T (&a)[NA],
                                       const CO_OBJECT_DESC_T (&d)[ND],
                                       const CO_OD_DATA_VARIABLES_T &v, UNSIGNED16 index,
                                       UNSIGNED8 subIndex) {
    const CO_OBJECT_DESC_T *e = findEntry(a, d, index, subIndex);
    if (e == nullptr) return kNoDefault;
    switch (defaultTable(e->dType)) {
        case DefaultTable::u8:
            return v.odConst_u8 != nullptr ? v.odConst_u8[e->defValIdx] : kNoDefault;
        case DefaultTable::u16:
            return v.odConst_u16 != nullptr ? v.odConst_u16[e->defValIdx] : kNoDefault;
        case DefaultTable::u32:
            return v.odConst_u32 != nullptr ? v.odConst_u32[e->defValIdx] : kNoDefault;
        default:
            return kNoDefault;
    }
}

/* Address of a VAR or CONST number entry's value in its table; nullptr for every other
 * class (pointers, strings and services are not constant expressions to follow). */
constexpr const void *tableAddress(const CO_OBJECT_DESC_T &e, const CO_OD_DATA_VARIABLES_T &v) {
    switch (e.dType) {
        case CO_DTYPE_U8_VAR:
            return v.odVar_u8 + e.tableIdx;
        case CO_DTYPE_U16_VAR:
            return v.odVar_u16 + e.tableIdx;
        case CO_DTYPE_U32_VAR:
            return v.odVar_u32 + e.tableIdx;
        case CO_DTYPE_R32_VAR:
            return v.odVar_r32 + e.tableIdx;
        case CO_DTYPE_I8_VAR:
            return v.odVar_i8 + e.tableIdx;
        case CO_DTYPE_I16_VAR:
            return v.odVar_i16 + e.tableIdx;
        case CO_DTYPE_I32_VAR:
            return v.odVar_i32 + e.tableIdx;
        case CO_DTYPE_U8_CONST:
            return v.odConst_u8 + e.tableIdx;
        case CO_DTYPE_U16_CONST:
            return v.odConst_u16 + e.tableIdx;
        case CO_DTYPE_U32_CONST:
            return v.odConst_u32 + e.tableIdx;
        case CO_DTYPE_R32_CONST:
            return v.odConst_r32 + e.tableIdx;
        case CO_DTYPE_I8_CONST:
            return v.odConst_i8 + e.tableIdx;
        case CO_DTYPE_I16_CONST:
            return v.odConst_i16 + e.tableIdx;
        case CO_DTYPE_I32_CONST:
            return v.odConst_i32 + e.tableIdx;
        default:
            return nullptr;
    }
}

/* A prepared mapping table agrees with the defaults of its mapping object: the count of
 * sub-index 0, every entry value, a length of whole bytes that matches the entry's bit
 * length, dummy entries (indexes 1 to 7) without a variable, and for mapped VAR and CONST
 * numbers the address of the value itself. */
template <std::size_t NA, std::size_t ND>
constexpr bool mapTableMirrors(const PDO_REC_MAP_TABLE_T &t, const CO_OD_ASSIGN_T (&a)[NA],
                               const CO_OBJECT_DESC_T (&d)[ND], const CO_OD_DATA_VARIABLES_T &v,
                               UNSIGNED16 mapIndex) {
    if (t.mapCnt != defaultOf(a, d, v, mapIndex, 0) || t.mapCnt > CO_PDO_MAP_ENTRY_CNT) {
        return false;
    }
    for (UNSIGNED8 i = 0; i < t.mapCnt; i++) {
        const PDO_REC_MAP_ENTRY_T &e = t.mapEntry[i];
        if (e.val != defaultOf(a, d, v, mapIndex, static_cast<UNSIGNED8>(i + 1u))) return false;
        if (e.len == 0u || e.len * 8u != (e.val & 0xFFu)) return false;
        const UNSIGNED16 index = static_cast<UNSIGNED16>(e.val >> 16);
        if (index >= 1u && index <= 7u) {
            if (e.pVar != nullptr) return false;
            continue;
        }
        const CO_OBJECT_DESC_T *target =
            findEntry(a, d, index, static_cast<UNSIGNED8>((e.val >> 8) & 0xFFu));
        if (target == nullptr || e.pVar == nullptr) return false;
        const void *expected = tableAddress(*target, v);
        if (expected != nullptr && expected != e.pVar) return false;
    }
    return true;
}

}  // namespace od_check

#endif /* __cplusplus */

#endif /* CO_ODCHECK_H */
