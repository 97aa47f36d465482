#include "templates.h"

namespace codev {

const char kGenDefineTemplate[] = R"T(@HEADLINE@
/* Capacities and service counts of the device described by @SOURCE@.
 * The stack is compiled against this file: every static table is sized from it, and none
 * has a size of its own to fall back on (a value left out here stops the build). */
#ifndef GEN_DEFINE_H
#define GEN_DEFINE_H

#define CO_NODE_ID @NODE_ID@u
@BIT_RATE@
/* object dictionary */
#define CO_OD_ASSIGN_CNT @ASSIGN_CNT@u
#define CO_OD_DESC_CNT @DESC_CNT@u

/* COB table and message queues */
#define CO_COB_CNT @COB_CNT@u
#define CO_REC_BUFFER_CNT @REC_BUFFER_CNT@u /* one slot stays empty */
#define CO_TR_BUFFER_CNT @TR_BUFFER_CNT@u

/* services (record capacities are at least 1) */
#define CO_SDO_SERVER_CNT @SDO_SERVER_CNT@u
/* an open transfer idle this long (ms; a tenth more at most) is aborted */
#define CO_SDO_SERVER_TIMEOUT_MS 1000u
/* segmented downloads are staged whole: bytes of the largest writable entry */
#define CO_SDO_SERVER_STAGE_SIZE @SDO_STAGE_SIZE@u
@SDO_BLOCK@#define CO_SDO_CLIENT_CNT 0u
#define CO_TR_PDO_CNT @TR_PDO_CNT@u
#define CO_REC_PDO_CNT @REC_PDO_CNT@u
#define CO_TR_MAP_TABLE_CNT @TR_MAP_TABLE_CNT@u
#define CO_PDO_MAP_ENTRY_CNT @PDO_MAP_ENTRY_CNT@u /* entries per mapping table */
#define CO_ERR_CTRL_CNT @ERR_CTRL_CNT@u
#define CO_EMCY_ERRHIST_CNT @EMCY_ERRHIST_CNT@u
#define CO_EMCY_CONS_CNT 0u
@STORE@@OPTIONAL_SERVICES@
/* indication registries: slots per table */
#define CO_EVENT_CAN_STATE_CNT 2u
#define CO_EVENT_COMM_EVENT_CNT 1u
#define CO_EVENT_NMT_CNT 2u
#define CO_EVENT_ERRCTRL_CNT 1u
#define CO_EVENT_SDO_SERVER_READ_CNT 1u
#define CO_EVENT_SDO_SERVER_CHECK_WRITE_CNT 1u
#define CO_EVENT_SDO_SERVER_WRITE_CNT 2u
#define CO_EVENT_PDO_CNT 2u
#define CO_EVENT_PDO_REC_EVENT_CNT 2u
#define CO_EVENT_EMCY_CNT 1u
#define CO_EVENT_LED_GREEN_CNT 1u
#define CO_EVENT_LED_RED_CNT 1u
@OPTIONAL_REGISTRIES@
/* timer tick in microseconds */
#define CO_TIMER_INTERVAL 5000u

#endif /* GEN_DEFINE_H */
)T";

const char kObjdictHeaderTemplate[] = R"T(@HEADLINE@
/* Object dictionary of the device described by @SOURCE@: the tables the stack binds and
 * the start-up coCanOpenStackInit() in gen_objdict.cpp. The value arrays without const
 * are written by the stack at run time. */
#ifndef GEN_OBJDICT_H
#define GEN_OBJDICT_H

#include "co_canopen.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const CO_OD_ASSIGN_T od_assign[CO_OD_ASSIGN_CNT];
extern const CO_OBJECT_DESC_T od_description[CO_OD_DESC_CNT];
@DECLARATIONS@
extern const CO_OD_DATA_VARIABLES_T od_data_variables;
@MAP_DECLARATIONS@
#ifdef __cplusplus
}

#include "co_odcheck.h"
#endif /* __cplusplus */

#endif /* GEN_OBJDICT_H */
)T";

