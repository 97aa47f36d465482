// The binding builders: how rows become the per-family hooks the dictionary calls and the
// receive table the communication task indexes. Rows here are the test's own; the stack's
// rows are exercised through the dictionary in od_demo_test.cpp.
#include <gtest/gtest.h>

#include "ico_binding.h"
#include "ico_errctrl.h"
#include "ico_pdo.h"

namespace {

// What the last hook call saw.
struct Call {
    char row = 0;
    UNSIGNED16 key = 0;
    UNSIGNED8 sub = 0;
    UNSIGNED8 width = 0;
    UNSIGNED32 value = 0;
};
Call last;
UNSIGNED8 valueA, valueB, valueSync, readB;

template <char ROW, UNSIGNED8 *VALUE>
void *addrOf(UNSIGNED16 key, UNSIGNED8 sub) {
    last = {ROW, key, sub, 0, 0};
    return VALUE;
}
template <char ROW, RET_T RESULT>
RET_T limitOf(UNSIGNED16 key, UNSIGNED8 sub, UNSIGNED8 width, UNSIGNED32 value) {
    last = {ROW, key, sub, width, value};
    return RESULT;
}
template <char ROW, RET_T RESULT>
RET_T changedOf(UNSIGNED16 key, UNSIGNED8 sub, UNSIGNED8 width) {
    last = {ROW, key, sub, width, 0};
    return RESULT;
}

// A heartbeat-consumer-like row claims 0x1016 ahead of the family's catch-all row; SYNC is
// served over part of its keys only; TPDO by one row over all keys; EMCY by nobody.
constexpr CoOdBindingRow kRows[] = {
    {CO_OD_SERVICE_ERRCTRL,
     0x1016,
     0x1016,
     {addrOf<'A', &valueA>, addrOf<'A', &valueA>, limitOf<'A', RET_SDO_INVALID_VALUE>,
      changedOf<'A', RET_MAP_ERROR>}},
    {CO_OD_SERVICE_ERRCTRL,
     CO_OD_ALL_KEYS,
     {addrOf<'B', &valueB>, addrOf<'B', &readB>, nullptr, changedOf<'B', RET_OK>}},
    {CO_OD_SERVICE_SYNC, 0x1005, 0x1007, {addrOf<'S', &valueSync>, nullptr, nullptr, nullptr}},
    {CO_OD_SERVICE_TPDO,
     CO_OD_ALL_KEYS,
     {icoTrPdoGetObjectAddr, icoTrPdoGetObjectAddr, limitOf<'T', RET_OK>, nullptr}},
};
using Binding = CoOdBinding<kRows>;
static_assert(Binding::checkRows(), "the test rows are sound");
constexpr CO_OD_BINDING_T kTable = Binding::table;

TEST(OdBinding, OneRowOverAllKeysIsCalledDirectly) {
    const CO_OD_HOOKS_T &h = kTable.service[CO_OD_SERVICE_TPDO];
    EXPECT_EQ(h.addr, &icoTrPdoGetObjectAddr);
    EXPECT_EQ(h.readAddr, &icoTrPdoGetObjectAddr);
    EXPECT_EQ(h.limit, (&limitOf<'T', RET_OK>));
    EXPECT_EQ(h.changed, nullptr);
}

TEST(OdBinding, FamilyWithoutRowHasNoHooks) {
    for (CO_OD_SERVICE_T f : {CO_OD_SERVICE_EMCY, CO_OD_SERVICE_SDO_SERVER, CO_OD_SERVICE_STORE}) {
        const CO_OD_HOOKS_T &h = kTable.service[f];
        EXPECT_EQ(h.addr, nullptr) << f;
        EXPECT_EQ(h.readAddr, nullptr) << f;
        EXPECT_EQ(h.limit, nullptr) << f;
        EXPECT_EQ(h.changed, nullptr) << f;
    }
}

TEST(OdBinding, RowsOfOneFamilyServeTheKeysTheyClaimFirstMatchWins) {
    const CO_OD_HOOKS_T &h = kTable.service[CO_OD_SERVICE_ERRCTRL];
    ASSERT_NE(h.addr, nullptr);
    ASSERT_NE(h.readAddr, nullptr);
    ASSERT_NE(h.limit, nullptr);
    ASSERT_NE(h.changed, nullptr);

    EXPECT_EQ(h.addr(0x1016, 3), &valueA);
    EXPECT_EQ(last.row, 'A');
    EXPECT_EQ(last.key, 0x1016);
    EXPECT_EQ(last.sub, 3);
    for (UNSIGNED16 key : {0x0000, 0x1015, 0x1017, 0x1029, 0xFFFF}) {
        EXPECT_EQ(h.addr(key, 1), &valueB) << std::hex << key;
        EXPECT_EQ(h.readAddr(key, 1), &readB) << std::hex << key;
        EXPECT_EQ(last.key, key);
    }

    EXPECT_EQ(h.limit(0x1016, 2, 4, 0x12345678u), RET_SDO_INVALID_VALUE);
    EXPECT_EQ(last.row, 'A');
    EXPECT_EQ(last.width, 4);
    EXPECT_EQ(last.value, 0x12345678u);
    // the catch-all row has no check: its keys pass
    last = {};
    EXPECT_EQ(h.limit(0x1017, 0, 2, 0xFFFF), RET_OK);
    EXPECT_EQ(last.row, 0);

    EXPECT_EQ(h.changed(0x1016, 1, 1), RET_MAP_ERROR);
    EXPECT_EQ(last.row, 'A');
    EXPECT_EQ(h.changed(0x1029, 1, 1), RET_OK);
    EXPECT_EQ(last.row, 'B');
    EXPECT_EQ(last.key, 0x1029);
}

TEST(OdBinding, KeysNoRowClaimsHaveNothing) {
    const CO_OD_HOOKS_T &h = kTable.service[CO_OD_SERVICE_SYNC];
    ASSERT_NE(h.addr, nullptr);
    ASSERT_NE(h.readAddr, nullptr);
    ASSERT_NE(h.limit, nullptr);
    ASSERT_NE(h.changed, nullptr);
    EXPECT_EQ(h.addr(0x1005, 0), &valueSync);
    EXPECT_EQ(h.addr(0x1007, 0), &valueSync);
    last = {};
    for (UNSIGNED16 key : {0x1004, 0x1008}) {
        EXPECT_EQ(h.addr(key, 0), nullptr) << std::hex << key;
        EXPECT_EQ(h.readAddr(key, 0), nullptr) << std::hex << key;
        EXPECT_EQ(h.limit(key, 0, 4, 0), RET_OK) << std::hex << key;
        EXPECT_EQ(h.changed(key, 0, 4), RET_OK) << std::hex << key;
    }
    // the row claims 0x1006 but has no read address, check or notification
    EXPECT_EQ(h.readAddr(0x1006, 0), nullptr);
    EXPECT_EQ(h.limit(0x1006, 0, 1, 0xFF), RET_OK);
    EXPECT_EQ(h.changed(0x1006, 0, 1), RET_OK);
    EXPECT_EQ(last.row, 0);
}

// Rows that could never serve anything, or name what does not exist, are refused.
constexpr CO_OD_HOOKS_T kNone = {nullptr, nullptr, nullptr, nullptr};
constexpr CoOdBindingRow kHidden[] = {
    {CO_OD_SERVICE_ERRCTRL, CO_OD_ALL_KEYS, kNone},
    {CO_OD_SERVICE_ERRCTRL, 0x1016, 0x1016, kNone},
};
constexpr CoOdBindingRow kHiddenByTwo[] = {
    {CO_OD_SERVICE_EMCY, 0x1000, 0x1010, kNone},
    {CO_OD_SERVICE_EMCY, 0x1011, 0x1020, kNone},
    {CO_OD_SERVICE_EMCY, 0x1008, 0x1018, kNone},
};
constexpr CoOdBindingRow kPartlyHidden[] = {
    {CO_OD_SERVICE_EMCY, 0x1000, 0x1010, kNone},
    {CO_OD_SERVICE_EMCY, 0x1012, 0x1020, kNone},
    {CO_OD_SERVICE_EMCY, 0x1008, 0x1018, kNone},  // 0x1011 is still its own
    {CO_OD_SERVICE_SYNC, CO_OD_ALL_KEYS, kNone},  // another family is not hidden by EMCY
};
constexpr CoOdBindingRow kEmptyRange[] = {{CO_OD_SERVICE_SYNC, 0x1007, 0x1005, kNone}};
constexpr CoOdBindingRow kUnknownFamily[] = {
    {static_cast<CO_OD_SERVICE_T>(CO_OD_SERVICE_CNT), CO_OD_ALL_KEYS, kNone}};

TEST(OdBinding, UnsoundRowsAreRefused) {
    EXPECT_FALSE(CoOdBinding<kHidden>::checkRows());
    EXPECT_FALSE(CoOdBinding<kHiddenByTwo>::checkRows());
    EXPECT_TRUE(CoOdBinding<kPartlyHidden>::checkRows());
    EXPECT_FALSE(CoOdBinding<kEmptyRange>::checkRows());
    EXPECT_FALSE(CoOdBinding<kUnknownFamily>::checkRows());
}

void rxA(const CO_RX_MESSAGE_T *) {}
void rxB(const CO_RX_MESSAGE_T *) {}
constexpr CoRxBindingRow kRx[] = {{CO_COB_SERVICE_EMCY, rxA}, {CO_COB_SERVICE_SDO_SERVER, rxB}};
constexpr CoRxBindingRow kRxTwice[] = {{CO_COB_SERVICE_NMT, rxA}, {CO_COB_SERVICE_NMT, rxB}};
constexpr CoRxBindingRow kRxUnknown[] = {{static_cast<CO_COB_SERVICE_T>(CO_RX_SERVICE_CNT), rxA}};

TEST(RxBinding, RowsBecomeTheTableByService) {
    static_assert(CoRxBinding<kRx>::checkRows(), "sound rows");
    constexpr CO_RX_BINDING_T t = CoRxBinding<kRx>::table;
    for (unsigned s = 0; s < CO_RX_SERVICE_CNT; s++) {
        const CO_RX_HANDLER_T expected = s == CO_COB_SERVICE_EMCY         ? rxA
                                         : s == CO_COB_SERVICE_SDO_SERVER ? rxB
                                                                          : nullptr;
        EXPECT_EQ(t.handler[s], expected) << s;
    }
    EXPECT_FALSE(CoRxBinding<kRxTwice>::checkRows());
    EXPECT_FALSE(CoRxBinding<kRxUnknown>::checkRows());
}

// The stack's own families are served by one row each: every dictionary access to a
// service entry is one call straight into the service.
TEST(OdBinding, StackFamiliesCallTheirServicesDirectly) {
    EXPECT_EQ(icoOdBinding.service[CO_OD_SERVICE_ERRCTRL].readAddr, &icoErrCtrlGetObjectAddr);
    EXPECT_EQ(icoOdBinding.service[CO_OD_SERVICE_TPDO].addr, &icoTrPdoGetObjectAddr);
    EXPECT_EQ(icoOdBinding.service[CO_OD_SERVICE_TMAP].readAddr, &icoTrMapGetObjectAddr_R);
    EXPECT_EQ(icoOdBinding.service[CO_OD_SERVICE_TMAP].changed, nullptr);
    EXPECT_EQ(icoOdBinding.service[CO_OD_SERVICE_ERRCTRL].limit, nullptr);
    EXPECT_EQ(icoOdBinding.service[CO_OD_SERVICE_STORE].addr, nullptr);
}

}  // namespace
