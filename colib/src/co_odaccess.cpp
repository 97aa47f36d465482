// Object dictionary access: binding of the generated tables, lookup, value addresses and
// sizes, byte-oriented and typed access, limit checks, change dispatch, defaults and reset.
#include <string.h>

#include "co_odaccess.h"
#include "ico_odaccess.h"
#include "ico_emcy.h"
#include "ico_errctrl.h"
#include "ico_pdo.h"
#include "ico_sdoserver.h"

// CANopen and this host are both little-endian, so the byte-order copies below copy
// unchanged. A big-endian host would reverse the bytes of numeric values (numeric != 0) in
// coNumMemcpyPack/Unpack; the flag is carried through every caller for that.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "big-endian host: coNumMemcpyPack/Unpack must swap numeric values");

namespace {

// ---------------------------------------------------------------------------------------
// Module state: the bound tables. The generated code and the application own them.

const CO_OD_ASSIGN_T *pOdAssingTable = nullptr;
UNSIGNED16 odAssignCnt = 0;
const CO_OBJECT_DESC_T *pObjDescTable = nullptr;

const UNSIGNED8 *pOdConst_u8;
const UNSIGNED16 *pOdConst_u16;
const UNSIGNED32 *pOdConst_u32;
const REAL32 *pOdConst_r32;
UNSIGNED8 *pOdVar_u8;
UNSIGNED16 *pOdVar_u16;
UNSIGNED32 *pOdVar_u32;
REAL32 *pOdVar_r32;
const INTEGER8 *pOdConst_i8;
const INTEGER16 *pOdConst_i16;
const INTEGER32 *pOdConst_i32;
INTEGER8 *pOdVar_i8;
INTEGER16 *pOdVar_i16;
INTEGER32 *pOdVar_i32;
const UNSIGNED8 **pOdPtr_u8;
const UNSIGNED16 **pOdPtr_u16;
const UNSIGNED32 **pOdPtr_u32;
const INTEGER8 **pOdPtr_i8;
const INTEGER16 **pOdPtr_i16;
const INTEGER32 **pOdPtr_i32;
const REAL32 **pOdPtr_r32;
const VIS_STRING *pOdConst_VS;
const UNSIGNED32 *pOdConst_VS_Len;
VIS_STRING *pOdPtr_VS;
UNSIGNED32 *pOdPtr_VS_Len;
OCTET_STRING **pOdPtr_OS;
UNSIGNED32 *pOdLen_OS;
CO_DOMAIN_PTR **pOdPtr_Domain;
UNSIGNED32 *pOdLen_Domain;

// ---------------------------------------------------------------------------------------
// Per data type: storage class, number type, size and the service functions.

enum class Cls : UNSIGNED8 {
    None,            // declared-only widths: no storage
    Var,             // element of a writable value table
    Const,           // element of a constant table
    Ptr,             // application variable behind a pointer table
    VisString,       // changeable visible string
    ConstVisString,  // constant visible string
    OctetString,
    Domain,
    Service  // value held by a service module (hook may be absent: no such service)
};

enum class Num : UNSIGNED8 { None, U8, U16, U32, I8, I16, I32, R32 };

using AddrHook = void *(*)(UNSIGNED16 tableIdx, UNSIGNED8 subIndex);
using LimitFn = RET_T (*)(const CO_OBJECT_DESC_T &desc, UNSIGNED32 value32, UNSIGNED8 value8);
using ChangeFn = RET_T (*)(UNSIGNED16 tableIdx, UNSIGNED8 subIndex);

RET_T genericLimitCheck(const CO_OBJECT_DESC_T &desc, UNSIGNED32, UNSIGNED8);

// Adapters from the one limit-check shape to the services' own signatures.
RET_T sdoNode(const CO_OBJECT_DESC_T &d, UNSIGNED32, UNSIGNED8) {
    return icoSdoCheckObjLimitNode(d.tableIdx);
}
RET_T sdoCobId(const CO_OBJECT_DESC_T &d, UNSIGNED32 v32, UNSIGNED8) {
    return icoSdoCheckObjLimitCobId(d.tableIdx, d.subIndex, v32);
}
RET_T trPdoU8(const CO_OBJECT_DESC_T &d, UNSIGNED32, UNSIGNED8 v8) {
    return icoTrPdoCheckObjLimit_u8(d.tableIdx, d.subIndex, v8);
}
RET_T trPdoU16(const CO_OBJECT_DESC_T &d, UNSIGNED32, UNSIGNED8) {
    return icoTrPdoCheckObjLimit_u16(d.tableIdx, d.subIndex);
}
RET_T trPdoCobId(const CO_OBJECT_DESC_T &d, UNSIGNED32 v32, UNSIGNED8) {
    return icoTrPdoCheckObjLimitCobid(d.tableIdx, v32);
}
RET_T recPdoU8(const CO_OBJECT_DESC_T &d, UNSIGNED32, UNSIGNED8 v8) {
    return icoRecPdoCheckObjLimit_u8(d.tableIdx, d.subIndex, v8);
}
RET_T recPdoU16(const CO_OBJECT_DESC_T &d, UNSIGNED32, UNSIGNED8) {
    return icoRecPdoCheckObjLimit_u16(d.tableIdx, d.subIndex);
}
RET_T recPdoCobId(const CO_OBJECT_DESC_T &d, UNSIGNED32 v32, UNSIGNED8) {
    return icoRecPdoCheckObjLimitCobid(d.tableIdx, v32);
}
RET_T trMapTable(const CO_OBJECT_DESC_T &d, UNSIGNED32, UNSIGNED8 v8) {
    return icoTrMapCheckObjLimitMapTable(d.tableIdx, d.subIndex, v8);
}
RET_T trMapEntry(const CO_OBJECT_DESC_T &d, UNSIGNED32 v32, UNSIGNED8) {
    return icoTrMapCheckObjLimitMapEntry(d.tableIdx, v32);
}
RET_T recMapTable(const CO_OBJECT_DESC_T &d, UNSIGNED32, UNSIGNED8 v8) {
    return icoRecMapCheckObjLimitMapTable(d.tableIdx, d.subIndex, v8);
}
RET_T recMapEntry(const CO_OBJECT_DESC_T &d, UNSIGNED32 v32, UNSIGNED8) {
    return icoRecMapCheckObjLimitMapEntry(d.tableIdx, v32);
}
RET_T emcyHist(const CO_OBJECT_DESC_T &d, UNSIGNED32, UNSIGNED8 v8) {
    return icoEmcyCheckObjLimitHist(d.subIndex, v8);
}
RET_T emcyCobId(const CO_OBJECT_DESC_T &d, UNSIGNED32 v32, UNSIGNED8) {
    return icoEmcyCheckObjLimitCobid(d.tableIdx, d.subIndex, v32);
}

struct DTypeInfo {
    CO_DATA_TYPE_T type;  // the row's own data type (checked below)
    Cls cls;
    Num num;
    UNSIGNED8 width;    // size of numbers and service values; 0 = none
    AddrHook hook;      // service value address
    AddrHook readHook;  // service read address
    LimitFn limit;      // before an SDO download; null: nothing to check
    ChangeFn changed;   // after a write; null: nobody to tell
};

constexpr LimitFn GEN = genericLimitCheck;

constexpr DTypeInfo kDTypes[CO_DTYPE_COUNT] = {
    {CO_DTYPE_U8_VAR, Cls::Var, Num::U8, 1, nullptr, nullptr, GEN, nullptr},
    {CO_DTYPE_U8_CONST, Cls::Const, Num::U8, 1, nullptr, nullptr, nullptr, nullptr},
    {CO_DTYPE_U8_PTR, Cls::Ptr, Num::U8, 1, nullptr, nullptr, GEN, nullptr},
    {CO_DTYPE_U16_VAR, Cls::Var, Num::U16, 2, nullptr, nullptr, GEN, nullptr},
    {CO_DTYPE_U16_CONST, Cls::Const, Num::U16, 2, nullptr, nullptr, nullptr, nullptr},
    {CO_DTYPE_U16_PTR, Cls::Ptr, Num::U16, 2, nullptr, nullptr, GEN, nullptr},
    {CO_DTYPE_U24_VAR, Cls::None, Num::None, 0, nullptr, nullptr, GEN, nullptr},
    {CO_DTYPE_U24_CONST, Cls::None, Num::None, 0, nullptr, nullptr, GEN, nullptr},
    {CO_DTYPE_U24_PTR, Cls::None, Num::None, 0, nullptr, nullptr, GEN, nullptr},
    {CO_DTYPE_U32_VAR, Cls::Var, Num::U32, 4, nullptr, nullptr, GEN, nullptr},
    {CO_DTYPE_U32_CONST, Cls::Const, Num::U32, 4, nullptr, nullptr, nullptr, nullptr},
    {CO_DTYPE_U32_PTR, Cls::Ptr, Num::U32, 4, nullptr, nullptr, GEN, nullptr},
    {CO_DTYPE_U40_VAR, Cls::None, Num::None, 0, nullptr, nullptr, GEN, nullptr},
    {CO_DTYPE_U40_CONST, Cls::None, Num::None, 0, nullptr, nullptr, GEN, nullptr},
    {CO_DTYPE_U40_PTR, Cls::None, Num::None, 0, nullptr, nullptr, GEN, nullptr},
    {CO_DTYPE_U48_VAR, Cls::None, Num::None, 0, nullptr, nullptr, GEN, nullptr},
    {CO_DTYPE_U48_CONST, Cls::None, Num::None, 0, nullptr, nullptr, GEN, nullptr},
    {CO_DTYPE_U48_PTR, Cls::None, Num::None, 0, nullptr, nullptr, GEN, nullptr},
    {CO_DTYPE_U64_VAR, Cls::None, Num::None, 0, nullptr, nullptr, GEN, nullptr},
    {CO_DTYPE_U64_CONST, Cls::None, Num::None, 0, nullptr, nullptr, GEN, nullptr},
    {CO_DTYPE_U64_PTR, Cls::None, Num::None, 0, nullptr, nullptr, GEN, nullptr},
    {CO_DTYPE_I8_VAR, Cls::Var, Num::I8, 1, nullptr, nullptr, GEN, nullptr},
    {CO_DTYPE_I8_CONST, Cls::Const, Num::I8, 1, nullptr, nullptr, GEN, nullptr},
    {CO_DTYPE_I8_PTR, Cls::Ptr, Num::I8, 1, nullptr, nullptr, GEN, nullptr},
    {CO_DTYPE_I16_VAR, Cls::Var, Num::I16, 2, nullptr, nullptr, GEN, nullptr},
    {CO_DTYPE_I16_CONST, Cls::Const, Num::I16, 2, nullptr, nullptr, GEN, nullptr},
    {CO_DTYPE_I16_PTR, Cls::Ptr, Num::I16, 2, nullptr, nullptr, GEN, nullptr},
    {CO_DTYPE_I32_VAR, Cls::Var, Num::I32, 4, nullptr, nullptr, GEN, nullptr},
    {CO_DTYPE_I32_CONST, Cls::Const, Num::I32, 4, nullptr, nullptr, GEN, nullptr},
    {CO_DTYPE_I32_PTR, Cls::Ptr, Num::I32, 4, nullptr, nullptr, GEN, nullptr},
    {CO_DTYPE_VS_PTR, Cls::VisString, Num::None, 0, nullptr, nullptr, nullptr, nullptr},
    {CO_DTYPE_VS_CONST, Cls::ConstVisString, Num::None, 0, nullptr, nullptr, nullptr, nullptr},
    {CO_DTYPE_OS_PTR, Cls::OctetString, Num::None, 0, nullptr, nullptr, nullptr, nullptr},
    {CO_DTYPE_DOMAIN, Cls::Domain, Num::None, 0, nullptr, nullptr, nullptr, nullptr},
    {CO_DTYPE_U8_SDO_SERVER, Cls::Service, Num::None, 1, icoSdoGetObjectAddr, icoSdoGetObjectAddr,
     sdoNode, nullptr},
    {CO_DTYPE_U32_SDO_SERVER, Cls::Service, Num::None, 4, icoSdoGetObjectAddr, icoSdoGetObjectAddr,
     sdoCobId, icoSdoObjChanged},
    {CO_DTYPE_U8_SDO_CLIENT, Cls::Service, Num::None, 1, nullptr, nullptr, GEN, nullptr},
    {CO_DTYPE_U32_SDO_CLIENT, Cls::Service, Num::None, 4, nullptr, nullptr, GEN, nullptr},
    {CO_DTYPE_U8_TPDO, Cls::Service, Num::None, 1, icoTrPdoGetObjectAddr, icoTrPdoGetObjectAddr,
     trPdoU8, icoTrPdoObjChanged},
    {CO_DTYPE_U16_TPDO, Cls::Service, Num::None, 2, icoTrPdoGetObjectAddr, icoTrPdoGetObjectAddr,
     trPdoU16, icoTrPdoObjChanged},
    {CO_DTYPE_U32_TPDO, Cls::Service, Num::None, 4, icoTrPdoGetObjectAddr, icoTrPdoGetObjectAddr,
     trPdoCobId, icoTrPdoObjChanged},
    {CO_DTYPE_U8_RPDO, Cls::Service, Num::None, 1, icoRecPdoGetObjectAddr, icoRecPdoGetObjectAddr,
     recPdoU8, icoRecPdoObjChanged},
    {CO_DTYPE_U16_RPDO, Cls::Service, Num::None, 2, icoRecPdoGetObjectAddr, icoRecPdoGetObjectAddr,
     recPdoU16, icoRecPdoObjChanged},
    {CO_DTYPE_U32_RPDO, Cls::Service, Num::None, 4, icoRecPdoGetObjectAddr, icoRecPdoGetObjectAddr,
     recPdoCobId, icoRecPdoObjChanged},
    {CO_DTYPE_U8_TMAP, Cls::Service, Num::None, 1, icoTrMapGetObjectAddr, icoTrMapGetObjectAddr_R,
     trMapTable, nullptr},
    {CO_DTYPE_U32_TMAP, Cls::Service, Num::None, 4, icoTrMapGetObjectAddr, icoTrMapGetObjectAddr_R,
     trMapEntry, nullptr},
    {CO_DTYPE_U8_RMAP, Cls::Service, Num::None, 1, icoRecMapGetObjectAddr, icoRecMapGetObjectAddr_R,
     recMapTable, nullptr},
    {CO_DTYPE_U32_RMAP, Cls::Service, Num::None, 4, icoRecMapGetObjectAddr,
     icoRecMapGetObjectAddr_R, recMapEntry, nullptr},
    {CO_DTYPE_U8_ERRCTRL, Cls::Service, Num::None, 1, icoErrCtrlGetObjectAddr,
     icoErrCtrlGetObjectAddr, nullptr, icoErrCtrlObjChanged},
    {CO_DTYPE_U16_ERRCTRL, Cls::Service, Num::None, 2, icoErrCtrlGetObjectAddr,
     icoErrCtrlGetObjectAddr, nullptr, icoErrCtrlObjChanged},
    {CO_DTYPE_U32_ERRCTRL, Cls::Service, Num::None, 4, icoErrCtrlGetObjectAddr,
     icoErrCtrlGetObjectAddr, GEN, icoErrCtrlObjChanged},
    {CO_DTYPE_U8_SYNC, Cls::Service, Num::None, 1, nullptr, nullptr, GEN, nullptr},
    {CO_DTYPE_U32_SYNC, Cls::Service, Num::None, 4, nullptr, nullptr, GEN, nullptr},
    {CO_DTYPE_U8_EMCY, Cls::Service, Num::None, 1, icoEmcyGetObjectAddr, icoEmcyGetObjectAddr,
     emcyHist, icoEmcyObjChanged},
    {CO_DTYPE_U16_EMCY, Cls::Service, Num::None, 2, icoEmcyGetObjectAddr, icoEmcyGetObjectAddr,
     nullptr, icoEmcyObjChanged},
    {CO_DTYPE_U32_EMCY, Cls::Service, Num::None, 4, icoEmcyGetObjectAddr, icoEmcyGetObjectAddr,
     emcyCobId, icoEmcyObjChanged},
    {CO_DTYPE_U16_SRD, Cls::Service, Num::None, 0, nullptr, nullptr, GEN, nullptr},
    {CO_DTYPE_U32_SRD, Cls::Service, Num::None, 4, nullptr, nullptr, GEN, nullptr},
    {CO_DTYPE_U16_NMT, Cls::Service, Num::None, 2, nullptr, nullptr, nullptr, nullptr},
    {CO_DTYPE_U32_TIME, Cls::Service, Num::None, 4, nullptr, nullptr, GEN, nullptr},
    {CO_DTYPE_U32_STORE, Cls::Service, Num::None, 4, nullptr, nullptr, GEN, nullptr},
    {CO_DTYPE_R32_VAR, Cls::Var, Num::R32, 4, nullptr, nullptr, GEN, nullptr},
    {CO_DTYPE_R32_CONST, Cls::Const, Num::R32, 4, nullptr, nullptr, nullptr, nullptr},
    {CO_DTYPE_R32_PTR, Cls::Ptr, Num::R32, 4, nullptr, nullptr, GEN, nullptr},
};

constexpr bool rowsInOrder() {
    for (UNSIGNED8 t = 0; t < CO_DTYPE_COUNT; t++) {
        if (kDTypes[t].type != t) return false;
    }
    return true;
}
static_assert(rowsInOrder(), "kDTypes must be indexed by data type");

// A dType outside the enum (a faulty generator) is a type without storage; the generic
// check refuses it when it claims limits.
constexpr DTypeInfo kUnknownType = {CO_DTYPE_U24_VAR, Cls::None, Num::None, 0,
                                    nullptr,          nullptr,   GEN,       nullptr};

const DTypeInfo &info(CO_DATA_TYPE_T t) {
    const unsigned u = static_cast<unsigned>(t);
    return u < CO_DTYPE_COUNT ? kDTypes[u] : kUnknownType;
}

// ---------------------------------------------------------------------------------------
// Sets of data types as bit masks.

using TypeSet = unsigned long long;
static_assert(sizeof(TypeSet) * 8u >= CO_DTYPE_COUNT, "one bit per data type");

constexpr TypeSet set() {
    return 0;
}
template <typename... Rest>
constexpr TypeSet set(CO_DATA_TYPE_T t, Rest... rest) {
    return (1ull << t) | set(rest...);
}
constexpr bool inSet(TypeSet s, CO_DATA_TYPE_T t) {
    return static_cast<unsigned>(t) < CO_DTYPE_COUNT && ((s >> t) & 1u) != 0u;
}

// Types the generic check lets through when CO_OD_HAS_LIMITS is set.
constexpr TypeSet kLimitsAccepted =
    set(CO_DTYPE_U8_VAR, CO_DTYPE_U8_PTR, CO_DTYPE_U16_VAR, CO_DTYPE_U16_PTR, CO_DTYPE_U32_VAR,
        CO_DTYPE_U32_PTR, CO_DTYPE_I8_VAR, CO_DTYPE_I8_CONST, CO_DTYPE_I8_PTR, CO_DTYPE_I16_VAR,
        CO_DTYPE_I16_CONST, CO_DTYPE_I16_PTR, CO_DTYPE_I32_VAR, CO_DTYPE_I32_CONST,
        CO_DTYPE_I32_PTR, CO_DTYPE_R32_VAR, CO_DTYPE_R32_PTR);

RET_T genericLimitCheck(const CO_OBJECT_DESC_T &desc, UNSIGNED32, UNSIGNED8) {
    if ((desc.attr & CO_OD_HAS_LIMITS) == 0u) return RET_OK;
    // The limit values themselves are carried but never compared.
    return inSet(kLimitsAccepted, desc.dType) ? RET_OK : RET_OD_ACCESS_ERROR;
}

// Accepted types of the typed calls and the default getters.
constexpr TypeSet kGetU8 =
    set(CO_DTYPE_U8_VAR, CO_DTYPE_U8_CONST, CO_DTYPE_U8_PTR, CO_DTYPE_U8_SDO_SERVER,
        CO_DTYPE_U8_SDO_CLIENT, CO_DTYPE_U8_TPDO, CO_DTYPE_U8_RPDO, CO_DTYPE_U8_TMAP,
        CO_DTYPE_U8_RMAP, CO_DTYPE_U8_ERRCTRL, CO_DTYPE_U8_SYNC, CO_DTYPE_U8_EMCY);
constexpr TypeSet kPutU8 = kGetU8 & ~set(CO_DTYPE_U8_CONST);
constexpr TypeSet kGetU16 =
    set(CO_DTYPE_U16_VAR, CO_DTYPE_U16_CONST, CO_DTYPE_U16_PTR, CO_DTYPE_U16_TPDO,
        CO_DTYPE_U16_RPDO, CO_DTYPE_U16_ERRCTRL, CO_DTYPE_U16_EMCY, CO_DTYPE_U16_NMT);
constexpr TypeSet kPutU16 = kGetU16 & ~set(CO_DTYPE_U16_CONST);
constexpr TypeSet kGetU32 =
    set(CO_DTYPE_U32_VAR, CO_DTYPE_U32_CONST, CO_DTYPE_U32_PTR, CO_DTYPE_U32_SDO_SERVER,
        CO_DTYPE_U32_SDO_CLIENT, CO_DTYPE_U32_TPDO, CO_DTYPE_U32_RPDO, CO_DTYPE_U32_TMAP,
        CO_DTYPE_U32_RMAP, CO_DTYPE_U32_ERRCTRL, CO_DTYPE_U32_SYNC, CO_DTYPE_U32_EMCY,
        CO_DTYPE_U32_SRD, CO_DTYPE_U32_STORE);
constexpr TypeSet kPutU32 =
    set(CO_DTYPE_U32_VAR, CO_DTYPE_U32_PTR, CO_DTYPE_U32_SDO_SERVER, CO_DTYPE_U32_SDO_CLIENT,
        CO_DTYPE_U32_TPDO, CO_DTYPE_U32_RPDO, CO_DTYPE_U32_TMAP, CO_DTYPE_U32_RMAP,
        CO_DTYPE_U32_ERRCTRL, CO_DTYPE_U32_SYNC, CO_DTYPE_U32_EMCY, CO_DTYPE_U32_TIME);
constexpr TypeSet kGetI8 = set(CO_DTYPE_I8_VAR, CO_DTYPE_I8_CONST, CO_DTYPE_I8_PTR);
constexpr TypeSet kPutI8 = set(CO_DTYPE_I8_VAR, CO_DTYPE_I8_PTR);
constexpr TypeSet kGetI16 = set(CO_DTYPE_I16_VAR, CO_DTYPE_I16_CONST, CO_DTYPE_I16_PTR);
constexpr TypeSet kPutI16 = set(CO_DTYPE_I16_VAR, CO_DTYPE_I16_PTR);
constexpr TypeSet kGetI32 = set(CO_DTYPE_I32_VAR, CO_DTYPE_I32_CONST, CO_DTYPE_I32_PTR);
constexpr TypeSet kPutI32 = set(CO_DTYPE_I32_VAR, CO_DTYPE_I32_PTR);
constexpr TypeSet kGetR32 = set(CO_DTYPE_R32_VAR, CO_DTYPE_R32_CONST, CO_DTYPE_R32_PTR);
constexpr TypeSet kPutR32 = set(CO_DTYPE_R32_VAR, CO_DTYPE_R32_PTR);

// The SDO server derives its defaults from the node-id: its types are not here.
constexpr TypeSet kDefaultU8 =
    set(CO_DTYPE_U8_VAR, CO_DTYPE_U8_CONST, CO_DTYPE_U8_PTR, CO_DTYPE_U8_SDO_CLIENT,
        CO_DTYPE_U8_TPDO, CO_DTYPE_U8_RPDO, CO_DTYPE_U8_TMAP, CO_DTYPE_U8_RMAP, CO_DTYPE_U8_ERRCTRL,
        CO_DTYPE_U8_SYNC, CO_DTYPE_U8_EMCY);
constexpr TypeSet kDefaultU16 = kGetU16;
constexpr TypeSet kDefaultU32 =
    set(CO_DTYPE_U32_VAR, CO_DTYPE_U32_CONST, CO_DTYPE_U32_PTR, CO_DTYPE_U32_TPDO,
        CO_DTYPE_U32_RPDO, CO_DTYPE_U32_TMAP, CO_DTYPE_U32_RMAP, CO_DTYPE_U32_ERRCTRL,
        CO_DTYPE_U32_SYNC, CO_DTYPE_U32_EMCY, CO_DTYPE_U32_TIME);

constexpr TypeSet kConstClasses =
    set(CO_DTYPE_U8_CONST, CO_DTYPE_U16_CONST, CO_DTYPE_U32_CONST, CO_DTYPE_I8_CONST,
        CO_DTYPE_I16_CONST, CO_DTYPE_I32_CONST, CO_DTYPE_VS_CONST, CO_DTYPE_R32_CONST);

// ---------------------------------------------------------------------------------------
// Number tables by type: one place that knows the 21 typed pointers.

template <typename T>
struct NumTables {
    using type = T;
    const T *cnst;
    T *var;
    const T **ptr;
};

template <typename F>
auto withNumTables(Num n, F f) {
    switch (n) {
        case Num::U8:
            return f(NumTables<UNSIGNED8>{pOdConst_u8, pOdVar_u8, pOdPtr_u8});
        case Num::U16:
            return f(NumTables<UNSIGNED16>{pOdConst_u16, pOdVar_u16, pOdPtr_u16});
        case Num::U32:
            return f(NumTables<UNSIGNED32>{pOdConst_u32, pOdVar_u32, pOdPtr_u32});
        case Num::I8:
            return f(NumTables<INTEGER8>{pOdConst_i8, pOdVar_i8, pOdPtr_i8});
        case Num::I16:
            return f(NumTables<INTEGER16>{pOdConst_i16, pOdVar_i16, pOdPtr_i16});
        case Num::I32:
            return f(NumTables<INTEGER32>{pOdConst_i32, pOdVar_i32, pOdPtr_i32});
        case Num::R32:
            return f(NumTables<REAL32>{pOdConst_r32, pOdVar_r32, pOdPtr_r32});
        case Num::None:
            break;
    }
    return f(NumTables<UNSIGNED8>{nullptr, nullptr, nullptr});
}

// Storage of a VAR, CONST or PTR number. PTR variables belong to the application and are
// writable whatever the pointer table's constness says.
struct NumStorage {
    void *value;       // VAR element or PTR target; null for constants and absent tables
    const void *read;  // also the CONST element
    bool present;      // the table of this class and type exists
};

NumStorage numStorage(const DTypeInfo &ti, UNSIGNED16 tableIdx) {
    return withNumTables(ti.num, [&](auto t) -> NumStorage {
        using T = typename decltype(t)::type;
        switch (ti.cls) {
            case Cls::Var:
                if (t.var == nullptr) break;
                return {t.var + tableIdx, t.var + tableIdx, true};
            case Cls::Const:
                if (t.cnst == nullptr) break;
                return {nullptr, t.cnst + tableIdx, true};
            case Cls::Ptr: {
                if (t.ptr == nullptr) break;
                T *target = const_cast<T *>(t.ptr[tableIdx]);
                return {target, target, true};
            }
            default:
                break;
        }
        return {nullptr, nullptr, false};
    });
}

CO_DOMAIN_PTR *domainVariable(UNSIGNED16 tableIdx) {
    return pOdPtr_Domain != nullptr ? pOdPtr_Domain[tableIdx] : nullptr;
}

// Value address of an entry (writing paths and coOdGetObjAddr).
void *odGetObjAddr(const CO_OBJECT_DESC_T *pDesc) {
    const DTypeInfo &ti = info(pDesc->dType);
    switch (ti.cls) {
        case Cls::Var:
        case Cls::Ptr:
            return numStorage(ti, pDesc->tableIdx).value;
        case Cls::VisString:
            return pOdPtr_VS != nullptr ? pOdPtr_VS[pDesc->tableIdx] : nullptr;
        case Cls::ConstVisString:
            return pOdConst_VS != nullptr ? pOdConst_VS[pDesc->tableIdx] : nullptr;
        case Cls::OctetString:
            return pOdPtr_OS != nullptr ? pOdPtr_OS[pDesc->tableIdx] : nullptr;
        case Cls::Domain: {
            CO_DOMAIN_PTR *pVariable = domainVariable(pDesc->tableIdx);
            return pVariable != nullptr ? *pVariable : nullptr;
        }
        case Cls::Service:
            return ti.hook != nullptr ? ti.hook(pDesc->tableIdx, pDesc->subIndex) : nullptr;
        case Cls::Const:
        case Cls::None:
            break;
    }
    return nullptr;
}

// Read address of an entry (reading paths): constants and the mapping's read view.
const void *odGetObjAddr_R(const CO_OBJECT_DESC_T *pDesc) {
    const DTypeInfo &ti = info(pDesc->dType);
    switch (ti.cls) {
        case Cls::Const:
            return numStorage(ti, pDesc->tableIdx).read;
        case Cls::Service:
            return ti.readHook != nullptr ? ti.readHook(pDesc->tableIdx, pDesc->subIndex) : nullptr;
        default:
            return odGetObjAddr(pDesc);
    }
}

// Bisection over the positions low..high (unsigned 16-bit, as both arrays are indexed);
// keyAt gives the key at a position. The first match met is taken.
template <typename Key, typename KeyAt>
bool bisect(UNSIGNED16 low, UNSIGNED16 high, Key wanted, KeyAt keyAt, UNSIGNED16 *pPos) {
    bool stop = false;
    while (low <= high && !stop) {
        const UNSIGNED16 mid = static_cast<UNSIGNED16>((static_cast<UNSIGNED32>(low) + high) / 2u);
        const Key key = keyAt(mid);
        if (key == wanted) {
            *pPos = mid;
            return true;
        }
        if (wanted < key) {
            if (mid == 0u) stop = true;  // nothing below position 0
            high = static_cast<UNSIGNED16>(mid - 1u);
        } else {
            low = static_cast<UNSIGNED16>(mid + 1u);
        }
    }
    return false;
}

RET_T odGetObjDescIdx(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED16 *pDescIdx) {
    if (odAssignCnt == 0u || pOdAssingTable == nullptr || pObjDescTable == nullptr) {
        return RET_IDX_NOT_FOUND;
    }
    UNSIGNED16 assignIdx = 0;
    if (!bisect(
            UNSIGNED16{0}, static_cast<UNSIGNED16>(odAssignCnt - 1u), index,
            [](UNSIGNED16 pos) { return pOdAssingTable[pos].index; }, &assignIdx)) {
        return RET_IDX_NOT_FOUND;
    }
    const CO_OD_ASSIGN_T &a = pOdAssingTable[assignIdx];
    const UNSIGNED16 first = a.odDescIdx;
    const UNSIGNED16 last = static_cast<UNSIGNED16>(first + a.numberOfSubs - 1u);
    if (!bisect(
            first, last, subIndex, [](UNSIGNED16 pos) { return pObjDescTable[pos].subIndex; },
            pDescIdx)) {
        return RET_SUBIDX_NOT_FOUND;
    }
    return RET_OK;
}

// Bounds of a partial copy: RET_OUT_OF_MEMORY when offset is at or beyond the end.
RET_T copyLength(const CO_OBJECT_DESC_T *pDesc, UNSIGNED32 offset, UNSIGNED32 maxLen,
                 UNSIGNED32 *pLen) {
    const UNSIGNED32 size = coOdGetObjSize(pDesc);
    if (offset >= size) return RET_OUT_OF_MEMORY;
    UNSIGNED32 len = size - offset;
    if (maxLen != 0u && maxLen < len) len = maxLen;
    *pLen = len;
    return RET_OK;
}

UNSIGNED8 numericFlag(const CO_OBJECT_DESC_T *pDesc) {
    return (pDesc->attr & CO_OD_NUMERIC) != 0u ? 1u : 0u;
}

// Every typed application call: type test against its set, then the byte-oriented access
// of exactly the variable's width.
template <typename T>
RET_T typedGet(TypeSet accepted, UNSIGNED16 index, UNSIGNED8 subIndex, T *pObj) {
    const CO_OBJECT_DESC_T *pDesc = nullptr;
    const RET_T ret = coOdGetObjDescPtr(index, subIndex, &pDesc);
    if (ret != RET_OK) return ret;
    if (!inSet(accepted, pDesc->dType)) return RET_OD_ACCESS_ERROR;
    if (pObj == nullptr) return RET_INVALID_PARAMETER;
    return icoOdGetObj(pDesc, pObj, 0, sizeof(T), CO_TRUE);
}

template <typename T>
RET_T typedPut(TypeSet accepted, UNSIGNED16 index, UNSIGNED8 subIndex, T value) {
    const CO_OBJECT_DESC_T *pDesc = nullptr;
    RET_T ret = coOdGetObjDescPtr(index, subIndex, &pDesc);
    if (ret != RET_OK) return ret;
    if (!inSet(accepted, pDesc->dType)) return RET_OD_ACCESS_ERROR;
    ret = icoOdPutObj(pDesc, &value, 0, sizeof(T), CO_TRUE);
    if (ret != RET_OK) return ret;
    return icoEventObjectChanged(pDesc);
}

template <typename T>
RET_T defaultGet(TypeSet accepted, const T *pTable, UNSIGNED16 index, UNSIGNED8 subIndex,
                 T *pValue) {
    const CO_OBJECT_DESC_T *pDesc = nullptr;
    const RET_T ret = coOdGetObjDescPtr(index, subIndex, &pDesc);
    if (ret != RET_OK) return ret;
    if (!inSet(accepted, pDesc->dType)) return RET_SDO_DATA_TYPE_NOT_MATCH;
    // A dictionary without the constant table of this width has no default to give.
    if (pTable == nullptr) return RET_VALUE_NOT_AVAILABLE;
    if (pValue == nullptr) return RET_INVALID_PARAMETER;
    *pValue = pTable[pDesc->defValIdx];
    return RET_OK;
}

// Default of a VAR or PTR number into its value; constants, strings, domains and service
// entries are left alone.
void resetEntry(const CO_OBJECT_DESC_T &d) {
    const DTypeInfo &ti = info(d.dType);
    if ((d.attr & CO_OD_HAS_DEFAULT) == 0u) return;
    if (ti.cls != Cls::Var && ti.cls != Cls::Ptr) return;
    void *pValue = numStorage(ti, d.tableIdx).value;
    withNumTables(ti.num, [&](auto t) {
        if (pValue != nullptr && t.cnst != nullptr) {
            memcpy(pValue, &t.cnst[d.defValIdx], sizeof(t.cnst[0]));
        }
        return 0;
    });
}

void clearValueTables() {
    pOdConst_u8 = nullptr;
    pOdConst_u16 = nullptr;
    pOdConst_u32 = nullptr;
    pOdConst_r32 = nullptr;
    pOdVar_u8 = nullptr;
    pOdVar_u16 = nullptr;
    pOdVar_u32 = nullptr;
    pOdVar_r32 = nullptr;
    pOdConst_i8 = nullptr;
    pOdConst_i16 = nullptr;
    pOdConst_i32 = nullptr;
    pOdVar_i8 = nullptr;
    pOdVar_i16 = nullptr;
    pOdVar_i32 = nullptr;
    pOdPtr_u8 = nullptr;
    pOdPtr_u16 = nullptr;
    pOdPtr_u32 = nullptr;
    pOdPtr_i8 = nullptr;
    pOdPtr_i16 = nullptr;
    pOdPtr_i32 = nullptr;
    pOdPtr_r32 = nullptr;
    pOdConst_VS = nullptr;
    pOdConst_VS_Len = nullptr;
    pOdPtr_VS = nullptr;
    pOdPtr_VS_Len = nullptr;
    pOdPtr_OS = nullptr;
    pOdLen_OS = nullptr;
    pOdPtr_Domain = nullptr;
    pOdLen_Domain = nullptr;
}

// The lookup and the reset index the description array through odDescIdx and
// numberOfSubs without further checks: a table whose ranges leave the array is not bound.
bool assignRangesInside(const CO_OD_ASSIGN_T *pOdAssign, UNSIGNED16 assignCnt, UNSIGNED16 descCnt) {
    for (UNSIGNED16 i = 0; i < assignCnt; i++) {
        const UNSIGNED32 end =
            static_cast<UNSIGNED32>(pOdAssign[i].odDescIdx) + pOdAssign[i].numberOfSubs;
        if (pOdAssign[i].numberOfSubs == 0u || end > descCnt) return false;
    }
    return true;
}

}  // namespace

