// Error control of node 32: heartbeat producer (0x1017), node guarding replies, boot-up of
// other nodes and the error behaviour on bus-off (0x1029 sub 1).
#include <ostream>
#include <string>
#include <vector>

#include "demo_stack.h"

using frames::withId;

namespace {

std::vector<std::string> errCtrlCalls;
void errCtrlInd(UNSIGNED8 nodeId, CO_ERRCTRL_T state, CO_NMT_STATE_T nmtState) {
    errCtrlCalls.push_back("node " + std::to_string(nodeId) + " event " +
                           std::to_string(static_cast<int>(state)) + " state " +
                           std::to_string(static_cast<int>(nmtState)));
}

std::vector<std::string> nmtCalls;
RET_T nmtInd(BOOL_T execute, CO_NMT_STATE_T state) {
    nmtCalls.push_back((execute ? "tell " : "ask ") + std::to_string(static_cast<int>(state)));
    return RET_OK;
}

class ErrCtrlTest : public DemoStackTest {
protected:
    void SetUp() override {
        DemoStackTest::SetUp();
        sent();
        errCtrlCalls.clear();
        nmtCalls.clear();
        ASSERT_EQ(coEventRegister_ERRCTRL(errCtrlInd), RET_OK);
        ASSERT_EQ(coEventRegister_NMT(nmtInd), RET_OK);
    }
    static std::vector<std::string> heartbeats() { return withId(sent(), "720"); }
};

// Writing 0x1017 restarts the producer with one heartbeat at once, or stops it with 0.
struct HbWriteCase {
    const char *name;
    bool viaSdo;
    UNSIGNED16 time;
    unsigned period;  // ticks between heartbeats, 0 = none
};
void PrintTo(const HbWriteCase &c, std::ostream *os) {
    *os << c.name;
}

const HbWriteCase kHbWrites[] = {
    {"Stop", false, 0, 0},
    {"HalfSecond", false, 500, 100},
    {"RoundedUpToWholeTicks", false, 7, 2},
    {"OneSecond", false, 1000, 200},
    {"StopBySdo", true, 0, 0},
    {"HalfSecondBySdo", true, 500, 100},
};

class ErrCtrlHbWriteTest : public ErrCtrlTest, public ::testing::WithParamInterface<HbWriteCase> {};

TEST_P(ErrCtrlHbWriteTest, RestartsOrStopsProducer) {
    const HbWriteCase &c = GetParam();
    tick(50);  // somewhere inside the running period
    ASSERT_TRUE(sent().empty());

    if (c.viaSdo) {
        receive("620#2B171000" + frames::hex({c.time, static_cast<uint32_t>(c.time >> 8u)}) +
                "0000");
        const auto frames = sent();
        EXPECT_EQ(withId(frames, "5A0"), std::vector<std::string>{"5A0#6017100000000000"});
        EXPECT_EQ(withId(frames, "720"),
                  c.period ? std::vector<std::string>{"720#7F"} : std::vector<std::string>{});
    } else {
        ASSERT_EQ(coOdPutObj_u16(0x1017u, 0u, c.time), RET_OK);
        run();
        EXPECT_EQ(heartbeats(),
                  c.period ? std::vector<std::string>{"720#7F"} : std::vector<std::string>{});
    }
    UNSIGNED16 stored = 0xFFFFu;
    ASSERT_EQ(coOdGetObj_u16(0x1017u, 0u, &stored), RET_OK);
    EXPECT_EQ(stored, c.time);

    if (c.period == 0) {
        tick(1000);
        EXPECT_TRUE(heartbeats().empty());
        return;
    }
    for (int i = 0; i < 3; i++) {
        if (c.period > 1) tick(c.period - 1);
        EXPECT_TRUE(heartbeats().empty()) << "period " << i;
        tick(1);
        EXPECT_EQ(heartbeats(), std::vector<std::string>{"720#7F"}) << "period " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Writes, ErrCtrlHbWriteTest, ::testing::ValuesIn(kHbWrites),
                         [](const auto &info) { return std::string(info.param.name); });

// A guarding remote frame is answered in every state with the plain state byte: the node has
// no guarding supervision, so its replies carry no toggle bit.
struct GuardCase {
    const char *name;
    std::string command;
    unsigned state;
};
void PrintTo(const GuardCase &c, std::ostream *os) {
    *os << c.name;
}

const GuardCase kGuards[] = {
    {"PreOperational", "", 0x7Fu},
    {"Operational", "000#0120", 0x05u},
    {"Stopped", "000#0220", 0x04u},
};

class ErrCtrlGuardTest : public ErrCtrlTest, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(ErrCtrlGuardTest, ReplyCarriesTheStateByte) {
    const GuardCase &c = GetParam();
    if (!c.command.empty()) receive(c.command);
    sent();
    const std::string first = "720#" + frames::hex({c.state});
    receive("720#R");
    EXPECT_EQ(sent(), std::vector<std::string>{first});
    receive("720#R1");
    EXPECT_EQ(sent(), std::vector<std::string>{first});
    receive("720#R8");  // the requested length does not matter
    EXPECT_EQ(sent(), std::vector<std::string>{first});
    receive("721#R1");
    receive("700#R");
    EXPECT_TRUE(sent().empty());
    tick(200);
    EXPECT_EQ(heartbeats(), std::vector<std::string>{first});
}

INSTANTIATE_TEST_SUITE_P(States, ErrCtrlGuardTest, ::testing::ValuesIn(kGuards),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ErrCtrlTest, ReplyAcrossResetCommunicationIsTheStateByte) {
    receive("720#R");
    EXPECT_EQ(sent(), std::vector<std::string>{"720#7F"});
    receive("000#8220");
    EXPECT_EQ(sent(), (std::vector<std::string>{"720#00", "720#7F"}));
    receive("720#R");
    EXPECT_EQ(sent(), std::vector<std::string>{"720#7F"});
}

// Frames of other nodes on 0x701..0x77F: only a one-byte 0x00 is a boot-up message.
struct OtherNodeCase {
    std::string frame;
    std::vector<std::string> calls;
};
void PrintTo(const OtherNodeCase &c, std::ostream *os) {
    *os << c.frame;
}

const OtherNodeCase kOtherNodes[] = {
    {"705#00", {"node 5 event 0 state 127"}},
    {"77F#00", {"node 127 event 0 state 127"}},
    {"701#00", {"node 1 event 0 state 127"}},
    {"705#05", {}},
    {"705#7F", {}},
    {"705#0000", {}},
    {"705#", {}},
    {"700#00", {}},
    {"780#00", {}},
    {"705#R1", {}},
    {"00000705#00", {}},
};

class ErrCtrlOtherNodeTest : public ErrCtrlTest,
                             public ::testing::WithParamInterface<OtherNodeCase> {};

TEST_P(ErrCtrlOtherNodeTest, BootUpReported) {
    const OtherNodeCase &c = GetParam();
    receive(c.frame);
    EXPECT_EQ(errCtrlCalls, c.calls);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_PREOP);
}

INSTANTIATE_TEST_SUITE_P(Frames, ErrCtrlOtherNodeTest, ::testing::ValuesIn(kOtherNodes),
                         [](const auto &info) { return frames::caseName(info.param.frame); });

TEST_F(ErrCtrlTest, SecondRegistrationIsRefused) {
    EXPECT_EQ(coEventRegister_ERRCTRL(errCtrlInd), RET_EVENT_NO_RESSOURCE);
    receive("705#00");
    EXPECT_EQ(errCtrlCalls, std::vector<std::string>{"node 5 event 0 state 127"});
}

// A boot-up the transmit queue cannot take is reported; the reset still completes.
TEST_F(ErrCtrlTest, BootUpFailureReported) {
    ASSERT_EQ(codrvCanDisable(), RET_OK);
    const UNSIGNED8 bytes[5] = {0, 0, 0, 0, 0};
    for (UNSIGNED16 code = 0x1001u; code <= 0x1005u; code++) {
        ASSERT_EQ(coEmcyWriteReq(code, bytes), RET_OK);
    }
    ASSERT_EQ(coNmtLocalStateReq(CO_NMT_STATE_RESET_COMM), RET_OK);
    EXPECT_EQ(errCtrlCalls, std::vector<std::string>{"node 32 event 5 state 127"});
    EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_PREOP);
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    run(12);
    EXPECT_EQ(withId(sent(), "0A0").size(), 5u);
    tick(200);
    EXPECT_EQ(heartbeats(), std::vector<std::string>{"720#7F"});
}

