// The node-id taken from a node-id function at every reset communication: a node without a
// valid id stays silent in state 128 until a later reset finds one. The generated start-up
// has no node-id function, so the stack is put together here by hand.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "demo_stack.h"
#include "fake_driver.h"
#include "frames.h"

#include "gen_objdict.h"  // C declarations of its own, C++ table checks

extern "C" {
#include "co_canopen.h"
#include "ico_cobhandler.h"
}

namespace {

UNSIGNED8 nodeIdValue = 32u;
UNSIGNED8 nodeIdFct() {
    return nodeIdValue;
}

std::vector<std::string> nmtCalls;
RET_T nmtInd(BOOL_T execute, CO_NMT_STATE_T state) {
    nmtCalls.push_back((execute ? "tell " : "ask ") + std::to_string(static_cast<int>(state)));
    return RET_OK;
}

// The demo fixture's helpers, with a start-up of its own.
class NmtNodeIdTest : public DemoStackTest {
protected:
    void SetUp() override {
        fakedrv::reset();
        nmtCalls.clear();
        CO_SERVICE_INIT_VAL_T vals{};
        vals.objectCnt[0] = CO_OD_ASSIGN_CNT;
        vals.cobCnt[0] = CO_COB_CNT;
        vals.pdoTrCnt[0] = CO_TR_PDO_CNT;
        vals.pdoRecCnt[0] = CO_REC_PDO_CNT;
        vals.sdoServerCnt[0] = CO_SDO_SERVER_CNT;
        vals.emcyErrHistCnt[0] = CO_EMCY_ERRHIST_CNT;
        vals.nodeId[0] = CO_NODE_ID;
        vals.nodeIdFct[0] = nodeIdFct;
        coCanOpenStackVarInit(&vals);
        coOdInitOdPtr(od_assign, CO_OD_ASSIGN_CNT, od_description, CO_OD_DESC_CNT, nullptr,
                      &od_data_variables);
        coTimerInit(CO_TIMER_INTERVAL);
        coLedInit();
    }

    // The service initialisations of the device, then NMT (reset application and comm).
    void startStack(UNSIGNED8 nmtFlag = 0u) {
        ASSERT_EQ(coSdoServerInit(1), RET_OK);
        ASSERT_EQ(coErrorCtrlInit(1000, 0), RET_OK);
        ASSERT_EQ(coEmcyProducerInit(), RET_OK);
        ASSERT_EQ(coNmtInit(nmtFlag), RET_OK);
        ASSERT_EQ(codrvCanEnable(), RET_OK);
        ASSERT_EQ(coEventRegister_NMT(nmtInd), RET_OK);
        run();
    }

    // Every way a master (or the application) might try to get an answer.
    void expectSilent() {
        EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_RESET_NODE);
        tick(400);
        receive("720#R");
        receive("620#4000100000000000");
        const UNSIGNED8 bytes[5] = {1, 2, 3, 4, 5};
        EXPECT_EQ(coEmcyWriteReq(0x1234u, bytes), RET_INVALID_NMT_STATE);
        run();
        EXPECT_TRUE(sent().empty());
    }
};

class NmtInvalidNodeIdTest : public NmtNodeIdTest, public ::testing::WithParamInterface<int> {};

TEST_P(NmtInvalidNodeIdTest, SilentUntilResetFindsValidId) {
    nodeIdValue = static_cast<UNSIGNED8>(GetParam());
    startStack();
    EXPECT_EQ(coNmtGetNodeId(), nodeIdValue);
    expectSilent();

    // Still invalid at the next reset: nothing changes, nobody is told.
    receive("000#8200");
    expectSilent();
    EXPECT_TRUE(nmtCalls.empty());

    // The function is asked again at every reset; node 5 now comes up on its own ids.
    nodeIdValue = 5u;
    receive("000#8200");
    EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_PREOP);
    EXPECT_EQ(coNmtGetNodeId(), 5u);
    EXPECT_EQ(nmtCalls, (std::vector<std::string>{"tell 129", "tell 127"}));
    EXPECT_EQ(sent(), (std::vector<std::string>{"705#00", "705#7F"}));
    receive("605#4000100000000000");
    EXPECT_EQ(sent(), std::vector<std::string>{"585#4300100091018200"});
    tick(200);
    EXPECT_EQ(sent(), std::vector<std::string>{"705#7F"});
}

INSTANTIATE_TEST_SUITE_P(NodeIds, NmtInvalidNodeIdTest, ::testing::Values(0, 128, 255),
                         [](const auto &info) { return "NodeId" + std::to_string(info.param); });

// With id 0 only a broadcast reaches the node; the application's own request always does.
struct BringUpCase {
    const char *name;
    std::string frame;  // "" = coNmtLocalStateReq(CO_NMT_STATE_RESET_COMM)
    bool comesUp;
};
void PrintTo(const BringUpCase &c, std::ostream *os) {
    *os << c.name;
}

const BringUpCase kBringUps[] = {
    {"BroadcastResetComm", "000#8200", true},
    {"BroadcastResetNode", "000#8100", true},
    {"LocalResetComm", "", true},
    {"AddressedToConfiguredId", "000#8220", false},
};

class NmtBringUpTest : public NmtNodeIdTest, public ::testing::WithParamInterface<BringUpCase> {};

TEST_P(NmtBringUpTest, LaterReset) {
    const BringUpCase &c = GetParam();
    nodeIdValue = 0u;
    startStack();
    nodeIdValue = 32u;
    if (c.frame.empty()) {
        ASSERT_EQ(coNmtLocalStateReq(CO_NMT_STATE_RESET_COMM), RET_OK);
        run();
    } else {
        receive(c.frame);
    }
    if (c.comesUp) {
        EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_PREOP);
        EXPECT_EQ(sent(), (std::vector<std::string>{"720#00", "720#7F"}));
    } else {
        expectSilent();
    }
}

INSTANTIATE_TEST_SUITE_P(NodeIdZero, NmtBringUpTest, ::testing::ValuesIn(kBringUps),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(NmtNodeIdTest, NoFreeCobForNmt) {
    for (unsigned i = 0; i < CO_COB_CNT; i++) {
        ASSERT_NE(icoCobCreate(CO_COB_DIR_TRANSMIT, CO_COB_SERVICE_TPDO, 0), CO_COB_NONE);
    }
    EXPECT_EQ(coNmtInit(0), RET_NO_COB_AVAILABLE);
    EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_RESET_NODE);
}

// A non-zero flag makes the NMT COB a transmit COB: the node boots but hears no commands.
TEST_F(NmtNodeIdTest, TransmitFlagMeansNoCommandsReceived) {
    nodeIdValue = 32u;
    startStack(1u);
    EXPECT_EQ(sent(), (std::vector<std::string>{"720#00", "720#7F"}));
    receive("000#0120");
    EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_PREOP);
    EXPECT_TRUE(nmtCalls.empty());
}

}  // namespace