// -----------------------------------------------------------------------------------------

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
        // Unbound: every lookup answers RET_IDX_NOT_FOUND.
        pOdAssingTable = nullptr;
        odAssignCnt = 0;
        pObjDescTable = nullptr;
        return;
    }
    pOdAssingTable = pOdAssign;
    odAssignCnt = assignCnt;
    pObjDescTable = pObjDesc;
    if (pOdVars != nullptr) {
        pOdConst_u8 = pOdVars->odConst_u8;
        pOdConst_u16 = pOdVars->odConst_u16;
        pOdConst_u32 = pOdVars->odConst_u32;
        pOdConst_r32 = pOdVars->odConst_r32;
        pOdVar_u8 = pOdVars->odVar_u8;
        pOdVar_u16 = pOdVars->odVar_u16;
        pOdVar_u32 = pOdVars->odVar_u32;
        pOdVar_r32 = pOdVars->odVar_r32;
        pOdConst_i8 = pOdVars->odConst_i8;
        pOdConst_i16 = pOdVars->odConst_i16;
        pOdConst_i32 = pOdVars->odConst_i32;
        pOdVar_i8 = pOdVars->odVar_i8;
        pOdVar_i16 = pOdVars->odVar_i16;
        pOdVar_i32 = pOdVars->odVar_i32;
        pOdPtr_u8 = pOdVars->odPtr_u8;
        pOdPtr_u16 = pOdVars->odPtr_u16;
        pOdPtr_u32 = pOdVars->odPtr_u32;
        pOdPtr_i8 = pOdVars->odPtr_i8;
        pOdPtr_i16 = pOdVars->odPtr_i16;
        pOdPtr_i32 = pOdVars->odPtr_i32;
        pOdPtr_r32 = pOdVars->odPtr_r32;
        pOdConst_VS = pOdVars->odConstVisString;
        pOdConst_VS_Len = pOdVars->odConstVisStringLen;
        pOdPtr_VS = pOdVars->odVisString;
        pOdPtr_VS_Len = pOdVars->odVisStringLen;
        pOdPtr_OS = pOdVars->odOctetString;
        pOdLen_OS = pOdVars->odOctetStringLen;
        pOdPtr_Domain = pOdVars->domainPtr;
        pOdLen_Domain = pOdVars->domainLen;
    }
    icoOdReset(0x1000u, 0x9FFFu);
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
    if (pOdAssingTable == nullptr) return 0;
    for (UNSIGNED16 i = 0; i < odAssignCnt; i++) {
        if (pOdAssingTable[i].index == index) return pOdAssingTable[i].numberOfSubs;
    }
    return 0;
}

