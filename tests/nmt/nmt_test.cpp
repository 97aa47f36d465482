// NMT slave of the demo device (node 32) as a master sees it: commands on 0x000, the
// indications the application gets, boot-up and heartbeat on 0x720.
#include <ostream>
#include <string>
#include <vector>

#include "demo_stack.h"

using frames::withId;

namespace {

std::vector<std::string> nmtCalls;
RET_T answerA = RET_OK;
RET_T answerB = RET_OK;

RET_T record(const char *who, BOOL_T execute, CO_NMT_STATE_T state, RET_T answer) {
    nmtCalls.push_back(std::string(who) + (execute ? " tell " : " ask ") +
                       std::to_string(static_cast<int>(state)));
    return execute ? RET_OK : answer;
}
RET_T nmtIndA(BOOL_T execute, CO_NMT_STATE_T state) {
    return record("A", execute, state, answerA);
}
RET_T nmtIndB(BOOL_T execute, CO_NMT_STATE_T state) {
    return record("B", execute, state, answerB);
}

class NmtTest : public DemoStackTest {
protected:
    void SetUp() override {
        DemoStackTest::SetUp();
        powerUpFrames = sent();
        nmtCalls.clear();
        answerA = RET_OK;
        answerB = RET_OK;
        ASSERT_EQ(coEventRegister_NMT(nmtIndA), RET_OK);
    }
    std::vector<std::string> powerUpFrames;
};

const std::vector<std::string> kBootUp = {"720#00", "720#7F"};

TEST_F(NmtTest, PowerUpSendsBootUpThenHeartbeatEverySecond) {
    EXPECT_EQ(powerUpFrames, kBootUp);
    EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_PREOP);
    EXPECT_EQ(coNmtGetNodeId(), 32u);
    for (int second = 0; second < 3; second++) {
        tick(199);
        EXPECT_TRUE(sent().empty()) << "second " << second;
        tick(1);
        EXPECT_EQ(sent(), std::vector<std::string>{"720#7F"}) << "second " << second;
    }
}

// One NMT command, given on the bus or as the application's own request.
struct CommandCase {
    const char *name;
    std::vector<std::string> before;  // frames received first
    std::string frame;                // the command frame, or "" for a local request
    CO_NMT_STATE_T local;
    CO_NMT_STATE_T state;             // state afterwards
    std::vector<std::string> calls;   // indication calls made by the command
    std::vector<std::string> bootUp;  // 0x720 frames sent at once
};
void PrintTo(const CommandCase &c, std::ostream *os) {
    *os << c.name;
}

const CO_NMT_STATE_T kNone = CO_NMT_STATE_UNKNOWN;
const std::vector<std::string> kNoCalls;
const std::vector<std::string> kNoFrames;

const CommandCase kCommands[] = {
    {"Start", {}, "000#0120", kNone, CO_NMT_STATE_OPERATIONAL, {"A ask 5", "A tell 5"}, {}},
    {"StartBroadcast",
     {},
     "000#0100",
     kNone,
     CO_NMT_STATE_OPERATIONAL,
     {"A ask 5", "A tell 5"},
     {}},
    {"Stop", {}, "000#0220", kNone, CO_NMT_STATE_STOPPED, {"A tell 4"}, {}},
    {"StopFromOperational",
     {"000#0120"},
     "000#0220",
     kNone,
     CO_NMT_STATE_STOPPED,
     {"A tell 4"},
     {}},
    {"StartFromStopped",
     {"000#0220"},
     "000#0120",
     kNone,
     CO_NMT_STATE_OPERATIONAL,
     {"A ask 5", "A tell 5"},
     {}},
    {"PreopFromOperational",
     {"000#0120"},
     "000#8020",
     kNone,
     CO_NMT_STATE_PREOP,
     {"A tell 127"},
     {}},
    {"PreopFromStopped", {"000#0220"}, "000#8000", kNone, CO_NMT_STATE_PREOP, {"A tell 127"}, {}},
    {"StartWhileOperational", {"000#0120"}, "000#0120", kNone, CO_NMT_STATE_OPERATIONAL, {}, {}},
    {"PreopWhilePreop", {}, "000#8020", kNone, CO_NMT_STATE_PREOP, {}, {}},
    {"ResetNode",
     {},
     "000#8120",
     kNone,
     CO_NMT_STATE_PREOP,
     {"A tell 128", "A tell 129", "A tell 127"},
     kBootUp},
    {"ResetNodeFromOperational",
     {"000#0120"},
     "000#8100",
     kNone,
     CO_NMT_STATE_PREOP,
     {"A tell 128", "A tell 129", "A tell 127"},
     kBootUp},
    {"ResetComm", {}, "000#8220", kNone, CO_NMT_STATE_PREOP, {"A tell 129", "A tell 127"}, kBootUp},
    {"ResetCommFromOperational",
     {"000#0120"},
     "000#8200",
     kNone,
     CO_NMT_STATE_PREOP,
     {"A tell 129", "A tell 127"},
     kBootUp},
    {"ResetCommFromStopped",
     {"000#0220"},
     "000#8220",
     kNone,
     CO_NMT_STATE_PREOP,
     {"A tell 129", "A tell 127"},
     kBootUp},
    {"OtherNode", {}, "000#0121", kNone, CO_NMT_STATE_PREOP, {}, {}},
    {"ResetForOtherNode", {}, "000#8121", kNone, CO_NMT_STATE_PREOP, {}, {}},
    {"TooShort", {}, "000#01", kNone, CO_NMT_STATE_PREOP, {}, {}},
    {"TooLong", {}, "000#012000", kNone, CO_NMT_STATE_PREOP, {}, {}},
    {"UnknownSpecifier", {}, "000#0320", kNone, CO_NMT_STATE_PREOP, {}, {}},
    {"ExtendedIdentifier", {}, "00000000#0120", kNone, CO_NMT_STATE_PREOP, {}, {}},
    {"LocalStart",
     {},
     "",
     CO_NMT_STATE_OPERATIONAL,
     CO_NMT_STATE_OPERATIONAL,
     {"A ask 5", "A tell 5"},
     {}},
    {"LocalStop", {}, "", CO_NMT_STATE_STOPPED, CO_NMT_STATE_STOPPED, {"A tell 4"}, {}},
    {"LocalPreop", {"000#0120"}, "", CO_NMT_STATE_PREOP, CO_NMT_STATE_PREOP, {"A tell 127"}, {}},
    {"LocalResetNode",
     {},
     "",
     CO_NMT_STATE_RESET_NODE,
     CO_NMT_STATE_PREOP,
     {"A tell 128", "A tell 129", "A tell 127"},
     kBootUp},
    {"LocalResetComm",
     {"000#0220"},
     "",
     CO_NMT_STATE_RESET_COMM,
     CO_NMT_STATE_PREOP,
     {"A tell 129", "A tell 127"},
     kBootUp},
};

