// Generated object dictionary and start-up of the tarvo-demo CiA 401 I/O device.
#include "gen_objdict.h"

#include "application.h"

// Vendor ID of 0x1018 sub 1, set by CMake (cache variable TARVO_VENDOR_ID); the fallback
// keeps a build outside CMake at the same default.
#ifndef TARVO_VENDOR_ID
#define TARVO_VENDOR_ID 0x00000000
#endif

namespace {
constexpr unsigned long long kVendorId = TARVO_VENDOR_ID;
static_assert(kVendorId <= 0xFFFFFFFFull, "TARVO_VENDOR_ID must fit in 32 bits");

constexpr char kDeviceName[] = "Linux CANopen slave with 401 profile";

constexpr UNSIGNED16 R = CO_OD_READABLE;
constexpr UNSIGNED16 W = CO_OD_WRITABLE;
constexpr UNSIGNED16 N = CO_OD_NUMERIC;
constexpr UNSIGNED16 T = CO_OD_TPDO_MAPPABLE;
constexpr UNSIGNED16 P = CO_OD_RPDO_MAPPABLE;
constexpr UNSIGNED16 D = CO_OD_HAS_DEFAULT;
constexpr UNSIGNED16 L = CO_OD_HAS_LIMITS;
}  // namespace

constexpr CO_OD_ASSIGN_T od_assign[CO_OD_ASSIGN_CNT] = {
    {0x1000, 1, 0, CO_ODTYPE_VAR, 0},     {0x1001, 1, 0, CO_ODTYPE_VAR, 1},
    {0x1003, 2, 1, CO_ODTYPE_ARRAY, 2},   {0x1008, 1, 0, CO_ODTYPE_VAR, 4},
    {0x1014, 1, 0, CO_ODTYPE_VAR, 5},     {0x1015, 1, 0, CO_ODTYPE_VAR, 6},
    {0x1017, 1, 0, CO_ODTYPE_VAR, 7},     {0x1018, 5, 4, CO_ODTYPE_STRUCT, 8},
    {0x1029, 3, 2, CO_ODTYPE_ARRAY, 13},  {0x1200, 3, 2, CO_ODTYPE_STRUCT, 16},
    {0x1400, 6, 5, CO_ODTYPE_STRUCT, 19}, {0x1600, 4, 3, CO_ODTYPE_STRUCT, 25},
    {0x1800, 6, 5, CO_ODTYPE_STRUCT, 29}, {0x1A00, 3, 2, CO_ODTYPE_STRUCT, 35},
    {0x2001, 1, 0, CO_ODTYPE_VAR, 38},    {0x2002, 1, 0, CO_ODTYPE_VAR, 39},
    {0x2003, 1, 0, CO_ODTYPE_VAR, 40},    {0x2004, 1, 0, CO_ODTYPE_VAR, 41},
    {0x2100, 1, 0, CO_ODTYPE_VAR, 42},    {0x3000, 3, 2, CO_ODTYPE_ARRAY, 43},
    {0x6200, 4, 3, CO_ODTYPE_ARRAY, 46},  {0x6202, 4, 3, CO_ODTYPE_ARRAY, 50},
};