void *coOdGetObjAddr(UNSIGNED16 index, UNSIGNED8 subIndex) {
    const CO_OBJECT_DESC_T *pDesc = nullptr;
    if (coOdGetObjDescPtr(index, subIndex, &pDesc) != RET_OK) return nullptr;
    return odGetObjAddr(pDesc);
}

UNSIGNED16 coOdGetObjAttribute(const CO_OBJECT_DESC_T *pDesc) {
    return pDesc != nullptr ? pDesc->attr : 0u;
}

UNSIGNED32 coOdGetObjSize(const CO_OBJECT_DESC_T *pDesc) {
    if (pDesc == nullptr) return 0;
    const DTypeInfo &ti = info(pDesc->dType);
    const UNSIGNED16 i = pDesc->tableIdx;
    switch (ti.cls) {
        case Cls::Var:
        case Cls::Const:
        case Cls::Ptr:
            return numStorage(ti, i).present ? ti.width : 0u;
        case Cls::VisString:
            return pOdPtr_VS_Len != nullptr ? pOdPtr_VS_Len[i] : 0u;
        case Cls::ConstVisString:
            return pOdConst_VS_Len != nullptr ? pOdConst_VS_Len[i] : 0u;
        case Cls::OctetString:
            return pOdLen_OS != nullptr ? pOdLen_OS[i] : 0u;
        case Cls::Domain:
            return pOdPtr_Domain != nullptr && pOdLen_Domain != nullptr ? pOdLen_Domain[i] : 0u;
        case Cls::Service:
            return ti.width;
        case Cls::None:
            break;
    }
    return 0;
}

