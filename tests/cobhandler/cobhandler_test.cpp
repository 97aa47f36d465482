// COB table: creation, COB-ID words, matching of received frames, restricted identifiers.
#include "core_fixture.h"

namespace {

using core::CoreTest;

class CobTable : public CoreTest {};

TEST_F(CobTable, EighthCreateIsRefusedAndHandlesAreGivenInOrder) {
    for (UNSIGNED16 i = 0; i < CO_COB_CNT; i++) {
        EXPECT_EQ(icoCobCreate(CO_COB_DIR_TRANSMIT, CO_COB_SERVICE_TPDO, i), i);
    }
    EXPECT_EQ(icoCobCreate(CO_COB_DIR_RECEIVE, CO_COB_SERVICE_RPDO, 0), CO_COB_NONE);
    // the count stayed at 7: handle 7 is still unknown, handle 6 is valid
    EXPECT_EQ(icoCobGetPointer(CO_COB_CNT), nullptr);
    ASSERT_NE(icoCobGetPointer(CO_COB_CNT - 1), nullptr);
    EXPECT_EQ(icoCobGetPointer(CO_COB_CNT - 1)->serviceNr, CO_COB_CNT - 1);

    // variable initialisation empties the table again
    coCanOpenStackVarInit(&core::deviceInitVals());
    EXPECT_EQ(icoCobGetPointer(0), nullptr);
    EXPECT_EQ(icoCobCreate(CO_COB_DIR_RECEIVE, CO_COB_SERVICE_RPDO, 0), 0);
}

TEST_F(CobTable, FreshCobIsInvalidAndMatchesNothing) {
    const UNSIGNED16 cob = icoCobCreate(CO_COB_DIR_RECEIVE, CO_COB_SERVICE_RPDO, 3);
    EXPECT_EQ(icoCobGet(cob), 0x80000000u);
    const CO_COB_T *p = icoCobGetPointer(cob);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->direction, CO_COB_DIR_RECEIVE);
    EXPECT_EQ(p->service, CO_COB_SERVICE_RPDO);
    EXPECT_EQ(p->serviceNr, 3);
    EXPECT_EQ(p->inhibit, 0);
    EXPECT_EQ(p->len, 0);
    for (const char *f : {"000#", "000#R", "181#00", "12345678#"}) {
        const CO_CAN_FRAME_T frame = frames::parse(f);
        EXPECT_EQ(icoCobCheck(&frame), nullptr) << f;
    }
}

struct SetCase {
    UNSIGNED32 cobId;
    UNSIGNED8 len;
    RET_T result;
    UNSIGNED32 readBack;  // icoCobGet afterwards
    bool enabled;
    bool extended;
};

class CobSet : public CoreTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(CobSet, StoresTheCobIdWord) {
    const SetCase &c = GetParam();
    const UNSIGNED16 cob = icoCobCreate(CO_COB_DIR_TRANSMIT, CO_COB_SERVICE_TPDO, 0);
    // a previous, valid configuration that a refused call must leave alone
    ASSERT_EQ(icoCobSet(cob, 0x222, CO_FALSE, 2), RET_OK);

    EXPECT_EQ(icoCobSet(cob, c.cobId, CO_FALSE, c.len), c.result);
    EXPECT_EQ(icoCobGet(cob), c.readBack);
    const CO_COB_T *p = icoCobGetPointer(cob);
    EXPECT_EQ(p->enabled != CO_FALSE, c.enabled);
    EXPECT_EQ(p->extended != CO_FALSE, c.extended);
    EXPECT_EQ(p->len, c.result == RET_OK ? c.len : 2);
}

INSTANTIATE_TEST_SUITE_P(
    Words, CobSet,
    ::testing::Values(SetCase{0x181, 8, RET_OK, 0x181, true, false},
                      // bit 31: off, identifier kept, length stored unchecked
                      SetCase{0x80000181u, 8, RET_OK, 0x80000181u, false, false},
                      SetCase{0x80000181u, 12, RET_OK, 0x80000181u, false, false},
                      // valid word with a length above 8: refused, the COB keeps 0x222
                      SetCase{0x181, 9, RET_SDO_INVALID_VALUE, 0x222, true, false},
                      // bit 29: 29-bit identifier 0x181
                      SetCase{0x20000181u, 0, RET_OK, 0x20000181u, true, true},
                      SetCase{0x3FFFFFFFu, 1, RET_OK, 0x3FFFFFFFu, true, true},
                      // bit 30 is not the table's business: dropped from the identifier
                      SetCase{0x40000181u, 1, RET_OK, 0x181, true, false}),
    [](const auto &info) {
        char name[32];
        std::snprintf(name, sizeof name, "Word%08X_Len%u", static_cast<unsigned>(info.param.cobId),
                      static_cast<unsigned>(info.param.len));
        return std::string(name);
    });

