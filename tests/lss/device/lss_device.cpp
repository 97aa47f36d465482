// Object dictionary and start-up of the LSS test device (see lss_device.h).
#include "lss_device.h"

#include <iterator>

#include "co_odcheck.h"

namespace {

constexpr UNSIGNED16 R = CO_OD_READABLE;
constexpr UNSIGNED16 W = CO_OD_WRITABLE;
constexpr UNSIGNED16 N = CO_OD_NUMERIC;
constexpr UNSIGNED16 D = CO_OD_HAS_DEFAULT;

// Positions in the value tables, by what they hold.
enum : UNSIGNED16 { U8_0, U8_1, U8_2, U8_4 };
enum : UNSIGNED16 { U16_0, U16_HB };
enum : UNSIGNED16 { U32_0, U32_EMCY_ID, U32_SDO_RX, U32_SDO_TX, U32_VENDOR, U32_PRODUCT, U32_REV };
enum : UNSIGNED16 { VAR_SERIAL };

constexpr UNSIGNED8 kConstU8[] = {0, 1, 2, 4};
constexpr UNSIGNED16 kConstU16[] = {0, kLssHeartbeatMs};
constexpr UNSIGNED32 kConstU32[] = {0, 0x80, 0x600, 0x580, kLssVendor, kLssProduct, kLssRevision};
UNSIGNED32 varU32[] = {kLssSerialDefault};
UNSIGNED32 serialAtStart = kLssSerialDefault;

constexpr CO_OD_ASSIGN_T kAssign[CO_OD_ASSIGN_CNT] = {
    {0x1000, 1, 0, CO_ODTYPE_VAR, 0},    {0x1001, 1, 0, CO_ODTYPE_VAR, 1},
    {0x1003, 2, 1, CO_ODTYPE_ARRAY, 2},  {0x1014, 1, 0, CO_ODTYPE_VAR, 4},
    {0x1017, 1, 0, CO_ODTYPE_VAR, 5},    {0x1018, 5, 4, CO_ODTYPE_STRUCT, 6},
    {0x1029, 2, 1, CO_ODTYPE_ARRAY, 11}, {0x1200, 3, 2, CO_ODTYPE_STRUCT, 13},
};

// subIndex, dType, tableIdx, attr, defValIdx, limitMinIdx, limitMaxIdx
constexpr CO_OBJECT_DESC_T kDesc[CO_OD_DESC_CNT] = {
    {0, CO_DTYPE_U32_CONST, U32_0, R | N | D, U32_0, 0, 0},    // 0x1000 device type
    {0, CO_DTYPE_U8_EMCY, 0x1001, R | N, 0, 0, 0},             // 0x1001 error register
    {0, CO_DTYPE_U8_EMCY, 0x1003, R | W | N | D, U8_0, 0, 0},  // 0x1003 error history
    {1, CO_DTYPE_U32_EMCY, 0x1003, R | N | D, U32_0, 0, 0},
    {0, CO_DTYPE_U32_EMCY, 0x1014, R | N | D, U32_EMCY_ID, 0, 0},    // 0x1014 COB-ID EMCY
    {0, CO_DTYPE_U16_ERRCTRL, 0x1017, R | W | N | D, U16_HB, 0, 0},  // 0x1017 heartbeat
    {0, CO_DTYPE_U8_CONST, U8_4, R | N | D, U8_4, 0, 0},             // 0x1018 identity
    {1, CO_DTYPE_U32_CONST, U32_VENDOR, R | N | D, U32_VENDOR, 0, 0},
    {2, CO_DTYPE_U32_CONST, U32_PRODUCT, R | N | D, U32_PRODUCT, 0, 0},
    {3, CO_DTYPE_U32_CONST, U32_REV, R | N | D, U32_REV, 0, 0},
    {4, CO_DTYPE_U32_VAR, VAR_SERIAL, R | N, 0, 0, 0},
    {0, CO_DTYPE_U8_CONST, U8_1, R | N | D, U8_1, 0, 0},  // 0x1029 error behaviour
    {1, CO_DTYPE_U8_ERRCTRL, 0x1029, R | W | N | D, U8_0, 0, 0},
    {0, CO_DTYPE_U8_CONST, U8_2, R | N | D, U8_2, 0, 0},  // 0x1200 SDO server
    {1, CO_DTYPE_U32_SDO_SERVER, 1, R | N | D, U32_SDO_RX, 0, 0},
    {2, CO_DTYPE_U32_SDO_SERVER, 1, R | N | D, U32_SDO_TX, 0, 0},
};

constexpr od_check::ValueTableSizes kSizes = {
    std::size(kConstU8),
    std::size(kConstU16),
    std::size(kConstU32),
    0,
    0,
    0,
    0, /* const */
    0,
    0,
    std::size(varU32),
    0,
    0,
    0,
    0, /* var */
    0,
    0,
    0,
    0,
    0,
    0,
    0, /* ptr */
    0,
    0,
    0,
    0, /* strings, domains */
};
static_assert(od_check::indexesAscending(kAssign), "indexes not strictly ascending");
static_assert(od_check::descRangesConsecutive(kAssign, kDesc), "records do not tile kDesc");
static_assert(od_check::subIndexesAscending(kAssign, kDesc), "sub-indexes out of order");
static_assert(od_check::valueIndexesInside(kDesc, kSizes), "an index outside its table");

CO_OD_DATA_VARIABLES_T makeVars() {
    CO_OD_DATA_VARIABLES_T v = {};
    v.odConst_u8 = kConstU8;
    v.odConst_u16 = kConstU16;
    v.odConst_u32 = kConstU32;
    v.odVar_u32 = varU32;
    return v;
}
const CO_OD_DATA_VARIABLES_T kVars = makeVars();

const CO_SERVICE_INIT_VAL_T kInitVals = {
    {CO_OD_ASSIGN_CNT},  {CO_COB_CNT},        {CO_TR_PDO_CNT},   {CO_REC_PDO_CNT},
    {CO_SDO_SERVER_CNT}, {CO_SDO_CLIENT_CNT}, {CO_ERR_CTRL_CNT}, {CO_EMCY_ERRHIST_CNT},
    {CO_EMCY_CONS_CNT},  {CO_NODE_ID},        {nullptr}};

}  // namespace

void lssDeviceSetSerial(UNSIGNED32 serial) {
    serialAtStart = serial;
}

extern "C" RET_T coCanOpenStackInit(CO_EVENT_STORE_T pLoadFunction) {
    coCanOpenStackVarInit(&kInitVals);
    varU32[VAR_SERIAL] = serialAtStart;
    coOdInitOdPtr(kAssign, CO_OD_ASSIGN_CNT, kDesc, CO_OD_DESC_CNT, nullptr, &kVars);
    coTimerInit(CO_TIMER_INTERVAL);
    coLedInit();
    RET_T ret = coSdoServerInit(1);
    if (ret == RET_OK) ret = coErrorCtrlInit(kLssHeartbeatMs, 0);
    if (ret == RET_OK) ret = coEmcyProducerInit();
    if (ret == RET_OK) ret = coLssInit();
    if (ret != RET_OK) return ret;
    if (pLoadFunction != nullptr) return RET_INVALID_PARAMETER;
    return coNmtInit(0);
}