RET_T icoOdGetObj(const CO_OBJECT_DESC_T *pDesc, void *pDst, UNSIGNED32 offset, UNSIGNED32 maxLen,
                  BOOL_T internal) {
    if (pDesc == nullptr || pDst == nullptr) return RET_INVALID_PARAMETER;
    const void *pAddr = odGetObjAddr_R(pDesc);
    if (pAddr == nullptr) return RET_VALUE_NOT_AVAILABLE;
    UNSIGNED32 len = 0;
    const RET_T ret = copyLength(pDesc, offset, maxLen, &len);
    if (ret != RET_OK) return ret;
    const UNSIGNED8 *pSrc = static_cast<const UNSIGNED8 *>(pAddr) + offset;
    if (internal != CO_FALSE) {
        (void)coNumMemcpy(pDst, pSrc, len, numericFlag(pDesc));
    } else {
        coNumMemcpyUnpack(pDst, pSrc, len, numericFlag(pDesc));
    }
    return RET_OK;
}

RET_T icoOdPutObj(const CO_OBJECT_DESC_T *pDesc, const void *pSrc, UNSIGNED32 offset,
                  UNSIGNED32 maxLen, BOOL_T internal) {
    if (pDesc == nullptr || pSrc == nullptr) return RET_INVALID_PARAMETER;
    void *pAddr = inSet(kConstClasses, pDesc->dType) ? nullptr : odGetObjAddr(pDesc);
    if (pAddr == nullptr) return RET_INVALID_PARAMETER;
    UNSIGNED32 len = 0;
    const RET_T ret = copyLength(pDesc, offset, maxLen, &len);
    if (ret != RET_OK) return ret;
    UNSIGNED8 *pDst = static_cast<UNSIGNED8 *>(pAddr) + offset;
    if (internal != CO_FALSE) {
        (void)coNumMemcpy(pDst, pSrc, len, numericFlag(pDesc));
    } else {
        (void)coNumMemcpyPack(pDst, pSrc, len, numericFlag(pDesc));
    }
    return RET_OK;
}