const char kObjdictSourceTemplate[] = R"T(@HEADLINE@
// Object dictionary and start-up of the device described by @SOURCE@.
#include "gen_objdict.h"
@INCLUDES@
// The stack's tables are sized by the gen_define.h it is compiled with; these tables need
// exactly these capacities, so a stack built for another device does not link with them.
static_assert(CO_OD_ASSIGN_CNT == @ASSIGN_CNT@u && CO_OD_DESC_CNT == @DESC_CNT@u &&
                  CO_COB_CNT == @COB_CNT@u && CO_SDO_SERVER_CNT == @SDO_SERVER_CNT@u &&
                  CO_TR_PDO_CNT == @TR_PDO_CNT@u && CO_REC_PDO_CNT == @REC_PDO_CNT@u &&
                  CO_TR_MAP_TABLE_CNT == @TR_MAP_TABLE_CNT@u &&
                  CO_PDO_MAP_ENTRY_CNT == @PDO_MAP_ENTRY_CNT@u &&
                  CO_EMCY_ERRHIST_CNT == @EMCY_ERRHIST_CNT@u &&
                  CO_ERR_CTRL_CNT == @ERR_CTRL_CNT@u && CO_NODE_ID == @NODE_ID@u,
              "the stack was built with another device's gen_define.h: build it with this "
              "device's (COSTACK_DEVICE_DIR)");

namespace {
// A dictionary uses some of them (clang warns about the others)
[[maybe_unused]] constexpr UNSIGNED16 R = CO_OD_READABLE;
[[maybe_unused]] constexpr UNSIGNED16 W = CO_OD_WRITABLE;
[[maybe_unused]] constexpr UNSIGNED16 N = CO_OD_NUMERIC;
[[maybe_unused]] constexpr UNSIGNED16 T = CO_OD_TPDO_MAPPABLE;
[[maybe_unused]] constexpr UNSIGNED16 P = CO_OD_RPDO_MAPPABLE;
[[maybe_unused]] constexpr UNSIGNED16 D = CO_OD_HAS_DEFAULT;
[[maybe_unused]] constexpr UNSIGNED16 L = CO_OD_HAS_LIMITS;
@CONST_STRINGS@}  // namespace

// index, numberOfSubs, highestSub, odType, odDescIdx
constexpr CO_OD_ASSIGN_T od_assign[CO_OD_ASSIGN_CNT] = {
@ASSIGN@};

// subIndex, dType, tableIdx (value table position, service number or object index), attr,
// defValIdx, limitMinIdx, limitMaxIdx
constexpr CO_OBJECT_DESC_T od_description[CO_OD_DESC_CNT] = {
@DESCRIPTION@};
@VALUE_TABLES@
constexpr CO_OD_DATA_VARIABLES_T od_data_variables = {
@DATA_VARIABLES@};
@MAP_TABLES@
namespace {

constexpr od_check::ValueTableSizes kSizes = {
@SIZES@};

static_assert(od_check::indexesAscending(od_assign), "od_assign: indexes not strictly ascending");
static_assert(od_check::descRangesConsecutive(od_assign, od_description),
              "od_assign: odDescIdx/numberOfSubs do not tile od_description");
static_assert(od_check::subIndexesAscending(od_assign, od_description),
              "od_description: sub-indexes not ascending or last != highestSub");
static_assert(od_check::valueIndexesInside(od_description, kSizes),
              "od_description: tableIdx or defValIdx outside its value table");

// The start-up hands the services the defaults of their own entries.
constexpr unsigned long long defaultOf(UNSIGNED16 index, UNSIGNED8 subIndex) {
    return od_check::defaultOf(od_assign, od_description, od_data_variables, index, subIndex);
}
@STARTUP_CHECKS@
constexpr CO_SERVICE_INIT_VAL_T kServiceInitVals = {
    {CO_OD_ASSIGN_CNT}, {CO_COB_CNT}, {@TR_PDO_COUNT@}, {@REC_PDO_COUNT@}, {CO_SDO_SERVER_CNT},
    {CO_SDO_CLIENT_CNT}, {CO_ERR_CTRL_CNT}, {@EMCY_ERRHIST_COUNT@}, {CO_EMCY_CONS_CNT},
    {CO_NODE_ID}, {nullptr},
};

}  // namespace

RET_T coCanOpenStackInit(CO_EVENT_STORE_T pLoadFunction) {
    coCanOpenStackVarInit(&kServiceInitVals);
    coOdInitOdPtr(od_assign, CO_OD_ASSIGN_CNT, od_description, CO_OD_DESC_CNT, nullptr,
                  &od_data_variables);
    coTimerInit(CO_TIMER_INTERVAL);
@LED_INIT@
    RET_T ret = RET_OK;
@SERVICE_INIT@
    // Built without parameter loading; NMT then stays uninitialised (no boot-up).
    if (pLoadFunction != nullptr) return RET_INVALID_PARAMETER;
    return coNmtInit(0);
}
)T";

}  // namespace codev
