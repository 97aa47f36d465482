// Object dictionary and start-up of the store test device. Parameters of every area sit
// beside process data and read-only values, so that what is stored is seen to be chosen.
#include "gen_objdict.h"

namespace {

constexpr char kDeviceName[] = "tarvo store test device";

constexpr UNSIGNED16 R = CO_OD_READABLE;
constexpr UNSIGNED16 W = CO_OD_WRITABLE;
constexpr UNSIGNED16 N = CO_OD_NUMERIC;
constexpr UNSIGNED16 T = CO_OD_TPDO_MAPPABLE;
constexpr UNSIGNED16 P = CO_OD_RPDO_MAPPABLE;
constexpr UNSIGNED16 D = CO_OD_HAS_DEFAULT;
constexpr UNSIGNED16 L = CO_OD_HAS_LIMITS;
constexpr UNSIGNED16 S = CO_OD_STORE;

}  // namespace

constexpr CO_OD_ASSIGN_T od_assign[] = {
    {0x1000, 1, 0, CO_ODTYPE_VAR, 0},     {0x1001, 1, 0, CO_ODTYPE_VAR, 1},
    {0x1003, 3, 2, CO_ODTYPE_ARRAY, 2},   {0x1008, 1, 0, CO_ODTYPE_VAR, 5},
    {0x1010, 5, 4, CO_ODTYPE_ARRAY, 6},   {0x1011, 5, 4, CO_ODTYPE_ARRAY, 11},
    {0x1014, 1, 0, CO_ODTYPE_VAR, 16},    {0x1015, 1, 0, CO_ODTYPE_VAR, 17},
    {0x1017, 1, 0, CO_ODTYPE_VAR, 18},    {0x1018, 5, 4, CO_ODTYPE_STRUCT, 19},
    {0x1029, 2, 1, CO_ODTYPE_ARRAY, 24},  {0x1200, 3, 2, CO_ODTYPE_STRUCT, 26},
    {0x1400, 6, 5, CO_ODTYPE_STRUCT, 29}, {0x1600, 2, 1, CO_ODTYPE_STRUCT, 35},
    {0x1800, 6, 5, CO_ODTYPE_STRUCT, 37}, {0x1A00, 3, 2, CO_ODTYPE_STRUCT, 43},
    {0x2000, 1, 0, CO_ODTYPE_VAR, 46},    {0x2001, 1, 0, CO_ODTYPE_VAR, 47},
    {0x2002, 1, 0, CO_ODTYPE_VAR, 48},    {0x2003, 1, 0, CO_ODTYPE_VAR, 49},
    {0x2004, 1, 0, CO_ODTYPE_VAR, 50},    {0x6200, 2, 1, CO_ODTYPE_ARRAY, 51},
    {0x6202, 2, 1, CO_ODTYPE_ARRAY, 53},  {0x6500, 1, 0, CO_ODTYPE_VAR, 55},
};