RET_T coOdGetObj_u8(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8 *pObj) {
    return typedGet(kGetU8, index, subIndex, pObj);
}
RET_T coOdGetObj_u16(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED16 *pObj) {
    return typedGet(kGetU16, index, subIndex, pObj);
}
RET_T coOdGetObj_u32(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED32 *pObj) {
    return typedGet(kGetU32, index, subIndex, pObj);
}
RET_T coOdGetObj_i8(UNSIGNED16 index, UNSIGNED8 subIndex, INTEGER8 *pObj) {
    return typedGet(kGetI8, index, subIndex, pObj);
}
RET_T coOdGetObj_i16(UNSIGNED16 index, UNSIGNED8 subIndex, INTEGER16 *pObj) {
    return typedGet(kGetI16, index, subIndex, pObj);
}
RET_T coOdGetObj_i32(UNSIGNED16 index, UNSIGNED8 subIndex, INTEGER32 *pObj) {
    return typedGet(kGetI32, index, subIndex, pObj);
}
RET_T coOdGetObj_r32(UNSIGNED16 index, UNSIGNED8 subIndex, REAL32 *pObj) {
    return typedGet(kGetR32, index, subIndex, pObj);
}

RET_T coOdPutObj_u8(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8 value) {
    return typedPut(kPutU8, index, subIndex, value);
}
RET_T coOdPutObj_u16(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED16 value) {
    return typedPut(kPutU16, index, subIndex, value);
}
RET_T coOdPutObj_u32(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED32 value) {
    return typedPut(kPutU32, index, subIndex, value);
}
RET_T coOdPutObj_i8(UNSIGNED16 index, UNSIGNED8 subIndex, INTEGER8 value) {
    return typedPut(kPutI8, index, subIndex, value);
}
RET_T coOdPutObj_i16(UNSIGNED16 index, UNSIGNED8 subIndex, INTEGER16 value) {
    return typedPut(kPutI16, index, subIndex, value);
}
RET_T coOdPutObj_i32(UNSIGNED16 index, UNSIGNED8 subIndex, INTEGER32 value) {
    return typedPut(kPutI32, index, subIndex, value);
}
RET_T coOdPutObj_r32(UNSIGNED16 index, UNSIGNED8 subIndex, REAL32 value) {
    return typedPut(kPutR32, index, subIndex, value);
}