class NmtCommandTest : public NmtTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(NmtCommandTest, StateIndicationsAndHeartbeat) {
    const CommandCase &c = GetParam();
    for (const auto &f : c.before) receive(f);
    sent();
    nmtCalls.clear();

    if (c.frame.empty()) {
        ASSERT_EQ(coNmtLocalStateReq(c.local), RET_OK);
        run();
    } else {
        receive(c.frame);
    }
    EXPECT_EQ(coNmtGetState(), c.state);
    EXPECT_EQ(nmtCalls, c.calls);
    EXPECT_EQ(withId(sent(), "720"), c.bootUp);

    // The heartbeat carries the new state (a reset restarts its period).
    tick(199);
    EXPECT_TRUE(withId(sent(), "720").empty());
    tick(1);
    EXPECT_EQ(withId(sent(), "720"), std::vector<std::string>{"720#" + frames::hex({c.state})});
}

INSTANTIATE_TEST_SUITE_P(Commands, NmtCommandTest, ::testing::ValuesIn(kCommands),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(NmtTest, RemoteFrameOnNmtIdentifierIsNoCommand) {
    CO_CAN_FRAME_T f = frames::parse("000#0120");
    f.rtr = CO_TRUE;
    fakedrv::offer(f);
    run();
    EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_PREOP);
    EXPECT_TRUE(nmtCalls.empty());
}

TEST_F(NmtTest, LocalRequestForNoCommandStateChangesNothing) {
    for (int state : {0, 1, 126, 130, 255}) {
        EXPECT_EQ(coNmtLocalStateReq(static_cast<CO_NMT_STATE_T>(state)), RET_INVALID_PARAMETER)
            << state;
    }
    run();
    EXPECT_EQ(coNmtGetState(), CO_NMT_STATE_PREOP);
    EXPECT_TRUE(nmtCalls.empty());
    EXPECT_TRUE(sent().empty());
}

// Start with two indications: B (registered last) is asked first and may refuse for both.
struct RefusalCase {
    const char *name;
    RET_T a, b;
    CO_NMT_STATE_T state;
    std::vector<std::string> calls;
};
void PrintTo(const RefusalCase &c, std::ostream *os) {
    *os << c.name;
}

const RefusalCase kRefusals[] = {
    {"LastRegisteredRefuses", RET_OK, RET_SERVICE_BUSY, CO_NMT_STATE_PREOP, {"B ask 5"}},
    {"FirstRegisteredRefuses",
     RET_INTERNAL_ERROR,
     RET_OK,
     CO_NMT_STATE_PREOP,
     {"B ask 5", "A ask 5"}},
    {"BothAgree",
     RET_OK,
     RET_OK,
     CO_NMT_STATE_OPERATIONAL,
     {"B ask 5", "A ask 5", "B tell 5", "A tell 5"}},
};