// subIndex, dType, tableIdx, attr, defValIdx, limitMinIdx, limitMaxIdx
constexpr CO_OBJECT_DESC_T od_description[] = {
    /* 0x1000 device type */
    {0, CO_DTYPE_U32_CONST, 0, R | N | D, 0, 0, 0},
    /* 0x1001 error register */
    {0, CO_DTYPE_U8_EMCY, 0x1001, R | N, 0, 0, 0},
    /* 0x1003 pre-defined error field: writing 0 clears it, never stored */
    {0, CO_DTYPE_U8_EMCY, 0x1003, R | W | N | D, 0, 0, 0},
    {1, CO_DTYPE_U32_EMCY, 0x1003, R | N | D, 1, 0, 0},
    {2, CO_DTYPE_U32_EMCY, 0x1003, R | N | D, 1, 0, 0},
    /* 0x1008 manufacturer device name */
    {0, CO_DTYPE_VS_CONST, 0, R | D, 0, 0, 0},
    /* 0x1010 store parameters */
    {0, CO_DTYPE_U8_CONST, 1, R | N | D, 1, 0, 0},
    {1, CO_DTYPE_U32_STORE, 0x1010, R | W | N, 0, 0, 0},
    {2, CO_DTYPE_U32_STORE, 0x1010, R | W | N, 0, 0, 0},
    {3, CO_DTYPE_U32_STORE, 0x1010, R | W | N, 0, 0, 0},
    {4, CO_DTYPE_U32_STORE, 0x1010, R | W | N, 0, 0, 0},
    /* 0x1011 restore default parameters */
    {0, CO_DTYPE_U8_CONST, 1, R | N | D, 1, 0, 0},
    {1, CO_DTYPE_U32_STORE, 0x1011, R | W | N, 0, 0, 0},
    {2, CO_DTYPE_U32_STORE, 0x1011, R | W | N, 0, 0, 0},
    {3, CO_DTYPE_U32_STORE, 0x1011, R | W | N, 0, 0, 0},
    {4, CO_DTYPE_U32_STORE, 0x1011, R | W | N, 0, 0, 0},
    /* 0x1014 COB-ID EMCY */
    {0, CO_DTYPE_U32_EMCY, 0x1014, R | N | D, 5, 0, 0},
    /* 0x1015 inhibit time EMCY */
    {0, CO_DTYPE_U16_EMCY, 0x1015, R | W | N | D, 1, 0, 0},
    /* 0x1017 producer heartbeat time */
    {0, CO_DTYPE_U16_ERRCTRL, 0x1017, R | W | N | D, 0, 0, 0},
    /* 0x1018 identity */
    {0, CO_DTYPE_U8_CONST, 1, R | N | D, 1, 0, 0},
    {1, CO_DTYPE_U32_CONST, 1, R | N | D, 1, 0, 0},
    {2, CO_DTYPE_U32_CONST, 2, R | N | D, 2, 0, 0},
    {3, CO_DTYPE_U32_CONST, 3, R | N | D, 3, 0, 0},
    {4, CO_DTYPE_U32_CONST, 4, R | N | D, 4, 0, 0},
    /* 0x1029 error behaviour */
    {0, CO_DTYPE_U8_CONST, 5, R | N | D, 5, 0, 0},
    {1, CO_DTYPE_U8_ERRCTRL, 0x1029, R | W | N | D, 0, 0, 0},
    /* 0x1200 SDO server 1 */
    {0, CO_DTYPE_U8_CONST, 2, R | N | D, 2, 0, 0},
    {1, CO_DTYPE_U32_SDO_SERVER, 1, R | N | D, 6, 0, 0},
    {2, CO_DTYPE_U32_SDO_SERVER, 1, R | N | D, 7, 0, 0},
    /* 0x1400 receive PDO 1 communication */
    {0, CO_DTYPE_U8_CONST, 3, R | N | D | L, 3, 0, 0},
    {1, CO_DTYPE_U32_RPDO, 1, R | W | N | D | L, 8, 0, 0},
    {2, CO_DTYPE_U8_RPDO, 1, R | W | N | D, 4, 0, 0},
    {3, CO_DTYPE_U16_RPDO, 1, R | W | N | D, 1, 0, 0},
    {4, CO_DTYPE_U8_RPDO, 1, R | W | N, 0, 0, 0},
    {5, CO_DTYPE_U16_RPDO, 1, R | W | N | D, 1, 0, 0},
    /* 0x1600 receive PDO 1 mapping (constant) */
    {0, CO_DTYPE_U8_CONST, 5, R | N | D, 5, 0, 0},
    {1, CO_DTYPE_U32_CONST, 10, R | N | D, 10, 0, 0},
    /* 0x1800 transmit PDO 1 communication */
    {0, CO_DTYPE_U8_CONST, 3, R | N | D | L, 3, 0, 0},
    {1, CO_DTYPE_U32_TPDO, 1, R | W | N | D | L, 9, 0, 0},
    {2, CO_DTYPE_U8_TPDO, 1, R | W | N | D, 4, 0, 0},
    {3, CO_DTYPE_U16_TPDO, 1, R | W | N | D, 1, 0, 0},
    {4, CO_DTYPE_U8_TPDO, 1, R | W | N | D, 0, 0, 0},
    {5, CO_DTYPE_U16_TPDO, 1, R | W | N | D, 1, 0, 0},
    /* 0x1A00 transmit PDO 1 mapping */
    {0, CO_DTYPE_U8_TMAP, 1, R | W | N | D, 6, 0, 0},
    {1, CO_DTYPE_U32_TMAP, 1, R | W | N | D, 11, 0, 0},
    {2, CO_DTYPE_U32_TMAP, 1, R | W | N | D, 12, 0, 0},
    /* 0x2000 manufacturer parameter */
    {0, CO_DTYPE_U32_VAR, 0, R | W | N | D, 13, 0, 0},
    /* 0x2001 device label */
    {0, CO_DTYPE_VS_PTR, 0, R | W, 0, 0, 0},
    /* 0x2002 cycle counter: read-only process value */
    {0, CO_DTYPE_U16_VAR, 0, R | N | T | D, 1, 0, 0},
    /* 0x2003 process value, writable and mappable: not a parameter */
    {0, CO_DTYPE_U8_VAR, 0, R | W | N | T | D, 7, 0, 0},
    /* 0x2004 mappable, but marked as a parameter */
    {0, CO_DTYPE_U8_VAR, 1, R | W | N | T | D | S, 7, 0, 0},
    /* 0x6200 write output 8-bit: process data */
    {0, CO_DTYPE_U8_CONST, 5, R | N | D, 5, 0, 0},
    {1, CO_DTYPE_U8_VAR, 2, R | W | N | T | P | D, 0, 0, 0},
    /* 0x6202 change polarity output 8-bit: a parameter */
    {0, CO_DTYPE_U8_CONST, 5, R | N | D, 5, 0, 0},
    {1, CO_DTYPE_U8_VAR, 3, R | W | N | D, 0, 0, 0},
    /* 0x6500 set point (an application variable) */
    {0, CO_DTYPE_I32_PTR, 0, R | W | N | D, 0, 0, 0},
};