// subIndex, dType, tableIdx (value table position, service number or object index), attr,
// defValIdx, limitMinIdx, limitMaxIdx
constexpr CO_OBJECT_DESC_T od_description[CO_OD_DESC_CNT] = {
    /* 0x1000 device type */
    {0, CO_DTYPE_U32_VAR, 2, R | N | D, 10, 0, 0},
    /* 0x1001 error register */
    {0, CO_DTYPE_U8_EMCY, 0x1001, R | N, 0, 0, 0},
    /* 0x1003 pre-defined error field */
    {0, CO_DTYPE_U8_EMCY, 0x1003, R | W | N | D, 0, 0, 0},
    {1, CO_DTYPE_U32_EMCY, 0x1003, R | N | D, 1, 0, 0},
    /* 0x1008 manufacturer device name */
    {0, CO_DTYPE_VS_CONST, 0, R | D, 0, 0, 0},
    /* 0x1014 COB-ID EMCY */
    {0, CO_DTYPE_U32_EMCY, 0x1014, R | N | D, 6, 0, 0},
    /* 0x1015 inhibit time EMCY */
    {0, CO_DTYPE_U16_EMCY, 0x1015, R | W | N | D, 1, 0, 0},
    /* 0x1017 producer heartbeat time */
    {0, CO_DTYPE_U16_ERRCTRL, 0x1017, R | W | N, 0, 0, 0},
    /* 0x1018 identity */
    {0, CO_DTYPE_U8_CONST, 1, R | N | D, 1, 0, 0},
    {1, CO_DTYPE_U32_CONST, 0, R | N | D, 0, 0, 0},
    {2, CO_DTYPE_U32_CONST, 1, R | N | D, 1, 0, 0},
    {3, CO_DTYPE_U32_CONST, 1, R | N | D, 1, 0, 0},
    {4, CO_DTYPE_U32_CONST, 1, R | N | D, 1, 0, 0},
    /* 0x1029 error behaviour */
    {0, CO_DTYPE_U8_CONST, 2, R | N | D, 2, 0, 0},
    {1, CO_DTYPE_U8_ERRCTRL, 0x1029, R | W | N | D, 0, 0, 0},
    {2, CO_DTYPE_U8_VAR, 2, R | W | N, 0, 0, 0},
    /* 0x1200 SDO server 1 */
    {0, CO_DTYPE_U8_CONST, 2, R | N | D | L, 2, 0, 0},
    {1, CO_DTYPE_U32_SDO_SERVER, 1, R | N | D, 7, 0, 0},
    {2, CO_DTYPE_U32_SDO_SERVER, 1, R | N | D, 8, 0, 0},
    /* 0x1400 receive PDO 1 communication */
    {0, CO_DTYPE_U8_CONST, 4, R | N | D | L, 4, 0, 0},
    {1, CO_DTYPE_U32_RPDO, 1, R | W | N | D | L, 5, 0, 0},
    {2, CO_DTYPE_U8_RPDO, 1, R | W | N, 5, 0, 0},
    {3, CO_DTYPE_U16_RPDO, 1, R | W | N | D, 1, 0, 0},
    {4, CO_DTYPE_U8_RPDO, 1, R | W | N, 0, 0, 0},
    {5, CO_DTYPE_U16_RPDO, 1, R | W | N | D, 1, 0, 0},
    /* 0x1600 receive PDO 1 mapping (constant) */
    {0, CO_DTYPE_U8_CONST, 3, R | N | D, 3, 0, 0},
    {1, CO_DTYPE_U32_CONST, 3, R | N | D, 3, 0, 0},
    {2, CO_DTYPE_U32_CONST, 4, R | N | D, 4, 0, 0},
    {3, CO_DTYPE_U32_CONST, 11, R | N | D, 11, 0, 0},
    /* 0x1800 transmit PDO 1 communication */
    {0, CO_DTYPE_U8_CONST, 4, R | N | D | L, 4, 0, 0},
    {1, CO_DTYPE_U32_TPDO, 1, R | W | N | D | L, 9, 0, 0},
    {2, CO_DTYPE_U8_TPDO, 1, R | W | N | D, 5, 0, 0},
    {3, CO_DTYPE_U16_TPDO, 1, R | W | N | D, 1, 0, 0},
    {4, CO_DTYPE_U8_TPDO, 1, R | W | N | D, 0, 0, 0},
    {5, CO_DTYPE_U16_TPDO, 1, R | W | N | D, 0, 0, 0},
    /* 0x1A00 transmit PDO 1 mapping */
    {0, CO_DTYPE_U8_TMAP, 1, R | W | N | D, 2, 0, 0},
    {1, CO_DTYPE_U32_TMAP, 1, R | W | N | D, 2, 0, 0},
    {2, CO_DTYPE_U32_TMAP, 1, R | W | N | D, 12, 0, 0},
    /* 0x2001 kernel version */
    {0, CO_DTYPE_VS_PTR, 0, R, 0, 0, 0},
    /* 0x2002 process id */
    {0, CO_DTYPE_U32_VAR, 3, R | N | D, 1, 0, 0},
    /* 0x2003 uptime */
    {0, CO_DTYPE_VS_PTR, 2, R | D, 0, 0, 0},
    /* 0x2004 date */
    {0, CO_DTYPE_VS_PTR, 3, R | D, 0, 0, 0},
    /* 0x2100 notification */
    {0, CO_DTYPE_VS_PTR, 1, R | W | D, 0, 0, 0},
    /* 0x3000 counters */
    {0, CO_DTYPE_U8_CONST, 2, R | N | D, 2, 0, 0},
    {1, CO_DTYPE_U16_VAR, 0, R | N | T, 1, 0, 0},
    {2, CO_DTYPE_U16_VAR, 1, R | N | T, 2, 0, 0},
    /* 0x6200 write output 8-bit */
    {0, CO_DTYPE_U8_CONST, 3, R | N | D, 3, 0, 0},
    {1, CO_DTYPE_U8_VAR, 4, R | W | N | T | P | D, 0, 0, 0},
    {2, CO_DTYPE_U8_VAR, 6, R | W | N | T | P | D, 0, 0, 0},
    {3, CO_DTYPE_U8_VAR, 7, R | W | N | T | P | D, 0, 0, 0},
    /* 0x6202 change polarity output 8-bit */
    {0, CO_DTYPE_U8_CONST, 3, R | N | D, 3, 0, 0},
    {1, CO_DTYPE_U8_VAR, 5, R | W | N | T | P | D, 0, 0, 0},
    {2, CO_DTYPE_U8_VAR, 8, R | W | N | T | P | D, 0, 0, 0},
    {3, CO_DTYPE_U8_VAR, 9, R | W | N | T | P | D, 0, 0, 0},
};

