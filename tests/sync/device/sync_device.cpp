// Object dictionary and start-up of the SYNC test device (see sync_device.h).
#include "sync_device.h"

namespace {

constexpr UNSIGNED16 R = CO_OD_READABLE;
constexpr UNSIGNED16 W = CO_OD_WRITABLE;
constexpr UNSIGNED16 N = CO_OD_NUMERIC;
constexpr UNSIGNED16 T = CO_OD_TPDO_MAPPABLE;
constexpr UNSIGNED16 P = CO_OD_RPDO_MAPPABLE;
constexpr UNSIGNED16 D = CO_OD_HAS_DEFAULT;

constexpr char kDeviceName[] = "tarvo SYNC test device";

// Positions in the constant tables, by what they hold.
enum : UNSIGNED16 { U8_0, U8_1, U8_2, U8_3, U8_5, U8_6 };
enum : UNSIGNED16 { U16_0 };
enum : UNSIGNED16 {
    U32_0,
    U32_SYNC_ID,
    U32_EMCY_ID,
    U32_SDO_RX,
    U32_SDO_TX,
    U32_RPDO,
    U32_TPDO,
    U32_OUTPUT,
    U32_INPUT_A,
    U32_INPUT_B,
};

constexpr UNSIGNED8 kConstU8[] = {0, 1, 2, 3, 5, 6};
constexpr UNSIGNED16 kConstU16[] = {0};
constexpr UNSIGNED32 kConstU32[] = {0,     0x80,  0x80,       0x600,      0x580,
                                    0x200, 0x180, 0x20000110, 0x20000210, 0x20000320};

// The stack never writes a constant string.
const VIS_STRING constVis[1] = {const_cast<char *>(kDeviceName)};
const UNSIGNED32 constVisLen[1] = {sizeof kDeviceName - 1u};

}  // namespace

UNSIGNED16 syncDevU16[2];
UNSIGNED32 syncDevU32[1];