namespace {

// The lookup relies on ascending indexes whose records tile the description array in order.
constexpr bool tablesConsistent() {
    UNSIGNED16 next = 0;
    for (UNSIGNED16 i = 0; i < CO_OD_ASSIGN_CNT; i++) {
        const CO_OD_ASSIGN_T &a = od_assign[i];
        if ((i > 0 && a.index <= od_assign[i - 1].index) || a.odDescIdx != next) return false;
        for (UNSIGNED16 k = 1; k < a.numberOfSubs; k++) {
            if (od_description[next + k].subIndex <= od_description[next + k - 1].subIndex)
                return false;
        }
        next = static_cast<UNSIGNED16>(next + a.numberOfSubs);
        if (od_description[next - 1].subIndex != a.highestSub) return false;
    }
    return next == CO_OD_DESC_CNT;
}
static_assert(sizeof od_assign / sizeof od_assign[0] == CO_OD_ASSIGN_CNT, "CO_OD_ASSIGN_CNT");
static_assert(sizeof od_description / sizeof od_description[0] == CO_OD_DESC_CNT, "CO_OD_DESC_CNT");
static_assert(tablesConsistent(), "od_assign and od_description do not match");

}  // namespace

namespace {

constexpr UNSIGNED8 od_const_u8[] = {0, 4, 2, 5, 254, 1, 2, 7};
constexpr UNSIGNED16 od_const_u16[] = {1000, 0};
constexpr UNSIGNED32 od_const_u32[] = {
    0x00000000, /* 0 device type: no profile */
    0x00000000, /* 1 vendor ID */
    0x53544F52, /* 2 product code */
    0x00000001, /* 3 revision */
    0x00000000, /* 4 serial number */
    0x80,       /* 5 EMCY */
    0x600,      /* 6 SDO request */
    0x580,      /* 7 SDO response */
    0x200,      /* 8 RPDO 1 */
    0x180,      /* 9 TPDO 1 */
    0x62000108, /* 10 RPDO 1: 0x6200 sub 1 */
    0x20020010, /* 11 TPDO 1: 0x2002 */
    0x20030008, /* 12 TPDO 1: 0x2003 */
    0x11223344, /* 13 0x2000 default */
};
constexpr INTEGER32 od_const_i32[] = {-5};

const INTEGER32 *od_ptr_i32[] = {&setPoint};

constexpr VIS_STRING od_const_vis_string[] = {const_cast<char *>(kDeviceName)};
constexpr UNSIGNED32 od_const_vis_string_len[] = {sizeof(kDeviceName) - 1u};
VIS_STRING od_vis_string[] = {deviceLabel};
UNSIGNED32 od_vis_string_len[] = {sizeof(deviceLabel)};

constexpr CO_SERVICE_INIT_VAL_T kServiceInitVals = {
    {CO_OD_ASSIGN_CNT},  {CO_COB_CNT},        {CO_TR_PDO_CNT},   {CO_REC_PDO_CNT},
    {CO_SDO_SERVER_CNT}, {CO_SDO_CLIENT_CNT}, {CO_ERR_CTRL_CNT}, {CO_EMCY_ERRHIST_CNT},
    {CO_EMCY_CONS_CNT},  {CO_NODE_ID},        {nullptr},
};

constexpr UNSIGNED16 kHeartbeatTime = 1000;
constexpr UNSIGNED8 kPdoTransType = 254;

}  // namespace

UNSIGNED8 od_u8[4] = {};
UNSIGNED16 od_u16[1] = {};
UNSIGNED32 od_u32[1] = {};
char deviceLabel[16] = "unnamed";
INTEGER32 setPoint = 0;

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
    od_const_i32,
    nullptr, /* odVar_i8 */
    nullptr, /* odVar_i16 */
    nullptr, /* odVar_i32 */
    nullptr, /* odPtr_u8 */
    nullptr, /* odPtr_u16 */
    nullptr, /* odPtr_u32 */
    nullptr, /* odPtr_i8 */
    nullptr, /* odPtr_i16 */
    od_ptr_i32,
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
    1,
    {
        {&od_u8[2], 1, CO_TRUE, 0x62000108},
    },
};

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
    ret = coPdoTransmitInit(1, kPdoTransType, 0, 0, 0, nullptr);
    if (ret != RET_OK) return ret;
    ret = coPdoReceiveInit(1, kPdoTransType, 0, 0, &mapTableRPDO1);
    if (ret != RET_OK) return ret;
    ret = coStoreInit(od_assign, CO_OD_ASSIGN_CNT, od_description);
    if (ret != RET_OK) return ret;

    // The store service loads the stored parameters itself.
    if (pLoadFunction != nullptr) return RET_INVALID_PARAMETER;
    return coNmtInit(0);
}
