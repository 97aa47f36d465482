/* Generated object dictionary of the tarvo-demo CiA 401 I/O device.
 *
 * The tables are constant (constexpr in gen_objdict.cpp, so their consistency is checked
 * when the dictionary is compiled, see od_check below); the value arrays od_u8, od_u16,
 * od_u32, od_vis_string and od_vis_string_len are written by the stack at run time.
 *
 * od_const_u32[0] is the vendor ID served in 0x1018 sub 1. It comes from the compile
 * definition TARVO_VENDOR_ID, which CMake sets from the cache variable of the same name
 * (default 0x00000000; configure with -DTARVO_VENDOR_ID=0x... for the maker's CiA ID). */
#ifndef GEN_OBJDICT_H
#define GEN_OBJDICT_H

#include "co_canopen.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const CO_OD_ASSIGN_T od_assign[CO_OD_ASSIGN_CNT];
extern const CO_OBJECT_DESC_T od_description[CO_OD_DESC_CNT];

extern const UNSIGNED8 od_const_u8[6];
extern const UNSIGNED16 od_const_u16[3];
extern const UNSIGNED32 od_const_u32[13];

extern UNSIGNED8 od_u8[10];
extern UNSIGNED16 od_u16[3];
extern UNSIGNED32 od_u32[4];

extern const VIS_STRING od_const_vis_string[1];
extern const UNSIGNED32 od_const_vis_string_len[1];
extern VIS_STRING od_vis_string[4];
extern UNSIGNED32 od_vis_string_len[4];

extern const CO_OD_DATA_VARIABLES_T od_data_variables;

/* Receive PDO 1 mapping, mirrors the constant mapping of 0x1600. */
extern const PDO_REC_MAP_TABLE_T mapTableRPDO1;

#ifdef __cplusplus
}

#include <cstddef>

/* Build-time consistency checks of generated tables: every property the lookup and the
 * address resolution rely on without checking at run time. */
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

}  // namespace od_check

#endif /* __cplusplus */

#endif /* GEN_OBJDICT_H */