RET_T coOdSetCobid(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED32 cobId) {
    // The owner sees the COB-ID invalid before the new one, as CiA 301 requires.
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
    if (pOdPtr_VS == nullptr || pOdPtr_VS_Len == nullptr) return RET_VALUE_NOT_AVAILABLE;
    pOdPtr_VS[pDesc->tableIdx] = pString;
    pOdPtr_VS_Len[pDesc->tableIdx] = length;
    return RET_OK;
}

RET_T coOdDomainAddrSet(UNSIGNED16 index, UNSIGNED8 subIndex, CO_DOMAIN_PTR pDomain,
                        UNSIGNED32 length) {
    const CO_OBJECT_DESC_T *pDesc = nullptr;
    const RET_T ret = coOdGetObjDescPtr(index, subIndex, &pDesc);
    if (ret != RET_OK) return ret;
    if (pDesc->dType != CO_DTYPE_DOMAIN) return RET_SDO_DATA_TYPE_NOT_MATCH;
    CO_DOMAIN_PTR *pVariable = domainVariable(pDesc->tableIdx);
    if (pVariable == nullptr || pOdLen_Domain == nullptr) return RET_VALUE_NOT_AVAILABLE;
    *pVariable = pDomain;
    pOdLen_Domain[pDesc->tableIdx] = length;
    return RET_OK;
}

