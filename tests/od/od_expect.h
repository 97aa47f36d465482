// Documented behaviour of the dictionary per data type, written down as data so that the
// tests compare the module against the documentation and not against itself.
#pragma once

#include <initializer_list>
#include <set>

extern "C" {
#include "co_odaccess.h"
}

namespace expect {

using TypeList = std::set<int>;

inline TypeList types(std::initializer_list<CO_DATA_TYPE_T> list) {
    TypeList s;
    for (CO_DATA_TYPE_T t : list) s.insert(t);
    return s;
}

// Size in bytes of each data type's entry in the test dictionary; strings and the domain
// report the length the dictionary holds for them (16, 3, 6 and 10 there).
constexpr UNSIGNED32 kSize[CO_DTYPE_COUNT] = {
    1,  1, 1,            // U8 VAR, CONST, PTR
    2,  2, 2,            // U16
    0,  0, 0,            // U24: declared only
    4,  4, 4,            // U32
    0,  0, 0, 0,  0, 0,  // U40, U48
    0,  0, 0,            // U64
    1,  1, 1,            // I8
    2,  2, 2,            // I16
    4,  4, 4,            // I32
    16, 3, 6, 10,        // VS_PTR, VS_CONST, OS_PTR, DOMAIN
    1,  4,               // SDO server
    1,  4,               // SDO client
    1,  2, 4,            // TPDO
    1,  2, 4,            // RPDO
    1,  4,               // TMAP
    1,  4,               // RMAP
    1,  2, 4,            // ERRCTRL
    1,  4,               // SYNC
    1,  2, 4,            // EMCY
    0,  4,               // SRD
    2,                   // NMT
    4,                   // TIME
    4,                   // STORE
    4,  4, 4,            // R32
};

// The 21 number classes with storage in the dictionary's value tables.
inline const TypeList kVar =
    types({CO_DTYPE_U8_VAR, CO_DTYPE_U16_VAR, CO_DTYPE_U32_VAR, CO_DTYPE_I8_VAR, CO_DTYPE_I16_VAR,
           CO_DTYPE_I32_VAR, CO_DTYPE_R32_VAR});
inline const TypeList kConst =
    types({CO_DTYPE_U8_CONST, CO_DTYPE_U16_CONST, CO_DTYPE_U32_CONST, CO_DTYPE_I8_CONST,
           CO_DTYPE_I16_CONST, CO_DTYPE_I32_CONST, CO_DTYPE_R32_CONST});
inline const TypeList kPtr =
    types({CO_DTYPE_U8_PTR, CO_DTYPE_U16_PTR, CO_DTYPE_U32_PTR, CO_DTYPE_I8_PTR, CO_DTYPE_I16_PTR,
           CO_DTYPE_I32_PTR, CO_DTYPE_R32_PTR});

inline bool in(const TypeList &s, int t) {
    return s.count(t) != 0;
}
inline bool isNumberWithStorage(int t) {
    return in(kVar, t) || in(kConst, t) || in(kPtr, t);
}

// Accepted types of the typed calls.
inline const TypeList kGetU8 =
    types({CO_DTYPE_U8_VAR, CO_DTYPE_U8_CONST, CO_DTYPE_U8_PTR, CO_DTYPE_U8_SDO_SERVER,
           CO_DTYPE_U8_SDO_CLIENT, CO_DTYPE_U8_TPDO, CO_DTYPE_U8_RPDO, CO_DTYPE_U8_TMAP,
           CO_DTYPE_U8_RMAP, CO_DTYPE_U8_ERRCTRL, CO_DTYPE_U8_SYNC, CO_DTYPE_U8_EMCY});
inline const TypeList kPutU8 =
    types({CO_DTYPE_U8_VAR, CO_DTYPE_U8_PTR, CO_DTYPE_U8_SDO_SERVER, CO_DTYPE_U8_SDO_CLIENT,
           CO_DTYPE_U8_TPDO, CO_DTYPE_U8_RPDO, CO_DTYPE_U8_TMAP, CO_DTYPE_U8_RMAP,
           CO_DTYPE_U8_ERRCTRL, CO_DTYPE_U8_SYNC, CO_DTYPE_U8_EMCY});
inline const TypeList kGetU16 =
    types({CO_DTYPE_U16_VAR, CO_DTYPE_U16_CONST, CO_DTYPE_U16_PTR, CO_DTYPE_U16_TPDO,
           CO_DTYPE_U16_RPDO, CO_DTYPE_U16_ERRCTRL, CO_DTYPE_U16_EMCY, CO_DTYPE_U16_NMT});
inline const TypeList kPutU16 =
    types({CO_DTYPE_U16_VAR, CO_DTYPE_U16_PTR, CO_DTYPE_U16_TPDO, CO_DTYPE_U16_RPDO,
           CO_DTYPE_U16_ERRCTRL, CO_DTYPE_U16_EMCY, CO_DTYPE_U16_NMT});
inline const TypeList kGetU32 =
    types({CO_DTYPE_U32_VAR, CO_DTYPE_U32_CONST, CO_DTYPE_U32_PTR, CO_DTYPE_U32_SDO_SERVER,
           CO_DTYPE_U32_SDO_CLIENT, CO_DTYPE_U32_TPDO, CO_DTYPE_U32_RPDO, CO_DTYPE_U32_TMAP,
           CO_DTYPE_U32_RMAP, CO_DTYPE_U32_ERRCTRL, CO_DTYPE_U32_SYNC, CO_DTYPE_U32_EMCY,
           CO_DTYPE_U32_SRD, CO_DTYPE_U32_STORE});
inline const TypeList kPutU32 =
    types({CO_DTYPE_U32_VAR, CO_DTYPE_U32_PTR, CO_DTYPE_U32_SDO_SERVER, CO_DTYPE_U32_SDO_CLIENT,
           CO_DTYPE_U32_TPDO, CO_DTYPE_U32_RPDO, CO_DTYPE_U32_TMAP, CO_DTYPE_U32_RMAP,
           CO_DTYPE_U32_ERRCTRL, CO_DTYPE_U32_SYNC, CO_DTYPE_U32_EMCY, CO_DTYPE_U32_TIME});
inline const TypeList kGetI8 = types({CO_DTYPE_I8_VAR, CO_DTYPE_I8_CONST, CO_DTYPE_I8_PTR});
inline const TypeList kPutI8 = types({CO_DTYPE_I8_VAR, CO_DTYPE_I8_PTR});
inline const TypeList kGetI16 = types({CO_DTYPE_I16_VAR, CO_DTYPE_I16_CONST, CO_DTYPE_I16_PTR});
inline const TypeList kPutI16 = types({CO_DTYPE_I16_VAR, CO_DTYPE_I16_PTR});
inline const TypeList kGetI32 = types({CO_DTYPE_I32_VAR, CO_DTYPE_I32_CONST, CO_DTYPE_I32_PTR});
inline const TypeList kPutI32 = types({CO_DTYPE_I32_VAR, CO_DTYPE_I32_PTR});
inline const TypeList kGetR32 = types({CO_DTYPE_R32_VAR, CO_DTYPE_R32_CONST, CO_DTYPE_R32_PTR});
inline const TypeList kPutR32 = types({CO_DTYPE_R32_VAR, CO_DTYPE_R32_PTR});

// Accepted types of the default getters.
inline const TypeList kDefaultU8 =
    types({CO_DTYPE_U8_VAR, CO_DTYPE_U8_CONST, CO_DTYPE_U8_PTR, CO_DTYPE_U8_SDO_CLIENT,
           CO_DTYPE_U8_TPDO, CO_DTYPE_U8_RPDO, CO_DTYPE_U8_TMAP, CO_DTYPE_U8_RMAP,
           CO_DTYPE_U8_ERRCTRL, CO_DTYPE_U8_SYNC, CO_DTYPE_U8_EMCY});
inline const TypeList kDefaultU16 =
    types({CO_DTYPE_U16_VAR, CO_DTYPE_U16_CONST, CO_DTYPE_U16_PTR, CO_DTYPE_U16_TPDO,
           CO_DTYPE_U16_RPDO, CO_DTYPE_U16_ERRCTRL, CO_DTYPE_U16_EMCY, CO_DTYPE_U16_NMT});
inline const TypeList kDefaultU32 =
    types({CO_DTYPE_U32_VAR, CO_DTYPE_U32_CONST, CO_DTYPE_U32_PTR, CO_DTYPE_U32_TPDO,
           CO_DTYPE_U32_RPDO, CO_DTYPE_U32_TMAP, CO_DTYPE_U32_RMAP, CO_DTYPE_U32_ERRCTRL,
           CO_DTYPE_U32_SYNC, CO_DTYPE_U32_EMCY, CO_DTYPE_U32_TIME});

// Limit check before a download: types that need no check, types that ask their service,
// and the types the generic check lets through with CO_OD_HAS_LIMITS; the rest is generic.
inline const TypeList kLimitNone =
    types({CO_DTYPE_U8_CONST, CO_DTYPE_U16_CONST, CO_DTYPE_U32_CONST, CO_DTYPE_R32_CONST,
           CO_DTYPE_VS_PTR, CO_DTYPE_VS_CONST, CO_DTYPE_OS_PTR, CO_DTYPE_DOMAIN,
           CO_DTYPE_U8_ERRCTRL, CO_DTYPE_U16_ERRCTRL, CO_DTYPE_U16_EMCY, CO_DTYPE_U16_NMT});
inline const TypeList kLimitService = types(
    {CO_DTYPE_U8_SDO_SERVER, CO_DTYPE_U32_SDO_SERVER, CO_DTYPE_U8_TPDO, CO_DTYPE_U16_TPDO,
     CO_DTYPE_U32_TPDO, CO_DTYPE_U8_RPDO, CO_DTYPE_U16_RPDO, CO_DTYPE_U32_RPDO, CO_DTYPE_U8_TMAP,
     CO_DTYPE_U32_TMAP, CO_DTYPE_U8_RMAP, CO_DTYPE_U32_RMAP, CO_DTYPE_U8_EMCY, CO_DTYPE_U32_EMCY});
inline const TypeList kGenericAcceptsLimits =
    types({CO_DTYPE_U8_VAR, CO_DTYPE_U8_PTR, CO_DTYPE_U16_VAR, CO_DTYPE_U16_PTR, CO_DTYPE_U32_VAR,
           CO_DTYPE_U32_PTR, CO_DTYPE_I8_VAR, CO_DTYPE_I8_CONST, CO_DTYPE_I8_PTR, CO_DTYPE_I16_VAR,
           CO_DTYPE_I16_CONST, CO_DTYPE_I16_PTR, CO_DTYPE_I32_VAR, CO_DTYPE_I32_CONST,
           CO_DTYPE_I32_PTR, CO_DTYPE_R32_VAR, CO_DTYPE_R32_PTR});

// Types whose writes are reported to a service.
inline const TypeList kChangeService =
    types({CO_DTYPE_U32_SDO_SERVER, CO_DTYPE_U8_TPDO, CO_DTYPE_U16_TPDO, CO_DTYPE_U32_TPDO,
           CO_DTYPE_U8_RPDO, CO_DTYPE_U16_RPDO, CO_DTYPE_U32_RPDO, CO_DTYPE_U8_ERRCTRL,
           CO_DTYPE_U16_ERRCTRL, CO_DTYPE_U32_ERRCTRL, CO_DTYPE_U8_EMCY, CO_DTYPE_U16_EMCY,
           CO_DTYPE_U32_EMCY});

}  // namespace expect