TEST_F(CobTable, BadHandlesAreRefusedEverywhere) {
    const UNSIGNED16 cob = icoCobCreate(CO_COB_DIR_TRANSMIT, CO_COB_SERVICE_TPDO, 0);
    for (UNSIGNED16 bad : {static_cast<UNSIGNED16>(cob + 1), static_cast<UNSIGNED16>(CO_COB_CNT),
                           static_cast<UNSIGNED16>(CO_COB_NONE)}) {
        EXPECT_EQ(icoCobSet(bad, 0x181, CO_FALSE, 1), RET_NO_COB_AVAILABLE);
        EXPECT_EQ(icoCobGet(bad), 0u);
        EXPECT_EQ(icoCobEnable(bad), RET_NO_COB_AVAILABLE);
        EXPECT_EQ(icoCobDisable(bad), RET_NO_COB_AVAILABLE);
        EXPECT_EQ(icoCobChangeType(bad, CO_COB_DIR_RECEIVE), RET_NO_COB_AVAILABLE);
        EXPECT_EQ(icoCobSetInhibit(bad, 10), RET_NO_COB_AVAILABLE);
        EXPECT_EQ(icoCobGetPointer(bad), nullptr);
    }
}

TEST_F(CobTable, EnableDisableAndDisableAll) {
    const UNSIGNED16 a = makeCob(CO_COB_DIR_RECEIVE, CO_COB_SERVICE_RPDO, 0x201, 2);
    const UNSIGNED16 b = makeCob(CO_COB_DIR_RECEIVE, CO_COB_SERVICE_SDO_SERVER, 0x620, 8);
    const CO_CAN_FRAME_T fa = frames::parse("201#0102");
    const CO_CAN_FRAME_T fb = frames::parse("620#4000100000000000");

    EXPECT_EQ(icoCobDisable(a), RET_OK);
    EXPECT_EQ(icoCobGet(a), 0x80000201u);
    EXPECT_EQ(icoCobCheck(&fa), nullptr);
    EXPECT_EQ(icoCobEnable(a), RET_OK);
    EXPECT_EQ(icoCobCheck(&fa), icoCobGetPointer(a));

    icoCobDisableAll();
    EXPECT_EQ(icoCobCheck(&fa), nullptr);
    EXPECT_EQ(icoCobCheck(&fb), nullptr);
    EXPECT_EQ(icoCobGet(b), 0x80000620u);
}

TEST_F(CobTable, EnableRefusesACobLongerThanAFrame) {
    const UNSIGNED16 cob = icoCobCreate(CO_COB_DIR_TRANSMIT, CO_COB_SERVICE_TPDO, 0);
    ASSERT_EQ(icoCobSet(cob, 0x80000181u, CO_FALSE, 9), RET_OK);
    EXPECT_EQ(icoCobEnable(cob), RET_SDO_INVALID_VALUE);
    EXPECT_EQ(icoCobGet(cob), 0x80000181u);
    ASSERT_EQ(icoCobSet(cob, 0x80000181u, CO_FALSE, 8), RET_OK);
    EXPECT_EQ(icoCobEnable(cob), RET_OK);
    EXPECT_EQ(icoCobGet(cob), 0x181u);
}

struct MatchCase {
    const char *frame;
    int expectedCob;  // index into the COBs made below, -1 = none
};

// COBs: 0 transmit 0x1A0 with remote requests, 1 transmit 0x1A1 without, 2 receive 0x221,
// 3 receive 29-bit 0x221, 4 receive 0x300 disabled; a receive COB made later on the
// identifier of an earlier one never wins.
class CobMatch : public CoreTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(CobMatch, FindsTheAcceptingCob) {
    const UNSIGNED16 cobs[] = {
        makeCob(CO_COB_DIR_TRANSMIT, CO_COB_SERVICE_TPDO, 0x1A0, 2, 0, CO_TRUE),
        makeCob(CO_COB_DIR_TRANSMIT, CO_COB_SERVICE_TPDO, 0x1A1, 2, 1, CO_FALSE),
        makeCob(CO_COB_DIR_RECEIVE, CO_COB_SERVICE_RPDO, 0x221, 2),
        makeCob(CO_COB_DIR_RECEIVE, CO_COB_SERVICE_RPDO, 0x20000221u, 2, 1),
        makeCob(CO_COB_DIR_RECEIVE, CO_COB_SERVICE_RPDO, 0x80000300u, 2, 2),
        makeCob(CO_COB_DIR_RECEIVE, CO_COB_SERVICE_NMT, 0x221, 2, 3),
    };
    const CO_CAN_FRAME_T frame = frames::parse(GetParam().frame);
    const int want = GetParam().expectedCob;
    EXPECT_EQ(icoCobCheck(&frame), want < 0 ? nullptr : icoCobGetPointer(cobs[want]));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, CobMatch,
    ::testing::Values(MatchCase{"1A0#R", 0},          // remote request, allowed
                      MatchCase{"1A0#R2", 0},         //
                      MatchCase{"1A0#0102", -1},      // data frame on a transmit COB
                      MatchCase{"1A1#R", -1},         // remote request not allowed
                      MatchCase{"221#0102", 2},       // first matching COB in handle order
                      MatchCase{"221#R", 2},          // a receive COB takes remote frames too
                      MatchCase{"00000221#0102", 3},  // 29-bit only matches the 29-bit COB
                      MatchCase{"000001A0#R", -1},    // 29-bit never matches an 11-bit COB
                      MatchCase{"300#0102", -1},      // disabled
                      MatchCase{"222#0102", -1}),
    [](const auto &info) { return frames::caseName(info.param.frame); });