RET_T icoOdGetObjTrMapData(UNSIGNED16 index, UNSIGNED8 subIndex, void **pVar, UNSIGNED8 *pLen,
                           BOOL_T *pNumeric) {
    if (pVar == nullptr || pLen == nullptr || pNumeric == nullptr) return RET_INVALID_PARAMETER;
    if (index <= 0x1Fu) return RET_MAP_ERROR;  // no dummy entries in transmit PDOs
    const CO_OBJECT_DESC_T *pDesc = nullptr;
    const RET_T ret = coOdGetObjDescPtr(index, subIndex, &pDesc);
    if (ret != RET_OK) return ret;
    if ((pDesc->attr & (CO_OD_PDO_MAPPABLE | CO_OD_TPDO_MAPPABLE)) == 0u) return RET_MAP_ERROR;
    if ((pDesc->attr & CO_OD_READABLE) == 0u) return RET_NO_READ_PERM;
    *pNumeric = numericFlag(pDesc) != 0u ? CO_TRUE : CO_FALSE;
    // The transmit side only reads through this address, constants included.
    *pVar = const_cast<void *>(odGetObjAddr_R(pDesc));
    *pLen = static_cast<UNSIGNED8>(coOdGetObjSize(pDesc));
    return RET_OK;
}

RET_T icoOdGetObjRecMapData(UNSIGNED16 index, UNSIGNED8 subIndex, void **pVar, UNSIGNED8 *pLen,
                            BOOL_T *pNumeric) {
    if (pVar == nullptr || pLen == nullptr || pNumeric == nullptr) return RET_INVALID_PARAMETER;
    if (index <= 0x1Fu) {
        // Dummy entry: the index names a CiA 301 basic type whose bytes are skipped.
        static constexpr UNSIGNED8 kDummyLen[8] = {0, 1, 1, 2, 4, 1, 2, 4};
        *pVar = nullptr;
        *pNumeric = CO_TRUE;
        if (index == 0u || index >= sizeof(kDummyLen)) return RET_MAP_ERROR;
        *pLen = kDummyLen[index];
        return RET_OK;
    }
    const CO_OBJECT_DESC_T *pDesc = nullptr;
    const RET_T ret = coOdGetObjDescPtr(index, subIndex, &pDesc);
    if (ret != RET_OK) return ret;
    if ((pDesc->attr & (CO_OD_PDO_MAPPABLE | CO_OD_RPDO_MAPPABLE)) == 0u) return RET_MAP_ERROR;
    if ((pDesc->attr & CO_OD_WRITABLE) == 0u) return RET_NO_WRITE_PERM;
    *pNumeric = numericFlag(pDesc) != 0u ? CO_TRUE : CO_FALSE;
    *pVar = odGetObjAddr(pDesc);
    *pLen = static_cast<UNSIGNED8>(coOdGetObjSize(pDesc));
    return RET_OK;
}