namespace {

const CO_OD_ASSIGN_T kAssign[CO_OD_ASSIGN_CNT] = {
    {0x1000, 1, 0, CO_ODTYPE_VAR, 0},     {0x1001, 1, 0, CO_ODTYPE_VAR, 1},
    {0x1003, 3, 2, CO_ODTYPE_ARRAY, 2},   {0x1005, 1, 0, CO_ODTYPE_VAR, 5},
    {0x1006, 1, 0, CO_ODTYPE_VAR, 6},     {0x1007, 1, 0, CO_ODTYPE_VAR, 7},
    {0x1008, 1, 0, CO_ODTYPE_VAR, 8},     {0x1014, 1, 0, CO_ODTYPE_VAR, 9},
    {0x1015, 1, 0, CO_ODTYPE_VAR, 10},    {0x1017, 1, 0, CO_ODTYPE_VAR, 11},
    {0x1018, 2, 1, CO_ODTYPE_STRUCT, 12}, {0x1019, 1, 0, CO_ODTYPE_VAR, 14},
    {0x1200, 3, 2, CO_ODTYPE_STRUCT, 15}, {0x1400, 5, 5, CO_ODTYPE_STRUCT, 18},
    {0x1600, 2, 1, CO_ODTYPE_STRUCT, 23}, {0x1800, 6, 6, CO_ODTYPE_STRUCT, 25},
    {0x1801, 6, 6, CO_ODTYPE_STRUCT, 31}, {0x1802, 6, 6, CO_ODTYPE_STRUCT, 37},
    {0x1A00, 3, 2, CO_ODTYPE_STRUCT, 43}, {0x1A01, 3, 2, CO_ODTYPE_STRUCT, 46},
    {0x1A02, 3, 2, CO_ODTYPE_STRUCT, 49}, {0x2000, 4, 3, CO_ODTYPE_ARRAY, 52},
};

// subIndex, dType, tableIdx, attr, defValIdx, limitMinIdx, limitMaxIdx
#define TPDO_COMM(nr, type)                                        \
    {0, CO_DTYPE_U8_CONST, U8_6, R | N | D, U8_6, 0, 0},           \
        {1, CO_DTYPE_U32_TPDO, nr, R | W | N | D, U32_TPDO, 0, 0}, \
        {2, CO_DTYPE_U8_TPDO, nr, R | W | N | D, type, 0, 0},      \
        {3, CO_DTYPE_U16_TPDO, nr, R | W | N | D, U16_0, 0, 0},    \
        {5, CO_DTYPE_U16_TPDO, nr, R | W | N | D, U16_0, 0, 0}, {  \
        6, CO_DTYPE_U8_TPDO, nr, R | W | N | D, U8_0, 0, 0         \
    }
#define TPDO_MAP(nr, count, first, second)                        \
    {0, CO_DTYPE_U8_TMAP, nr, R | W | N | D, count, 0, 0},        \
        {1, CO_DTYPE_U32_TMAP, nr, R | W | N | D, first, 0, 0}, { \
        2, CO_DTYPE_U32_TMAP, nr, R | W | N | D, second, 0, 0     \
    }

const CO_OBJECT_DESC_T kDesc[CO_OD_DESC_CNT] = {
    {0, CO_DTYPE_U32_CONST, U32_0, R | N | D, U32_0, 0, 0},    // 0x1000 device type
    {0, CO_DTYPE_U8_EMCY, 0x1001, R | N, 0, 0, 0},             // 0x1001 error register
    {0, CO_DTYPE_U8_EMCY, 0x1003, R | W | N | D, U8_0, 0, 0},  // 0x1003 error history
    {1, CO_DTYPE_U32_EMCY, 0x1003, R | N | D, U32_0, 0, 0},
    {2, CO_DTYPE_U32_EMCY, 0x1003, R | N | D, U32_0, 0, 0},
    {0, CO_DTYPE_U32_SYNC, 0x1005, R | W | N | D, U32_SYNC_ID, 0, 0},  // 0x1005 COB-ID SYNC
    {0, CO_DTYPE_U32_SYNC, 0x1006, R | W | N | D, U32_0, 0, 0},        // 0x1006 cycle period
    {0, CO_DTYPE_U32_SYNC, 0x1007, R | W | N | D, U32_0, 0, 0},        // 0x1007 window
    {0, CO_DTYPE_VS_CONST, 0, R | D, 0, 0, 0},                         // 0x1008 name
    {0, CO_DTYPE_U32_EMCY, 0x1014, R | N | D, U32_EMCY_ID, 0, 0},      // 0x1014 COB-ID EMCY
    {0, CO_DTYPE_U16_EMCY, 0x1015, R | W | N | D, U16_0, 0, 0},        // 0x1015 EMCY inhibit
    {0, CO_DTYPE_U16_ERRCTRL, 0x1017, R | W | N | D, U16_0, 0, 0},     // 0x1017 heartbeat
    {0, CO_DTYPE_U8_CONST, U8_1, R | N | D, U8_1, 0, 0},               // 0x1018 identity
    {1, CO_DTYPE_U32_CONST, U32_0, R | N | D, U32_0, 0, 0},
    {0, CO_DTYPE_U8_SYNC, 0x1019, R | W | N | D, U8_0, 0, 0},  // 0x1019 counter overflow
    {0, CO_DTYPE_U8_CONST, U8_2, R | N | D, U8_2, 0, 0},       // 0x1200 SDO server
    {1, CO_DTYPE_U32_SDO_SERVER, 1, R | N | D, U32_SDO_RX, 0, 0},
    {2, CO_DTYPE_U32_SDO_SERVER, 1, R | N | D, U32_SDO_TX, 0, 0},
    {0, CO_DTYPE_U8_CONST, U8_5, R | N | D, U8_5, 0, 0},  // 0x1400 RPDO 1, type 1
    {1, CO_DTYPE_U32_RPDO, 1, R | W | N | D, U32_RPDO, 0, 0},
    {2, CO_DTYPE_U8_RPDO, 1, R | W | N | D, U8_1, 0, 0},
    {3, CO_DTYPE_U16_RPDO, 1, R | W | N | D, U16_0, 0, 0},
    {5, CO_DTYPE_U16_RPDO, 1, R | W | N | D, U16_0, 0, 0},
    {0, CO_DTYPE_U8_CONST, U8_1, R | N | D, U8_1, 0, 0},  // 0x1600 RPDO 1 mapping
    {1, CO_DTYPE_U32_CONST, U32_OUTPUT, R | N | D, U32_OUTPUT, 0, 0},
    TPDO_COMM(1, U8_1),                                   // 0x1800 TPDO 1, type 1
    TPDO_COMM(2, U8_3),                                   // 0x1801 TPDO 2, type 3
    TPDO_COMM(3, U8_0),                                   // 0x1802 TPDO 3, type 0
    TPDO_MAP(1, U8_2, U32_INPUT_A, U32_OUTPUT),           // 0x1A00
    TPDO_MAP(2, U8_1, U32_INPUT_B, U32_0),                // 0x1A01
    TPDO_MAP(3, U8_1, U32_INPUT_A, U32_0),                // 0x1A02
    {0, CO_DTYPE_U8_CONST, U8_3, R | N | D, U8_3, 0, 0},  // 0x2000 process data
    {1, CO_DTYPE_U16_PTR, 0, R | W | N | T | P | D, U16_0, 0, 0},
    {2, CO_DTYPE_U16_PTR, 1, R | W | N | T | D, U16_0, 0, 0},
    {3, CO_DTYPE_U32_PTR, 0, R | W | N | T | D, 0, 0, 0},
};

#undef TPDO_COMM
#undef TPDO_MAP

const UNSIGNED16 *ptrU16[2] = {&syncDevU16[0], &syncDevU16[1]};
const UNSIGNED32 *ptrU32[1] = {&syncDevU32[0]};

CO_OD_DATA_VARIABLES_T makeVars() {
    CO_OD_DATA_VARIABLES_T v = {};
    v.odConst_u8 = kConstU8;
    v.odConst_u16 = kConstU16;
    v.odConst_u32 = kConstU32;
    v.odPtr_u16 = ptrU16;
    v.odPtr_u32 = ptrU32;
    v.odConstVisString = constVis;
    v.odConstVisStringLen = constVisLen;
    return v;
}
const CO_OD_DATA_VARIABLES_T kVars = makeVars();

const PDO_REC_MAP_TABLE_T kRpdo1Map = {1, {{&syncDevU16[0], 2, CO_TRUE, 0x20000110}}};

const CO_SERVICE_INIT_VAL_T kInitVals = {
    {CO_OD_ASSIGN_CNT},  {CO_COB_CNT},        {CO_TR_PDO_CNT},   {CO_REC_PDO_CNT},
    {CO_SDO_SERVER_CNT}, {CO_SDO_CLIENT_CNT}, {CO_ERR_CTRL_CNT}, {CO_EMCY_ERRHIST_CNT},
    {CO_EMCY_CONS_CNT},  {CO_NODE_ID},        {nullptr}};

}  // namespace

