// A C++ application on the installed stack: a dictionary of its own and a software timer.
#include <cstdio>

#include "co_canopen.h"

namespace {

constexpr UNSIGNED16 kRn = CO_OD_READABLE | CO_OD_NUMERIC;

constexpr UNSIGNED8 kConstU8[] = {0, 1};
constexpr UNSIGNED16 kConstU16[] = {500};
constexpr UNSIGNED32 kConstU32[] = {0x000F0191u, 0u};
UNSIGNED8 varU8[1];
UNSIGNED16 varU16[1];
UNSIGNED32 varU32[1];

constexpr CO_OD_ASSIGN_T kAssign[] = {
    {0x1000, 1, 0, CO_ODTYPE_VAR, 0},
    {0x1001, 1, 0, CO_ODTYPE_VAR, 1},
    {0x1018, 2, 1, CO_ODTYPE_STRUCT, 2},
    {0x2000, 1, 0, CO_ODTYPE_VAR, 4},
};
constexpr CO_OBJECT_DESC_T kDesc[] = {
    {0, CO_DTYPE_U32_VAR, 0, kRn | CO_OD_HAS_DEFAULT, 0, 0, 0},
    {0, CO_DTYPE_U8_VAR, 0, kRn, 0, 0, 0},
    {0, CO_DTYPE_U8_CONST, 1, kRn, 1, 0, 0},
    {1, CO_DTYPE_U32_CONST, 1, kRn, 1, 0, 0},
    {0, CO_DTYPE_U16_VAR, 0, kRn | CO_OD_WRITABLE | CO_OD_HAS_DEFAULT, 0, 0, 0},
};
static_assert(sizeof kAssign / sizeof kAssign[0] == 4, "four objects");

CO_OD_DATA_VARIABLES_T makeVars() {
    CO_OD_DATA_VARIABLES_T v{};
    v.odConst_u8 = kConstU8;
    v.odConst_u16 = kConstU16;
    v.odConst_u32 = kConstU32;
    v.odVar_u8 = varU8;
    v.odVar_u16 = varU16;
    v.odVar_u32 = varU32;
    return v;
}
const CO_OD_DATA_VARIABLES_T kVars = makeVars();

constexpr CO_SERVICE_INIT_VAL_T kInit = {{4}, {CO_COB_CNT}, {0}, {0},          {0},      {0},
                                         {0}, {0},          {0}, {CO_NODE_ID}, {nullptr}};

}  // namespace

int main() {
    coCanOpenStackVarInit(&kInit);
    coOdInitOdPtr(kAssign, 4, kDesc, 5, nullptr, &kVars);

    UNSIGNED16 value = 0;
    if (coOdGetObj_u16(0x2000, 0, &value) != RET_OK) return 1;

    // One 10 ms timer on the 5 ms tick, driven by hand through the communication task.
    coTimerInit(CO_TIMER_INTERVAL);
    static CO_SW_TIMER_T timer;
    static int fired = 0;
    if (coTimerStart(
            &timer, 10000, [](void *p) { ++*static_cast<int *>(p); }, &fired,
            CO_TIMER_SINGLE_CEIL) != RET_OK) {
        return 2;
    }
    int ticks = 0;
    while (fired == 0 && ticks < 100) {
        coTimerTick();
        ticks++;
        coCommTask();
    }
    if (fired == 0) return 3;
    std::printf("costack from C++: 0x2000 default %u, timer fired after %d ticks\n",
                static_cast<unsigned>(value), ticks);
    return 0;
}