RET_T icoOdCheckObjAttr(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED16 mask) {
    if (index <= 0x1Fu) return RET_OK;
    const CO_OBJECT_DESC_T *pDesc = nullptr;
    const RET_T ret = coOdGetObjDescPtr(index, subIndex, &pDesc);
    if (ret != RET_OK) return ret;
    return (pDesc->attr & mask) == mask ? RET_OK : RET_MAP_ERROR;
}

RET_T icoOdCheckObjLimits(const CO_OBJECT_DESC_T *pDesc, const UNSIGNED8 *pData) {
    if (pDesc == nullptr || pData == nullptr) return RET_INVALID_PARAMETER;
    UNSIGNED32 value32 = 0;
    (void)coNumMemcpyPack(&value32, pData, sizeof(value32), 1u);
    const LimitFn check = info(pDesc->dType).limit;
    return check != nullptr ? check(*pDesc, value32, pData[0]) : RET_OK;
}

RET_T icoEventObjectChanged(const CO_OBJECT_DESC_T *pDesc) {
    if (pDesc == nullptr) return RET_INVALID_PARAMETER;
    const ChangeFn changed = info(pDesc->dType).changed;
    return changed != nullptr ? changed(pDesc->tableIdx, pDesc->subIndex) : RET_OK;
}

void icoOdReset(UNSIGNED16 lowIndex, UNSIGNED16 highIndex) {
    if (pOdAssingTable == nullptr || pObjDescTable == nullptr) return;
    for (UNSIGNED16 i = 0; i < odAssignCnt; i++) {
        const CO_OD_ASSIGN_T &a = pOdAssingTable[i];
        if (a.index < lowIndex || a.index > highIndex) continue;
        for (UNSIGNED16 k = 0; k < a.numberOfSubs; k++) {
            resetEntry(pObjDescTable[a.odDescIdx + k]);
        }
    }
}

RET_T coOdGetDefaultVal_u8(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED8 *pValue) {
    return defaultGet(kDefaultU8, pOdConst_u8, index, subIndex, pValue);
}
RET_T coOdGetDefaultVal_u16(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED16 *pValue) {
    return defaultGet(kDefaultU16, pOdConst_u16, index, subIndex, pValue);
}
RET_T coOdGetDefaultVal_u32(UNSIGNED16 index, UNSIGNED8 subIndex, UNSIGNED32 *pValue) {
    return defaultGet(kDefaultU32, pOdConst_u32, index, subIndex, pValue);
}

RET_T coNumMemcpyPack(void *pDest, const void *pSrc, UNSIGNED32 size, UNSIGNED8 numeric) {
    (void)numeric;  // little-endian host: CANopen order is host order
    if (size != 0u) memcpy(pDest, pSrc, size);
    return RET_OK;
}

void coNumMemcpyUnpack(void *pDest, const void *pSrc, UNSIGNED32 size, UNSIGNED8 numeric) {
    (void)numeric;  // little-endian host: host order is CANopen order
    if (size != 0u) memcpy(pDest, pSrc, size);
}

RET_T coNumMemcpy(void *pDest, const void *pSrc, UNSIGNED32 size, UNSIGNED8 numeric) {
    (void)numeric;
    if (size != 0u) memcpy(pDest, pSrc, size);
    return RET_OK;
}