extern "C" RET_T coCanOpenStackInit(CO_EVENT_STORE_T pLoadFunction) {
    coCanOpenStackVarInit(&kInitVals);
    coOdInitOdPtr(kAssign, CO_OD_ASSIGN_CNT, kDesc, CO_OD_DESC_CNT, nullptr, &kVars);
    coTimerInit(CO_TIMER_INTERVAL);
    coLedInit();
    RET_T ret = coSdoServerInit(1);
    if (ret == RET_OK) ret = coErrorCtrlInit(0, 0);
    if (ret == RET_OK) ret = coEmcyProducerInit();
    if (ret == RET_OK) ret = coSyncInit();
    if (ret == RET_OK) ret = coPdoTransmitInit(1, 1, 0, 0, 0, nullptr);
    if (ret == RET_OK) ret = coPdoTransmitInit(2, 3, 0, 0, 0, nullptr);
    if (ret == RET_OK) ret = coPdoTransmitInit(3, 0, 0, 0, 0, nullptr);
    if (ret == RET_OK) ret = coPdoReceiveInit(1, 1, 0, 0, &kRpdo1Map);
    if (ret != RET_OK) return ret;
    if (pLoadFunction != nullptr) return RET_INVALID_PARAMETER;
    return coNmtInit(0);
}