constexpr UNSIGNED8 od_const_u8[6] = {0, 4, 2, 3, 5, 254};
constexpr UNSIGNED16 od_const_u16[3] = {1000, 0, 2};
constexpr UNSIGNED32 od_const_u32[13] = {
    static_cast<UNSIGNED32>(kVendorId),
    0,
    0x30000110,
    0x62000108,
    0x62000208,
    0x200,
    0x80,
    0x600,
    0x580,
    0x180,
    0x00820191,
    0x62000308,
    0x30000210,
};

UNSIGNED8 od_u8[10] = {};
UNSIGNED16 od_u16[3] = {};
UNSIGNED32 od_u32[4] = {};

// The stack never writes a constant string (writes to constant classes are refused), so
// the text stays in read-only memory behind the non-const VIS_STRING type.
constexpr VIS_STRING od_const_vis_string[1] = {const_cast<char *>(kDeviceName)};
constexpr UNSIGNED32 od_const_vis_string_len[1] = {sizeof(kDeviceName) - 1u};
VIS_STRING od_vis_string[4] = {uname, notification, uptime, date};
UNSIGNED32 od_vis_string_len[4] = {sizeof(uname), sizeof(notification), sizeof(uptime),
                                   sizeof(date)};

constexpr CO_OD_DATA_VARIABLES_T od_data_variables = {
    od_const_u8,
    od_const_u16,
    od_const_u32,
    nullptr, /* odConst_r32 */
    od_u8,
    od_u16,
    od_u32,
    nullptr, /* odVar_r32 */
    nullptr, /* odConst_i8 */
    nullptr, /* odConst_i16 */
    nullptr, /* odConst_i32 */
    nullptr, /* odVar_i8 */
    nullptr, /* odVar_i16 */
    nullptr, /* odVar_i32 */
    nullptr, /* odPtr_u8 */
    nullptr, /* odPtr_u16 */
    nullptr, /* odPtr_u32 */
    nullptr, /* odPtr_i8 */
    nullptr, /* odPtr_i16 */
    nullptr, /* odPtr_i32 */
    nullptr, /* odPtr_r32 */
    od_const_vis_string,
    od_const_vis_string_len,
    od_vis_string,
    od_vis_string_len,
    nullptr, /* odOctetString */
    nullptr, /* odOctetStringLen */
    nullptr, /* domainPtr */
    nullptr, /* domainLen */
};

constexpr PDO_REC_MAP_TABLE_T mapTableRPDO1 = {
    3,
    {
        {&od_u8[4], 1, CO_TRUE, 0x62000108},
        {&od_u8[6], 1, CO_TRUE, 0x62000208},
        {&od_u8[7], 1, CO_TRUE, 0x62000308},
    },
};