class NmtRefusalTest : public NmtTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(NmtRefusalTest, AskingPassDecides) {
    const RefusalCase &c = GetParam();
    ASSERT_EQ(coEventRegister_NMT(nmtIndB), RET_OK);
    answerA = c.a;
    answerB = c.b;
    receive("000#0120");
    EXPECT_EQ(coNmtGetState(), c.state);
    EXPECT_EQ(nmtCalls, c.calls);
    // Transmit PDO 1 (type 254) goes out once on entering Operational, never on a refusal.
    const bool operational = c.state == CO_NMT_STATE_OPERATIONAL;
    EXPECT_EQ(withId(sent(), "1A0").size(), operational ? 1u : 0u);
    tick(200);
    EXPECT_EQ(withId(sent(), "720"), std::vector<std::string>{"720#" + frames::hex({c.state})});
}

INSTANTIATE_TEST_SUITE_P(Start, NmtRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

// The application hears Reset communication and Pre-operational before the boot-up
// message is queued (the recording driver sends every queued frame at once).
std::vector<std::string> bootUpSeen;
RET_T nmtIndCountingBootUps(BOOL_T execute, CO_NMT_STATE_T state) {
    if (execute) {
        bootUpSeen.push_back(std::to_string(static_cast<int>(state)) + ":" +
                             std::to_string(withId(fakedrv::sentStrings(), "720").size()));
    }
    return RET_OK;
}

TEST_F(NmtTest, IndicationsComeBeforeBootUp) {
    ASSERT_EQ(coEventRegister_NMT(nmtIndCountingBootUps), RET_OK);
    for (const char *command : {"000#8220", "000#8120"}) {
        bootUpSeen.clear();
        receive(command);
        EXPECT_EQ(withId(sent(), "720"), kBootUp) << command;
        const std::vector<std::string> expected =
            command[5] == '2' ? std::vector<std::string>{"129:0", "127:0"}
                              : std::vector<std::string>{"128:0", "129:0", "127:0"};
        EXPECT_EQ(bootUpSeen, expected) << command;
    }
}

TEST_F(NmtTest, ThirdRegistrationIsRefused) {
    ASSERT_EQ(coEventRegister_NMT(nmtIndB), RET_OK);
    EXPECT_EQ(coEventRegister_NMT(nmtIndB), RET_EVENT_NO_RESSOURCE);
    receive("000#0220");
    EXPECT_EQ(nmtCalls, (std::vector<std::string>{"B tell 4", "A tell 4"}));
}

// Which values each reset brings back: reset communication only 0x1000..0x1FFF, reset node
// both areas; and which queued frames it drops.
struct ResetCase {
    const char *name;
    std::string command;
    UNSIGNED8 outputAfter;          // 0x6200 sub 1, written 0x55 before (default 0)
    std::vector<std::string> flow;  // frames sent when the driver is enabled again
};
void PrintTo(const ResetCase &c, std::ostream *os) {
    *os << c.name;
}

const ResetCase kResets[] = {
    {"ResetComm", "000#8220", 0x55u, {"0A0#0010010000000000", "720#00", "720#7F"}},
    {"ResetNode", "000#8120", 0x00u, {"720#00", "720#7F"}},
};

class NmtResetTest : public NmtTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(NmtResetTest, RestoresItsAreaAndKeepsOrDropsQueuedFrames) {
    const ResetCase &c = GetParam();
    ASSERT_EQ(coOdPutObj_u8(0x6200u, 1u, 0x55u), RET_OK);
    ASSERT_EQ(coOdPutObj_u16(0x1017u, 0u, 500u), RET_OK);
    sent();

    ASSERT_EQ(codrvCanDisable(), RET_OK);
    const UNSIGNED8 bytes[5] = {0, 0, 0, 0, 0};
    ASSERT_EQ(coEmcyWriteReq(0x1000u, bytes), RET_OK);
    receive(c.command);
    ASSERT_EQ(codrvCanEnable(), RET_OK);
    run();
    EXPECT_EQ(sent(), c.flow);

    UNSIGNED8 out = 0xFFu;
    ASSERT_EQ(coOdGetObj_u8(0x6200u, 1u, &out), RET_OK);
    EXPECT_EQ(out, c.outputAfter);
    UNSIGNED16 hb = 0u;
    ASSERT_EQ(coOdGetObj_u16(0x1017u, 0u, &hb), RET_OK);
    EXPECT_EQ(hb, 1000u);
    tick(199);
    EXPECT_TRUE(withId(sent(), "720").empty());
    tick(1);
    EXPECT_EQ(withId(sent(), "720"), std::vector<std::string>{"720#7F"});
}

INSTANTIATE_TEST_SUITE_P(Resets, NmtResetTest, ::testing::ValuesIn(kResets),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
