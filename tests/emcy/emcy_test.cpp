// EMCY producer of node 32 (COB-ID 0xA0): frames, error register 0x1001, error history
// 0x1003 (one entry), COB-ID 0x1014, inhibit time 0x1015 and the application's veto on
// emergencies the stack raises itself.
#include <ostream>
#include <string>
#include <vector>

#include "demo_stack.h"

extern "C" {
#include "ico_emcy.h"
}

using frames::withId;

namespace {

const UNSIGNED8 kBytes[5] = {1, 2, 3, 4, 5};

std::vector<std::string> emcyCalls;
RET_T emcyAnswer = RET_OK;
RET_T emcyInd(UNSIGNED16 code, const UNSIGNED8 *pData) {
    std::string s = std::to_string(code);
    for (int i = 0; i < 5; i++) s += " " + std::to_string(pData[i]);
    emcyCalls.push_back(s);
    return emcyAnswer;
}

class EmcyTest : public DemoStackTest {
protected:
    void SetUp() override {
        DemoStackTest::SetUp();
        sent();
        emcyCalls.clear();
        emcyAnswer = RET_OK;
    }
    static UNSIGNED8 u8(UNSIGNED16 index, UNSIGNED8 sub) {
        UNSIGNED8 v = 0xEEu;
        EXPECT_EQ(coOdGetObj_u8(index, sub, &v), RET_OK);
        return v;
    }
    static UNSIGNED32 historyEntry() {
        UNSIGNED32 v = 0u;
        EXPECT_EQ(coOdGetObj_u32(0x1003u, 1u, &v), RET_OK);
        return v;
    }
};

TEST_F(EmcyTest, FrameAndHistoryEntry) {
    EXPECT_EQ(coEmcyWriteReq(0x1234u, kBytes), RET_OK);
    run();
    EXPECT_EQ(sent(), std::vector<std::string>{"0A0#3412010102030405"});
    EXPECT_EQ(u8(0x1003u, 0u), 1u);
    EXPECT_EQ(historyEntry(), 0x01021234u);
    EXPECT_EQ(u8(0x1001u, 0u), 0u);
    UNSIGNED32 cobId = 0u;
    ASSERT_EQ(coOdGetObj_u32(0x1014u, 0u, &cobId), RET_OK);
    EXPECT_EQ(cobId, 0xA0u);
}

// Bit 0 of the error register follows bits 1..7 at every request; frames of codes from
// 0x0100 up carry bit 0 whatever the register holds.
struct RegisterCase {
    UNSIGNED8 written;
    UNSIGNED16 code;
    std::string frame;
    UNSIGNED8 after;
};
void PrintTo(const RegisterCase &c, std::ostream *os) {
    *os << c.frame;
}

const RegisterCase kRegisters[] = {
    {0x00u, 0x1234u, "0A0#3412010102030405", 0x00u},
    {0x10u, 0x1234u, "0A0#3412110102030405", 0x11u},
    {0x01u, 0x1234u, "0A0#3412010102030405", 0x00u},  // bit 4 cleared: bit 0 goes as well
    {0x80u, 0x0000u, "0A0#0000810102030405", 0x81u},
    {0x00u, 0x0000u, "0A0#0000000102030405", 0x00u},
    {0x01u, 0x00FFu, "0A0#FF00000102030405", 0x00u},
    {0x11u, 0x00FFu, "0A0#FF00110102030405", 0x11u},
};

class EmcyRegisterTest : public EmcyTest, public ::testing::WithParamInterface<RegisterCase> {};

TEST_P(EmcyRegisterTest, GenericBitFollowsOthers) {
    const RegisterCase &c = GetParam();
    ASSERT_EQ(coOdPutObj_u8(0x1001u, 0u, c.written), RET_OK);
    EXPECT_EQ(coEmcyWriteReq(c.code, kBytes), RET_OK);
    run();
    EXPECT_EQ(sent(), std::vector<std::string>{c.frame});
    EXPECT_EQ(u8(0x1001u, 0u), c.after);
}

INSTANTIATE_TEST_SUITE_P(Registers, EmcyRegisterTest, ::testing::ValuesIn(kRegisters),
                         [](const auto &info) {
                             char name[32];
                             std::snprintf(name, sizeof name, "Register%02X_Code%04X",
                                           static_cast<unsigned>(info.param.written),
                                           static_cast<unsigned>(info.param.code));
                             return std::string(name);
                         });

TEST_F(EmcyTest, CodeZeroIsSentButNotRecorded) {
    EXPECT_EQ(coEmcyWriteReq(0x0000u, kBytes), RET_OK);
    run();
    EXPECT_EQ(sent(), std::vector<std::string>{"0A0#0000000102030405"});
    EXPECT_EQ(u8(0x1003u, 0u), 0u);

    EXPECT_EQ(coEmcyWriteReq(0x1234u, kBytes), RET_OK);
    EXPECT_EQ(coEmcyWriteReq(0x0000u, kBytes), RET_OK);
    run();
    EXPECT_EQ(u8(0x1003u, 0u), 1u);
    EXPECT_EQ(historyEntry(), 0x01021234u);
}

TEST_F(EmcyTest, SecondErrorReplacesTheOnlyEntry) {
    const UNSIGNED8 other[5] = {9, 8, 7, 6, 5};
    EXPECT_EQ(coEmcyWriteReq(0x1234u, kBytes), RET_OK);
    EXPECT_EQ(coEmcyWriteReq(0x5678u, other), RET_OK);
    run();
    EXPECT_EQ(sent(), (std::vector<std::string>{"0A0#3412010102030405", "0A0#7856010908070605"}));
    EXPECT_EQ(u8(0x1003u, 0u), 1u);
    EXPECT_EQ(historyEntry(), 0x09085678u);
}

TEST_F(EmcyTest, NoManufacturerBytesMeansZeros) {
    EXPECT_EQ(coEmcyWriteReq(0x2000u, nullptr), RET_OK);
    run();
    EXPECT_EQ(sent(), std::vector<std::string>{"0A0#0020010000000000"});
    EXPECT_EQ(historyEntry(), 0x00002000u);
}

// Only Pre-operational and Operational send; a refusal still updates the register.
struct StateCase {
    const char *name;
    std::string command;
    RET_T result;
};
void PrintTo(const StateCase &c, std::ostream *os) {
    *os << c.name;
}

const StateCase kStates[] = {
    {"PreOperational", "", RET_OK},
    {"Operational", "000#0120", RET_OK},
    {"Stopped", "000#0220", RET_INVALID_NMT_STATE},
};

class EmcyStateTest : public EmcyTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(EmcyStateTest, SendsOnlyWhenAllowed) {
    const StateCase &c = GetParam();
    if (!c.command.empty()) receive(c.command);
    sent();
    ASSERT_EQ(coOdPutObj_u8(0x1001u, 0u, 0x10u), RET_OK);
    EXPECT_EQ(coEmcyWriteReq(0x1234u, kBytes), c.result);
    run();
    const bool sends = c.result == RET_OK;
    EXPECT_EQ(withId(sent(), "0A0").size(), sends ? 1u : 0u);
    EXPECT_EQ(u8(0x1003u, 0u), sends ? 1u : 0u);
    EXPECT_EQ(u8(0x1001u, 0u), 0x11u);
}

INSTANTIATE_TEST_SUITE_P(States, EmcyStateTest, ::testing::ValuesIn(kStates),
                         [](const auto &info) { return std::string(info.param.name); });

// A receive PDO shorter than its mapping raises 0x8210; the registered indication may veto.
struct VetoCase {
    const char *name;
    RET_T answer;
    std::vector<std::string> emcy;
    UNSIGNED8 history;
};
void PrintTo(const VetoCase &c, std::ostream *os) {
    *os << c.name;
}

const VetoCase kVetoes[] = {
    {"Allowed", RET_OK, {"0A0#1082010100000000"}, 1u},
    {"Vetoed", RET_ERROR_PRESENT_DEVICE_STATE, {}, 0u},
};

class EmcyVetoTest : public EmcyTest, public ::testing::WithParamInterface<VetoCase> {};

TEST_P(EmcyVetoTest, ShortReceivePdo) {
    const VetoCase &c = GetParam();
    ASSERT_EQ(coEventRegister_EMCY(emcyInd), RET_OK);
    emcyAnswer = c.answer;
    receive("000#0120");
    sent();
    receive("220#01");
    EXPECT_EQ(emcyCalls, std::vector<std::string>{"33296 1 0 0 0 0"});
    EXPECT_EQ(withId(sent(), "0A0"), c.emcy);
    EXPECT_EQ(u8(0x1003u, 0u), c.history);

    emcyCalls.clear();
    EXPECT_EQ(icoEmcyWriteReq(0x8210u, kBytes), c.answer == RET_OK ? RET_OK : RET_INTERNAL_ERROR);
    EXPECT_EQ(emcyCalls.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Indication, EmcyVetoTest, ::testing::ValuesIn(kVetoes),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(EmcyTest, ApplicationRequestIsNeverAsked) {
    ASSERT_EQ(coEventRegister_EMCY(emcyInd), RET_OK);
    EXPECT_EQ(coEventRegister_EMCY(emcyInd), RET_EVENT_NO_RESSOURCE);
    emcyAnswer = RET_INTERNAL_ERROR;
    EXPECT_EQ(coEmcyWriteReq(0x1234u, kBytes), RET_OK);
    run();
    EXPECT_TRUE(emcyCalls.empty());
    EXPECT_EQ(sent(), std::vector<std::string>{"0A0#3412010102030405"});
}

// The history over SDO: readable, clearable with 0, never fillable.
struct SdoCase {
    const char *name;
    bool withEntry;
    std::string request;
    std::string response;
    UNSIGNED8 countAfter;
};
void PrintTo(const SdoCase &c, std::ostream *os) {
    *os << c.name;
}

const SdoCase kSdo[] = {
    {"ReadCountEmpty", false, "620#4003100000000000", "5A0#4F03100000000000", 0u},
    {"ReadMissingEntry", false, "620#4003100100000000", "5A0#8003100124000008", 0u},
    {"ReadCount", true, "620#4003100000000000", "5A0#4F03100001000000", 1u},
    {"ReadEntry", true, "620#4003100100000000", "5A0#4303100134120201", 1u},
    {"Clear", true, "620#2F03100000000000", "5A0#6003100000000000", 0u},
    {"FillRefused", true, "620#2F03100001000000", "5A0#8003100030000906", 1u},
    {"EntryReadOnly", true, "620#2303100100000000", "5A0#8003100102000106", 1u},
    {"RegisterReadOnly", true, "620#2F01100011000000", "5A0#8001100002000106", 1u},
};

class EmcySdoTest : public EmcyTest, public ::testing::WithParamInterface<SdoCase> {};

TEST_P(EmcySdoTest, HistoryObject) {
    const SdoCase &c = GetParam();
    if (c.withEntry) {
        ASSERT_EQ(coEmcyWriteReq(0x1234u, kBytes), RET_OK);
        run();
        sent();
    }
    receive(c.request);
    EXPECT_EQ(sent(), std::vector<std::string>{c.response});
    EXPECT_EQ(u8(0x1003u, 0u), c.countAfter);
}

INSTANTIATE_TEST_SUITE_P(Sdo, EmcySdoTest, ::testing::ValuesIn(kSdo),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(EmcyTest, HistoryAndRegisterSurviveResetComm) {
    ASSERT_EQ(coOdPutObj_u8(0x1001u, 0u, 0x20u), RET_OK);
    ASSERT_EQ(coEmcyWriteReq(0x1234u, kBytes), RET_OK);
    receive("000#8220");
    EXPECT_EQ(u8(0x1003u, 0u), 1u);
    EXPECT_EQ(historyEntry(), 0x01021234u);
    EXPECT_EQ(u8(0x1001u, 0u), 0x21u);
}

TEST_F(EmcyTest, InhibitTimeHoldsTheNextFrame) {
    ASSERT_EQ(coOdPutObj_u16(0x1015u, 0u, 100u), RET_OK);  // 10 ms
    ASSERT_EQ(coEmcyWriteReq(0x1001u, kBytes), RET_OK);
    run();
    ASSERT_EQ(coEmcyWriteReq(0x1002u, kBytes), RET_OK);
    run();
    EXPECT_EQ(sent(), std::vector<std::string>{"0A0#0110010102030405"});
    tick(4);
    EXPECT_EQ(sent(), std::vector<std::string>{"0A0#0210010102030405"});

    // Back to 0 once the last inhibit time has run out: nothing is held any more.
    tick(10);
    ASSERT_EQ(coOdPutObj_u16(0x1015u, 0u, 0u), RET_OK);
    ASSERT_EQ(coEmcyWriteReq(0x1003u, kBytes), RET_OK);
    ASSERT_EQ(coEmcyWriteReq(0x1004u, kBytes), RET_OK);
    run();
    EXPECT_EQ(sent().size(), 2u);
}

// 0x1014: invalidating stops the EMCY at once (still recorded); a new identifier needs
// an invalid COB-ID first and may not be a restricted one.
TEST_F(EmcyTest, CobIdChangeTakesEffectAtOnce) {
    EXPECT_EQ(icoEmcyCheckObjLimitCobid(0x1014u, 0u, 0xA0u), RET_OK);
    EXPECT_EQ(icoEmcyCheckObjLimitCobid(0x1014u, 0u, 0xA5u), RET_SDO_INVALID_VALUE);
    EXPECT_EQ(icoEmcyCheckObjLimitCobid(0x1014u, 0u, 0x800000A5u), RET_OK);
    EXPECT_EQ(icoEmcyCheckObjLimitCobid(0x1015u, 0u, 0x05u), RET_OK);

    ASSERT_EQ(coOdPutObj_u32(0x1014u, 0u, 0x800000A0u), RET_OK);
    EXPECT_EQ(coEmcyWriteReq(0x1234u, kBytes), RET_COB_DISABLED);
    run();
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(u8(0x1003u, 0u), 1u);

    EXPECT_EQ(icoEmcyCheckObjLimitCobid(0x1014u, 0u, 0x05u), RET_SDO_INVALID_VALUE);
    EXPECT_EQ(icoEmcyCheckObjLimitCobid(0x1014u, 0u, 0x701u), RET_SDO_INVALID_VALUE);
    EXPECT_EQ(icoEmcyCheckObjLimitCobid(0x1014u, 0u, 0xA5u), RET_OK);
    ASSERT_EQ(coOdPutObj_u32(0x1014u, 0u, 0xA5u), RET_OK);
    EXPECT_EQ(coEmcyWriteReq(0x1234u, kBytes), RET_OK);
    run();
    EXPECT_EQ(sent(), std::vector<std::string>{"0A5#3412010102030405"});

    // Reset communication brings back 0x80 + node-id.
    receive("000#8220");
    sent();
    EXPECT_EQ(coEmcyWriteReq(0x4321u, kBytes), RET_OK);
    run();
    EXPECT_EQ(sent(), std::vector<std::string>{"0A0#2143010102030405"});
}

TEST(EmcyLimit, HistoryCanOnlyBeCleared) {
    struct {
        UNSIGNED8 sub, value;
        RET_T result;
    } const cases[] = {{0, 0, RET_OK},
                       {0, 1, RET_SDO_INVALID_VALUE},
                       {1, 0, RET_SDO_INVALID_VALUE},
                       {0, 255, RET_SDO_INVALID_VALUE}};
    for (const auto &c : cases) {
        EXPECT_EQ(icoEmcyCheckObjLimitHist(c.sub, c.value), c.result)
            << int(c.sub) << "/" << int(c.value);
    }
}

}  // namespace