namespace {

constexpr od_check::ValueTableSizes kSizes = {
    /* const u8, u16, u32, r32, i8, i16, i32 */
    sizeof(od_const_u8) / sizeof(od_const_u8[0]),
    sizeof(od_const_u16) / sizeof(od_const_u16[0]),
    sizeof(od_const_u32) / sizeof(od_const_u32[0]),
    0,
    0,
    0,
    0,
    /* var u8, u16, u32, r32, i8, i16, i32 */
    sizeof(od_u8) / sizeof(od_u8[0]),
    sizeof(od_u16) / sizeof(od_u16[0]),
    sizeof(od_u32) / sizeof(od_u32[0]),
    0,
    0,
    0,
    0,
    /* ptr u8, u16, u32, r32, i8, i16, i32 */
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    /* const vis strings, vis strings, octet strings, domains */
    sizeof(od_const_vis_string) / sizeof(od_const_vis_string[0]),
    sizeof(od_vis_string) / sizeof(od_vis_string[0]),
    0,
    0,
};

static_assert(od_check::indexesAscending(od_assign), "od_assign: indexes not strictly ascending");
static_assert(od_check::descRangesConsecutive(od_assign, od_description),
              "od_assign: odDescIdx/numberOfSubs do not tile od_description");
static_assert(od_check::subIndexesAscending(od_assign, od_description),
              "od_description: sub-indexes not ascending or last != highestSub");
static_assert(od_check::valueIndexesInside(od_description, kSizes),
              "od_description: tableIdx or defValIdx outside its value table");

// Default of an entry as the services read it (table of its width at defValIdx).
constexpr UNSIGNED32 defaultOf(UNSIGNED16 index, UNSIGNED8 subIndex) {
    for (const CO_OD_ASSIGN_T &a : od_assign) {
        if (a.index != index) continue;
        for (UNSIGNED16 k = a.odDescIdx; k < a.odDescIdx + a.numberOfSubs; k++) {
            const CO_OBJECT_DESC_T &d = od_description[k];
            if (d.subIndex != subIndex) continue;
            switch (od_check::defaultTable(d.dType)) {
                case od_check::DefaultTable::u8:
                    return od_const_u8[d.defValIdx];
                case od_check::DefaultTable::u16:
                    return od_const_u16[d.defValIdx];
                case od_check::DefaultTable::u32:
                    return od_const_u32[d.defValIdx];
                default:
                    return 0xFFFFFFFFu;
            }
        }
    }
    return 0xFFFFFFFFu;
}

// The start-up below hands the services the defaults of their own entries.
constexpr UNSIGNED16 kHeartbeatTime = 1000;
constexpr UNSIGNED8 kPdoTransType = 254;
constexpr UNSIGNED16 kTpdoEventTime = 1000;
static_assert(defaultOf(0x1017, 0) == kHeartbeatTime, "heartbeat time");
static_assert(defaultOf(0x1800, 2) == kPdoTransType && defaultOf(0x1800, 3) == 0 &&
                  defaultOf(0x1800, 5) == kTpdoEventTime,
              "TPDO 1 defaults");
static_assert(defaultOf(0x1400, 2) == kPdoTransType && defaultOf(0x1400, 3) == 0 &&
                  defaultOf(0x1400, 5) == 0,
              "RPDO 1 defaults");

// mapTableRPDO1 mirrors 0x1600 and points at the variables of 0x6200 sub 1..3.
constexpr bool rpdoMapMatchesDictionary() {
    if (mapTableRPDO1.mapCnt != defaultOf(0x1600, 0)) return false;
    for (UNSIGNED8 i = 0; i < mapTableRPDO1.mapCnt; i++) {
        const PDO_REC_MAP_ENTRY_T &e = mapTableRPDO1.mapEntry[i];
        const UNSIGNED8 sub = static_cast<UNSIGNED8>(i + 1u);
        const CO_OBJECT_DESC_T &target = od_description[od_assign[20].odDescIdx + sub];
        if (e.val != defaultOf(0x1600, sub) || e.len * 8u != (e.val & 0xFFu) ||
            e.pVar != &od_u8[target.tableIdx] || target.subIndex != sub) {
            return false;
        }
    }
    return od_assign[20].index == 0x6200;
}
static_assert(rpdoMapMatchesDictionary(), "mapTableRPDO1 differs from 0x1600");

static_assert(sizeof(kDeviceName) - 1u == 36u, "0x1008 is 36 characters");
// Segmented downloads are staged whole: 0x2100 is the largest writable entry.
static_assert(sizeof(notification) == CO_SDO_SERVER_STAGE_SIZE, "SDO staging size is 0x2100's");

constexpr CO_SERVICE_INIT_VAL_T kServiceInitVals = {
    {CO_OD_ASSIGN_CNT},  {CO_COB_CNT},        {CO_TR_PDO_CNT},   {CO_REC_PDO_CNT},
    {CO_SDO_SERVER_CNT}, {CO_SDO_CLIENT_CNT}, {CO_ERR_CTRL_CNT}, {CO_EMCY_ERRHIST_CNT},
    {CO_EMCY_CONS_CNT},  {CO_NODE_ID},        {nullptr},
};

}  // namespace

RET_T coCanOpenStackInit(CO_EVENT_STORE_T pLoadFunction) {
    coCanOpenStackVarInit(&kServiceInitVals);
    coOdInitOdPtr(od_assign, CO_OD_ASSIGN_CNT, od_description, CO_OD_DESC_CNT, nullptr,
                  &od_data_variables);
    coTimerInit(CO_TIMER_INTERVAL);
    coLedInit();

    RET_T ret = coSdoServerInit(1);
    if (ret != RET_OK) return ret;
    ret = coErrorCtrlInit(kHeartbeatTime, 0);
    if (ret != RET_OK) return ret;
    ret = coEmcyProducerInit();
    if (ret != RET_OK) return ret;
    ret = coPdoTransmitInit(1, kPdoTransType, 0, kTpdoEventTime, 0, nullptr);
    if (ret != RET_OK) return ret;
    ret = coPdoReceiveInit(1, kPdoTransType, 0, 0, &mapTableRPDO1);
    if (ret != RET_OK) return ret;

    // Built without parameter loading; NMT then stays uninitialised (no boot-up).
    if (pLoadFunction != nullptr) return RET_INVALID_PARAMETER;
    return coNmtInit(0);
}