// Bus-off acts only while Operational, by 0x1029 sub 1; the application is told, not asked.
struct BusOffCase {
    const char *name;
    std::string command;
    UNSIGNED8 behaviour;
    CO_NMT_STATE_T after;
    std::vector<std::string> calls;
};
void PrintTo(const BusOffCase &c, std::ostream *os) {
    *os << c.name;
}

const BusOffCase kBusOffs[] = {
    {"OperationalToPreop", "000#0120", 0, CO_NMT_STATE_PREOP, {"tell 127"}},
    {"OperationalToStopped", "000#0120", 2, CO_NMT_STATE_STOPPED, {"tell 4"}},
    {"OperationalNoChange", "000#0120", 1, CO_NMT_STATE_OPERATIONAL, {}},
    {"OperationalReserved", "000#0120", 3, CO_NMT_STATE_OPERATIONAL, {}},
    {"PreopWithPreop", "", 0, CO_NMT_STATE_PREOP, {}},
    {"PreopWithStopped", "", 2, CO_NMT_STATE_PREOP, {}},
    {"StoppedWithPreop", "000#0220", 0, CO_NMT_STATE_STOPPED, {}},
};

class ErrCtrlBusOffTest : public ErrCtrlTest, public ::testing::WithParamInterface<BusOffCase> {};

TEST_P(ErrCtrlBusOffTest, ErrorBehaviour) {
    const BusOffCase &c = GetParam();
    ASSERT_EQ(coOdPutObj_u8(0x1029u, 1u, c.behaviour), RET_OK);
    if (!c.command.empty()) receive(c.command);
    nmtCalls.clear();
    coCommStateEvent(CO_COMM_STATE_EVENT_BUS_OFF);
    EXPECT_EQ(coNmtGetState(), c.after);
    EXPECT_EQ(nmtCalls, c.calls);
    // Staying bus-off changes nothing more.
    coCommStateEvent(CO_COMM_STATE_EVENT_BUS_OFF);
    EXPECT_EQ(coNmtGetState(), c.after);
    EXPECT_EQ(nmtCalls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(Behaviours, ErrCtrlBusOffTest, ::testing::ValuesIn(kBusOffs),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ErrCtrlTest, ErrorBehaviourBackToDefaultOnResetComm) {
    ASSERT_EQ(coOdPutObj_u8(0x1029u, 1u, 2u), RET_OK);
    receive("000#8220");
    UNSIGNED8 behaviour = 0xFFu;
    ASSERT_EQ(coOdGetObj_u8(0x1029u, 1u, &behaviour), RET_OK);
    EXPECT_EQ(behaviour, 0u);
    receive("000#0120");
    coCommStateEvent(CO_COMM_STATE_EVENT_BUS_OFF);
    EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_PREOP);
}

}  // namespace