TEST_F(CobTable, ChangeTypeTurnsATransmitCobIntoAReceiver) {
    const UNSIGNED16 cob = makeCob(CO_COB_DIR_TRANSMIT, CO_COB_SERVICE_TPDO, 0x181, 1);
    const CO_CAN_FRAME_T f = frames::parse("181#01");
    EXPECT_EQ(icoCobCheck(&f), nullptr);
    EXPECT_EQ(icoCobChangeType(cob, CO_COB_DIR_RECEIVE), RET_OK);
    EXPECT_EQ(icoCobCheck(&f), icoCobGetPointer(cob));
}

struct RestrictCase {
    UNSIGNED32 canId, allowedFirst, allowedLast;
    BOOL_T restricted;
};

class Restricted : public CoreTest, public ::testing::WithParamInterface<RestrictCase> {};

TEST_P(Restricted, ChecksTheCiA301Ranges) {
    const RestrictCase &c = GetParam();
    EXPECT_EQ(icoCheckRestrictedCobs(c.canId, c.allowedFirst, c.allowedLast), c.restricted)
        << std::hex << c.canId;
}

// Both bounds of every range, the identifiers just outside, and the exception range.
INSTANTIATE_TEST_SUITE_P(
    Ranges, Restricted,
    ::testing::Values(
        RestrictCase{0x000, 1, 1, CO_TRUE}, RestrictCase{0x000, 0, 0, CO_FALSE},
        RestrictCase{0x001, 0, 0, CO_TRUE}, RestrictCase{0x07F, 0, 0, CO_TRUE},
        RestrictCase{0x080, 0, 0, CO_FALSE}, RestrictCase{0x100, 0, 0, CO_FALSE},
        RestrictCase{0x101, 0, 0, CO_TRUE}, RestrictCase{0x180, 0, 0, CO_TRUE},
        RestrictCase{0x181, 0x181, 0x181, CO_FALSE}, RestrictCase{0x181, 0, 0, CO_FALSE},
        RestrictCase{0x580, 0, 0, CO_FALSE}, RestrictCase{0x581, 0, 0, CO_TRUE},
        RestrictCase{0x5FF, 0, 0, CO_TRUE}, RestrictCase{0x600, 0, 0, CO_FALSE},
        RestrictCase{0x601, 0, 0, CO_TRUE}, RestrictCase{0x620, 0x620, 0x620, CO_FALSE},
        RestrictCase{0x620, 0x5A0, 0x5A0, CO_TRUE}, RestrictCase{0x67F, 0, 0, CO_TRUE},
        RestrictCase{0x680, 0, 0, CO_FALSE}, RestrictCase{0x6DF, 0, 0, CO_FALSE},
        RestrictCase{0x6E0, 0, 0, CO_TRUE}, RestrictCase{0x6FF, 0, 0, CO_TRUE},
        RestrictCase{0x700, 0, 0, CO_FALSE}, RestrictCase{0x701, 0, 0, CO_TRUE},
        RestrictCase{0x77F, 0, 0, CO_TRUE}, RestrictCase{0x780, 0, 0, CO_TRUE},
        RestrictCase{0x7FF, 0, 0, CO_TRUE}, RestrictCase{0x7FF, 0x700, 0x7FF, CO_FALSE},
        RestrictCase{0x800, 0, 0, CO_FALSE}, RestrictCase{0x1FFFFFFF, 0, 0, CO_FALSE}),
    [](const auto &info) {
        const RestrictCase &c = info.param;
        char name[48];
        if (c.allowedFirst == 0 && c.allowedLast == 0)
            std::snprintf(name, sizeof name, "Id%03X", static_cast<unsigned>(c.canId));
        else
            std::snprintf(name, sizeof name, "Id%03X_Allowed%03XTo%03X",
                          static_cast<unsigned>(c.canId), static_cast<unsigned>(c.allowedFirst),
                          static_cast<unsigned>(c.allowedLast));
        return std::string(name);
    });

}  // namespace
